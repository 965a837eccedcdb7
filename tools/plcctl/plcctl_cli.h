// Command line of plcctl: global options, one command and its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plcctl {

struct Options {
  std::string driver_path;  // --driver
  std::string lib_path;     // --lib
  std::string local_mac;    // --local-mac, normalised lowercase
  bool json = false;        // --json
  bool help = false;
  std::string command;
  std::vector<std::string> args;    // positional arguments of the command
  std::string svg_path;             // snr --svg FILE
  bool remote = false;              // discover --remote
  bool alt_chip = false;            // remote-alias --alt-chip
  uint32_t value = 0;               // discover --value N
  uint32_t numbers[3] = {0, 0, 0};  // uke/standby/fob arguments
  int qos_type = 0;                 // qos set: fast QoS type 1..5
};

struct ParseResult {
  bool ok = false;
  std::string error;  // one line, for a usage failure
  Options opt;
};

ParseResult parse_command_line(const std::vector<std::string> &argv);

// "00:1A:2b:3c:4d:5e" -> "00:1a:2b:3c:4d:5e"; false when not a MAC text.
bool normalise_mac(const std::string &in, std::string &out);
// A decimal number from 0 to 4294967295, digits only.
bool parse_u32(const std::string &s, uint32_t &out);

// Text from the network or the command line as a terminal may show it: bytes
// outside printable ASCII as \xHH, a backslash doubled, so no escape sequence
// or line break reaches the terminal. keep_tabs: a tab stays a tab (the
// library's own printouts indent with tabs).
std::string shown(const std::string &text, bool keep_tabs = false);

extern const char *const kUsage;

}  // namespace plcctl
