// Scenario loading and key derivation of the driver simulator.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "sim_test_util.h"

namespace {

// Checks how the simulator derives a 16-byte key from a password and how it turns scenario text
// into a World or refuses it with an error. The key tests go through both derive_nmk and the
// driver call l2driver_GenerateNMK, and compare uppercase hex made by the helper below. Refused
// scenarios are rows of a table run by one parameterized test, while accepted ones have tests of
// their own. The password file tests use the SimTest directory, which is passed as the base for
// relative paths in the scenario.
std::string hex(const uint8_t *b, size_t n) {
  std::string s;
  char t[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02X", b[i]);
    s += t;
  }
  return s;
}

TEST(SimKey, FactoryPasswordGivesTheKnownKey) {
  uint8_t k[16] = {0};
  // derive_nmk takes the length separately, 10 for "HomePlugAV"; the driver call below gets just
  // the NUL-terminated text and must reach the same key.
  ASSERT_TRUE(plcsim::derive_nmk("HomePlugAV", 10, k));
  EXPECT_EQ(hex(k, 16), "50D3E4933F855B7040784DF815AA8DB7");

  uint8_t d[16] = {0};
  ASSERT_NE(l2driver_GenerateNMK("HomePlugAV", d), 0);
  EXPECT_EQ(hex(d, 16), "50D3E4933F855B7040784DF815AA8DB7");
}

TEST(SimKey, DifferentPasswordsGiveDifferentKeys) {
  uint8_t a[16], b[16];
  // Nonzero means success. The ASSERT form matters because a and b start uninitialised, and memcmp
  // must not read them after a failed call.
  ASSERT_NE(l2driver_GenerateNMK("HomePlugAV", a), 0);
  // The passwords differ in their last letter alone, so a derivation that dropped the final
  // character would give equal keys.
  ASSERT_NE(l2driver_GenerateNMK("HomePlugAW", b), 0);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
}

struct BadScenario {
  const char *name;
  const char *text;
  const char *reason;  // part of the one-line error
};

class SimScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

TEST_P(SimScenarioErrors, RefusedWithAReason) {
  plcsim::World w;
  std::string err;
  // The base directory does not exist, so the relative name "missing" in the table cannot be
  // found, while absolute paths such as /dev/zero are unaffected.
  EXPECT_FALSE(plcsim::parse_scenario(GetParam().text, "/nonexistent", w, err));
  EXPECT_NE(err.find(GetParam().reason), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), std::string::npos);
}

// Rows carry a single defect, so the expected reason cannot come from another one. Reasons name
// the place by path, with stations counted from 0: the tone 300, above the 255 a byte holds, is
// reported under stations[0].tones.
const BadScenario kBad[] = {
    {"not_json", "{\"local\": ", "not a JSON object"},
    {"array", "[1, 2]", "not a JSON object"},
    {"no_local", "{\"stations\": []}", "local: the local adapter is required"},
    {"bad_mac", "{\"local\": {\"mac\": \"00:11:22:33:44\"}}", "local.mac"},
    {"mac_not_hex", "{\"local\": {\"mac\": \"00:11:22:33:44:zz\"}}", "local.mac"},
    {"duplicate",
     "{\"local\": {\"mac\": \"00:11:22:33:44:55\"}, \"stations\": [{\"mac\": "
     "\"00:11:22:33:44:55\"}]}",
     "appears twice"},
    {"tone_byte",
     "{\"local\": {\"mac\": \"00:11:22:33:44:55\"}, \"stations\": [{\"mac\": "
     "\"00:11:22:33:44:56\", "
     "\"tones\": [1, 300]}]}",
     "stations[0].tones"},
    {"rate_range", "{\"local\": {\"mac\": \"00:11:22:33:44:55\", \"tx_rate\": 70000}}",
     "local.tx_rate"},
    {"alias_long",
     "{\"local\": {\"mac\": \"00:11:22:33:44:55\", \"alias\": "
     "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}}",
     "at most 64"},
    {"faults_shape", "{\"local\": {\"mac\": \"00:11:22:33:44:55\", \"faults\": [1]}}",
     "local.faults"},
    {"unknown_counter",
     "{\"local\": {\"mac\": \"00:11:22:33:44:55\", \"stats\": {\"bogus\": [1, 2]}}}",
     "unknown counter"},
    {"password_file",
     "{\"device_password_file\": \"missing\", \"local\": {\"mac\": \"00:11:22:33:44:55\"}}",
     "cannot read"},
    // Read bounded, never to the end of a device: refused with one line.
    {"password_file_dev_zero",
     "{\"device_password_file\": \"/dev/zero\", \"local\": {\"mac\": \"00:11:22:33:44:55\"}}",
     "device_password_file: cannot read /dev/zero: not a regular file"},
    {"password_file_directory",
     "{\"local\": {\"mac\": \"00:11:22:33:44:55\", \"device_password_file\": \"/\"}}",
     "local.device_password_file: cannot read /: not a regular file"},
    {"firmware_shape", "{\"local\": {\"mac\": \"00:11:22:33:44:55\", \"firmware\": [1, 2]}}",
     "local.firmware"},
};

