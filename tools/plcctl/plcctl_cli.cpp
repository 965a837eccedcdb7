/*
 * Turns the argument vector into a checked ParseResult without doing any I/O. Parsing runs in
 * stages: global options up to the first plain word, that word looked up in the command table,
 * then the command's own options and positional arguments, and last the checks on argument count
 * and values. The first problem ends parsing through fail(), so the result carries either one
 * error line or a filled Options. The MAC, number and escaping helpers are shared with callers
 * through the header.
 */
#include "plcctl_cli.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plcctl {

// Kept by hand beside kCommands and the option tests in parse_command_line; a new command or
// option has to be added in both places.
const char *const kUsage =
    "usage: plcctl [--driver PATH] [--lib PATH] [--local-mac MAC] [--json] COMMAND ...\n"
    "commands:\n"
    "  version                      library and HomePlug AV versions\n"
    "  status                       enable state of the powerline interface\n"
    "  enable on|off                switch the powerline interface on or off\n"
    "  info                         identity of the local adapter\n"
    "  fw                           firmware version of the local adapter\n"
    "  stats                        traffic counters\n"
    "  stations                     associated stations\n"
    "  snr [MAC] [--svg FILE]       SNR per tone (dB), optionally plotted as SVG\n"
    "  discover [--remote] [--value N]  device discovery\n"
    "  alias TEXT                   set the local adapter's alias\n"
    "  remote-alias MAC TEXT [--alt-chip]  set a remote adapter's alias\n"
    "  network TEXT                 set the logical network name\n"
    "  led on|off                   LEDs on or off\n"
    "  password set|check           network password, read from standard input\n"
    "  uke [CODE]                   UKE action (default 2: read the state)\n"
    "  standby CODE                 standby command\n"
    "  fob A B C                    IEEE 1905 FOB action\n"
    "  qos set internet|games|iptv|avo|voip | qos show\n"
    "  zerocross                    mains zero-crossing check\n"
    "exit status: 0 done, 1 operation failed, 2 bad usage, 3 driver or library not usable\n";

// Seventeen characters are six hex pairs and five colons, so the colons fall at indexes 2, 5, 8,
// 11 and 14. The work is done on a copy: out stays untouched on failure.
bool normalise_mac(const std::string &in, std::string &out) {
  if (in.size() != 17) return false;
  std::string s = in;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i % 3 == 2) {
      if (s[i] != ':') return false;
    } else {
      // The cast matters because the ctype functions are undefined for negative char values other
      // than EOF.
      if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
      s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    }
  }
  out = s;
  return true;
}

// Decimal digits only ("010" is ten): no sign, base prefix, space or suffix.
bool parse_u32(const std::string &s, uint32_t &out) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so strtoull cannot
  // overflow and errno needs no check. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// Byte 0x1b comes out as \x1b. Doubling a real backslash keeps typed text that reads \x1b distinct
// from that byte. UTF-8 letters are escaped byte by byte.
std::string shown(const std::string &text, bool keep_tabs) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 as an index into kHex.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if ((c >= 0x20 && c < 0x7f) || (keep_tabs && c == '\t')) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// Inclusive limits on positional arguments; options and their values are not counted.
struct CommandShape {
  const char *name;
  int min_args, max_args;
};

const CommandShape kCommands[] = {
    {"version", 0, 0},  {"status", 0, 0},   {"enable", 1, 1},       {"info", 0, 0},
    {"fw", 0, 0},       {"stats", 0, 0},    {"stations", 0, 0},     {"snr", 0, 1},
    {"discover", 0, 0}, {"alias", 1, 1},    {"remote-alias", 2, 2}, {"network", 1, 1},
    {"led", 1, 1},      {"password", 1, 1}, {"uke", 0, 1},          {"standby", 1, 1},
    {"fob", 3, 3},      {"qos", 1, 2},      {"zerocross", 0, 0}};

// Starts from a fresh result, so options parsed before the error are dropped and ok stays false.
ParseResult fail(const std::string &why) {
  ParseResult r;
  r.error = why;
  return r;
}

bool on_off(const std::string &s) {
  return s == "on" || s == "off";
}

}  // namespace

