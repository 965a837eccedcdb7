// plcctl's command line: what it accepts, and the usage errors it reports
// before loading anything.
#include <gtest/gtest.h>

#include <sstream>

#include "plcctl_cli.h"

namespace {

// Splits a written command line into the argument vector a shell would pass, with the program name
// first, and feeds it to plcctl's parser. Two tables drive the bulk of the checks, one of lines
// that must parse and one of lines that must be refused with a given reason; single tests then
// cover option values and the escaping of shown text. Splitting is on whitespace without quoting,
// so an argument holding a space, or an empty one, has to be passed as a hand-built vector
// instead.
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> v{"plcctl"};
  std::istringstream ss(line);
  std::string w;
  while (ss >> w) v.push_back(w);
  return v;
}

// The command and its positional arguments are compared here. Options must be absent from args,
// and their values are checked in OptionValuesLandWhereTheCommandsReadThem.
struct Good {
  const char *line;
  const char *command;
  std::vector<std::string> args;
};

class CliAccepts : public ::testing::TestWithParam<Good> {};

TEST_P(CliAccepts, CommandAndArguments) {
  plcctl::ParseResult r = plcctl::parse_command_line(words(GetParam().line));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.opt.command, GetParam().command);
  EXPECT_EQ(r.opt.args, GetParam().args);
}

// Options may stand before or after the command, and "--" turns what follows into plain arguments,
// so "--odd" can be an alias. MAC addresses come back in lowercase, while numbers keep their typed
// text: "010" stays "010" in args even though it parses as ten.
const Good kGood[] = {
    {"info", "info", {}},
    {"--json info", "info", {}},
    {"info --json", "info", {}},
    {"enable off", "enable", {"off"}},
    {"snr 00:B0:52:00:00:1A --svg out.svg", "snr", {"00:b0:52:00:00:1a"}},
    {"remote-alias 00:B0:52:00:00:11 Den --alt-chip", "remote-alias", {"00:b0:52:00:00:11", "Den"}},
    {"alias -- --odd", "alias", {"--odd"}},
    {"password check", "password", {"check"}},
    {"qos set voip", "qos", {"set", "voip"}},
    {"uke", "uke", {}},
    {"fob 1 16 65535", "fob", {"1", "16", "65535"}},
    {"uke 010", "uke", {"010"}},
    {"discover --remote --value 3", "discover", {}},
};
INSTANTIATE_TEST_SUITE_P(Lines, CliAccepts, ::testing::ValuesIn(kGood));

TEST(Cli, OptionValuesLandWhereTheCommandsReadThem) {
  plcctl::ParseResult r = plcctl::parse_command_line(
      words("--driver /x/drv.so --lib /x/lib.so --local-mac 00:1A:2B:3C:4D:5E snr --svg p.svg"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.opt.driver_path, "/x/drv.so");
  EXPECT_EQ(r.opt.lib_path, "/x/lib.so");
  EXPECT_EQ(r.opt.local_mac, "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(r.opt.svg_path, "p.svg");

  // With no argument given, the parser itself has to supply the number that the command reads.
  r = plcctl::parse_command_line(words("uke"));
  EXPECT_EQ(r.opt.numbers[0], 2u);  // the state query
  r = plcctl::parse_command_line(words("qos set iptv"));
  EXPECT_EQ(r.opt.qos_type, 3);
  // numbers is indexed by argument position, so 16 is at index 1. The last value is 2^32 - 1, the
  // largest that fits; kBad holds the next one up.
  r = plcctl::parse_command_line(words("fob 1 16 4294967295"));
  EXPECT_EQ(r.opt.numbers[1], 16u);
  EXPECT_EQ(r.opt.numbers[2], 4294967295u);
  r = plcctl::parse_command_line(words("uke 010"));  // decimal: ten, not eight
  EXPECT_EQ(r.opt.numbers[0], 10u);
  r = plcctl::parse_command_line(words("discover --remote --value 3"));
  EXPECT_TRUE(r.opt.remote);
  EXPECT_EQ(r.opt.value, 3u);
}

// reason is a fragment looked up inside the error, so the wording around it may change without
// breaking the table.
struct Bad {
  const char *line;
  const char *reason;
};

class CliRefuses : public ::testing::TestWithParam<Bad> {};

TEST_P(CliRefuses, WithAOneLineReason) {
  plcctl::ParseResult r = plcctl::parse_command_line(words(GetParam().line));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(GetParam().reason), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// Numbers must be plain decimal digits that fit 32 bits: a sign, a hex prefix, a suffix, an
// exponent and 4294967296 are refused alike. Options are tied to commands, so --svg is unknown to
// info although snr takes it.
const Bad kBad[] = {
    {"", "no command"},
    {"--json", "no command"},
    {"frobnicate", "unknown command"},
    {"--verbose info", "unknown option"},
    {"--driver", "needs a value"},
    {"enable maybe", "on or off"},
    {"led", "wrong number of arguments"},
    {"info extra", "wrong number of arguments"},
    {"password set HomePlugAV", "wrong number of arguments"},
    {"password show", "set or check"},
    {"remote-alias 00:11:22 Den", "not a MAC"},
    {"snr 00:11:22:33:44:5g", "not a MAC"},
    {"snr --svg", "--svg needs"},
    {"standby -1", "not a decimal number"},
    {"standby 4294967296", "not a decimal number"},
    {"standby 99999999999", "not a decimal number"},
    {"fob 1 0x10 65535", "not a decimal number"},
    {"uke 0x2", "not a decimal number"},
    {"uke +2", "not a decimal number"},
    {"uke 2k", "not a decimal number"},
    {"uke 1e3", "not a decimal number"},
    {"discover --value 0x3", "decimal number"},
    {"discover --value 08.0", "decimal number"},
    {"fob 1 2", "wrong number of arguments"},
    {"qos set turbo", "internet, games"},
    {"qos show more", "no argument"},
    {"qos", "wrong number of arguments"},
    {"info --svg x", "unknown option"},
    {"--local-mac 00:11 info", "not a MAC"},
};
INSTANTIATE_TEST_SUITE_P(Lines, CliRefuses, ::testing::ValuesIn(kBad));

// Texts from the network or the command line reach the terminal escaped.
TEST(Cli, ShownTextEscapesWhatATerminalWouldActOn) {
  EXPECT_EQ(plcctl::shown("Kitchen 2"), "Kitchen 2");
  EXPECT_EQ(plcctl::shown("a\x1b[2Jb\nc\rd\te"), "a\\x1b[2Jb\\x0ac\\x0dd\\x09e");
  // The length is given because the literal starts with a NUL, which would otherwise end the
  // string at once. Bytes above 0x7f are escaped one by one, even when they form valid UTF-8.
  EXPECT_EQ(plcctl::shown(std::string("\0\x7f\xc3\xa9", 4)), "\\x00\\x7f\\xc3\\xa9");
  EXPECT_EQ(plcctl::shown("back\\slash"), "back\\\\slash");  // so an escape is never ambiguous
  // Passing true lets the tab through for indented output, but ESC is still escaped.
  EXPECT_EQ(plcctl::shown("\t rule 0:\x1b", true), "\t rule 0:\\x1b");
}

TEST(Cli, UsageErrorsShowTheArgumentEscaped) {
  plcctl::ParseResult r = plcctl::parse_command_line({"plcctl", "uke", "2\x1b]0;x\a"});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("2\\x1b]0;x\\x07"), std::string::npos) << r.error;
}

}  // namespace