// The name becomes the test's suffix, so it must be unique in the table and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SimScenarioErrors, ::testing::ValuesIn(kBad),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimScenario, BuiltInNetworkHasThreeStationsOneInactive) {
  plcsim::World w;
  std::string err;
  ASSERT_TRUE(plcsim::parse_scenario(plcsim::builtin_scenario(), ".", w, err)) << err;
  ASSERT_EQ(w.stations.size(), 3u);
  int inactive = 0;
  // A station counts as inactive when both rates are 0; one zero rate is not enough.
  for (const auto &s : w.stations) inactive += (s.tx_rate == 0 && s.rx_rate == 0);
  EXPECT_EQ(inactive, 1);
}

TEST(SimScenario, ToneProfileIsReproducibleAndWithinItsBand) {
  const char *text =
      "{\"local\": {\"mac\": \"00:11:22:33:44:55\"}, \"stations\": [{\"mac\": "
      "\"00:11:22:33:44:56\", "
      "\"tones\": {\"count\": 1155, \"high\": 30, \"low\": 10, \"ripple\": 2, \"seed\": 4}}]}";
  plcsim::World a, b;
  std::string err;
  ASSERT_TRUE(plcsim::parse_scenario(text, ".", a, err)) << err;
  ASSERT_TRUE(plcsim::parse_scenario(text, ".", b, err)) << err;
  const auto &t = a.stations[0].tones;
  // Must stop the test on failure, since front() and back() below are undefined on an empty
  // vector.
  ASSERT_EQ(t.size(), 1155u);
  EXPECT_EQ(t, b.stations[0].tones);
  for (uint8_t v : t) {
    EXPECT_GE(v, 7);  // low - ripple - 1
    // The upper bound mirrors the lower one: 30 + 2 + 1 = 33, against 10 - 2 - 1 = 7.
    EXPECT_LE(v, 33);
  }
  EXPECT_GT(t.front(), t.back());
}

// A FIFO must not block the process that loads the driver, and a file
// larger than any password is not read to its end.
class SimFiles : public SimTest {};

TEST_F(SimFiles, PasswordFileThatIsAFifoOrTooLargeIsRefused) {
  const std::string fifo = tmp_->file("pw_fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the limit, the smallest size that has to be refused.
  const std::string big = write("pw_big", std::string(plcsim::kMaxPasswordFileBytes + 1, 'p'));
  const std::pair<std::string, std::string> cases[] = {{fifo, "not a regular file"},
                                                       {big, "larger than 4096 bytes"}};
  for (const auto &c : cases) {
    plcsim::World w;
    std::string err;
    alarm(20);  // a blocking open would end the test here
    EXPECT_FALSE(plcsim::parse_scenario("{\"device_password_file\": \"" + c.first +
                                            "\", \"local\": {\"mac\": \"00:11:22:33:44:55\"}}",
                                        dir_, w, err));
    // Cancels the pending alarm; left running, it would kill the process during a later test.
    alarm(0);
    EXPECT_NE(err.find(c.second), std::string::npos) << err;
  }
  plcsim::World w;
  std::string err;
  // The carriage return must go along with the line end, leaving the 13 characters of
  // "sim-device-pw".
  write("pw_ok", "sim-device-pw\r\nsecond line\n");
  ASSERT_TRUE(
      plcsim::parse_scenario("{\"device_password_file\": \"pw_ok\", \"local\": "
                             "{\"mac\": \"00:11:22:33:44:55\"}}",
                             dir_, w, err))
      << err;
  EXPECT_TRUE(w.local.has_password);
  EXPECT_EQ(w.local.password, "sim-device-pw");  // the first line only
}

}  // namespace