// Element 0 is taken as the program name and skipped; an empty vector ends as "no command given".
ParseResult parse_command_line(const std::vector<std::string> &argv) {
  ParseResult r;
  Options &o = r.opt;
  size_t i = 1;
  // Global options come before the command.
  for (; i < argv.size(); ++i) {
    const std::string &a = argv[i];
    if (a == "--json") {
      o.json = true;
    } else if (a == "-h" || a == "--help") {
      // Returns at once with command still empty, so a caller has to test help before command.
      // Later arguments are not checked.
      o.help = true;
      r.ok = true;
      return r;
    } else if (a == "--driver" || a == "--lib" || a == "--local-mac") {
      if (i + 1 >= argv.size()) return fail(a + " needs a value");
      // The next argument is taken whatever it looks like: "--lib --json" sets the path to
      // "--json".
      const std::string &v = argv[++i];
      if (a == "--driver") o.driver_path = v;
      if (a == "--lib") o.lib_path = v;
      if (a == "--local-mac" && !normalise_mac(v, o.local_mac))
        return fail("--local-mac: not a MAC address: " + shown(v));
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + shown(a));
    } else {
      break;
    }
  }
  if (i >= argv.size()) return fail("no command given");
  o.command = argv[i++];
  const CommandShape *shape = nullptr;
  for (const CommandShape &s : kCommands)
    if (o.command == s.name) shape = &s;
  if (!shape) return fail("unknown command " + shown(o.command));

  // Command options may stand anywhere after the command; "--" ends them.
  bool options_done = false;
  for (; i < argv.size(); ++i) {
    const std::string &a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a == "--json") {
      o.json = true;
    } else if (!options_done && a == "--svg" && o.command == "snr") {
      // An empty name is refused because an empty svg_path is also the state without --svg.
      if (i + 1 >= argv.size() || argv[i + 1].empty()) return fail("--svg needs a file name");
      o.svg_path = argv[++i];
    } else if (!options_done && a == "--remote" && o.command == "discover") {
      o.remote = true;
    } else if (!options_done && a == "--value" && o.command == "discover") {
      if (i + 1 >= argv.size() || !parse_u32(argv[i + 1], o.value))
        return fail("--value needs a decimal number from 0 to 4294967295");
      ++i;
    } else if (!options_done && a == "--alt-chip" && o.command == "remote-alias") {
      o.alt_chip = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-' && a[1] == '-') {
      // Only a double dash is refused here, so "alias -x" sets the text "-x", while a text such as
      // "--x" needs "--" before it.
      return fail(o.command + ": unknown option " + shown(a));
    } else {
      o.args.push_back(a);
    }
  }
  // This check must precede the ones below, which index args without testing its size.
  int n = static_cast<int>(o.args.size());
  if (n < shape->min_args || n > shape->max_args)
    return fail(o.command + ": wrong number of arguments");

  const std::string &c = o.command;
  if ((c == "enable" || c == "led") && !on_off(o.args[0])) return fail(c + ": expected on or off");
  if (c == "password" && o.args[0] != "set" && o.args[0] != "check")
    return fail("password: expected set or check (the password is read from standard input)");
  if (c == "remote-alias") {
    std::string m;
    if (!normalise_mac(o.args[0], m))
      return fail("remote-alias: not a MAC address: " + shown(o.args[0]));
    o.args[0] = m;
  }
  if (c == "snr" && n == 1) {
    std::string m;
    if (!normalise_mac(o.args[0], m)) return fail("snr: not a MAC address: " + shown(o.args[0]));
    o.args[0] = m;
  }
  // The table allows these commands at most three arguments, which matches the size of numbers;
  // raising max_args means enlarging that array.
  if (c == "uke" || c == "standby" || c == "fob") {
    if (c == "uke" && n == 0) o.numbers[0] = 2;
    for (int k = 0; k < n; ++k)
      if (!parse_u32(o.args[k], o.numbers[k]))
        return fail(c + ": not a decimal number from 0 to 4294967295: " + shown(o.args[k]));
  }
  if (c == "qos") {
    if (o.args[0] == "show") {
      if (n != 1) return fail("qos show takes no argument");
    } else if (o.args[0] == "set") {
      static const char *names[] = {"internet", "games", "iptv", "avo", "voip"};
      if (n != 2) return fail("qos set: expected internet, games, iptv, avo or voip");
      // The position in names gives the type: "iptv" at index 2 becomes 3. Zero is left to mean no
      // match, so reordering the list changes the resulting numbers.
      for (int k = 0; k < 5; ++k)
        if (o.args[1] == names[k]) o.qos_type = k + 1;
      if (!o.qos_type) return fail("qos set: expected internet, games, iptv, avo or voip");
    } else {
      return fail("qos: expected set or show");
    }
  }
  r.ok = true;
  return r;
}

}  // namespace plcctl
