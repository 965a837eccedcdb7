// dmctl paths: every kind of path reads and writes its field; bad paths and
// values are refused with a reason and change nothing.
#include <gtest/gtest.h>

#include "dm_path.h"

namespace {

using cmslocal::Model;

// Builds the model that the tests start from. They also call it again for a fresh copy to compare
// with, so it must give the same value on each call. The "before" column below depends on it:
// fields not set here, such as sync.mask with 16383, keep what defaultModel() gives, so a change
// in either place breaks rows of the table.
Model sample() {
  Model m = cmslocal::defaultModel();
  m.wifi[0].ssid = "HomeNet";
  m.wifi[0].wpaPsk = "correct-horse-battery";
  m.wifi[0].keys1 = {"abcde", "", "", ""};
  m.wifi[0].keys0 = {"k0-a", "k0-b"};
  // Copied after the keys are filled in, so the guest interface inherits them: the row
  // wifi.guest.5g.keys0.0 expects "k0-a" from this copy. Moving the copy up would break that row.
  cmslocal::WifiIntf guest = m.wifi[0];
  guest.name = "guest.5g";  // dots in a name are allowed
  guest.ssid = "Guest";
  m.wifi.push_back(guest);
  // Brings the powerline interfaces to two: index 0 gets an address on the next line, index 1
  // reads back empty, and plc.2 is the first index refused.
  m.plc.push_back(cmslocal::PlcIntf{});
  m.plc[0].macAddress = std::string("00:1A:2B:3C:4D:5E");
  // This is the band of radio 0, read both as radio.band and as radio.0.band. Further radios sit
  // in moreRadios, so its first element answers to radio.1 and the model holds 2 radios in all.
  m.radioBand = "2.4";
  m.moreRadios.push_back(cmslocal::Radio{1, "5"});
  return m;
}

struct PathCase {
  const char *path;
  const char *before;  // value in sample()
  const char *after;   // value to set and read back
  // What getPath must report for the path, and isSecretPath as well, which sees only the path and
  // no model.
  bool secret;
};
// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in its
// output. Without it the struct would be dumped as raw bytes.
void PrintTo(const PathCase &c, std::ostream *os) {
  *os << c.path;
}

class DmPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DmPath, ReadsAndWritesItsField) {
  const PathCase &c = GetParam();
  Model m = sample();
  std::string value, err;
  // Starts as the opposite of what is expected, so a getPath that succeeds without setting the
  // flag fails the check below.
  bool secret = !c.secret;
  ASSERT_TRUE(dmctl::getPath(m, c.path, &value, &secret, &err)) << err;
  EXPECT_EQ(c.before, value);
  EXPECT_EQ(c.secret, secret);
  EXPECT_EQ(c.secret, dmctl::isSecretPath(c.path));
  ASSERT_TRUE(dmctl::setPath(&m, c.path, c.after, &err)) << err;
  ASSERT_TRUE(dmctl::getPath(m, c.path, &value, &secret, &err)) << err;
  EXPECT_EQ(c.after, value);
  // Nothing else moved.
  Model expect = sample();
  ASSERT_TRUE(dmctl::setPath(&expect, c.path, c.after, &err));
  EXPECT_EQ(expect, m);
  // Holds only if the write changed something, so each row needs an "after" that differs from its
  // "before".
  EXPECT_NE(sample(), m);
}

// Besides one row per kind of field, some rows sit on an edge: -2147483648 is the lowest 32-bit
// integer and must be taken, and guest.5g has a dot in the name, with keys0.0 adding another after
// it. Tests are named by index because GoogleTest allows no dots in a test name, so a row put in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Paths, DmPath,
    ::testing::Values(
        PathCase{"radio.setting", "1", "0", false}, PathCase{"sync.enable", "1", "0", false},
        PathCase{"sync.mask", "16383", "-1", false}, PathCase{"sync.mode", "off", "strict", false},
        PathCase{"sync.key", "", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                 true},
        PathCase{"plc.0.macAddress", "00:1A:2B:3C:4D:5E", "02:00:00:00:00:09", false},
        PathCase{"plc.1.macAddress", "", "x", false}, PathCase{"wifi.wl0.enable", "1", "0", false},
        PathCase{"wifi.wl0.ssid", "HomeNet", "Other Net", false},
        PathCase{"wifi.wl0.hide", "0", "1", false},
        PathCase{"wifi.wl0.authMode", "open", "psk2", false},
        PathCase{"wifi.wl0.auth", "0", "1", false},
        PathCase{"wifi.wl0.wep", "disabled", "enabled", false},
        PathCase{"wifi.wl0.wpaPsk", "correct-horse-battery", "new-psk", true},
        PathCase{"wifi.wl0.wpa", "aes", "tkip+aes", false},
        PathCase{"wifi.wl0.keySet", "1", "0", false},
        PathCase{"wifi.wl0.keyIndex1", "1", "4", false},
        PathCase{"wifi.wl0.keyIndex0", "1", "-2147483648", false},
        PathCase{"wifi.wl0.keys1.0", "abcde", "12345", true},
        PathCase{"wifi.wl0.keys1.3", "", "x", true}, PathCase{"wifi.wl0.keys0.1", "k0-b", "", true},
        PathCase{"wifi.guest.5g.ssid", "Guest", "G2", false},
        PathCase{"wifi.guest.5g.keys0.0", "k0-a", "y", true},
        PathCase{"radio.band", "2.4", "6", false}, PathCase{"radio.0.setting", "1", "0", false},
        PathCase{"radio.0.band", "2.4", "5", false}, PathCase{"radio.1.setting", "1", "0", false},
        PathCase{"radio.1.band", "5", "6", false},
        PathCase{"wifi.wl0.saePassword", "", "wpa3-secret", true},
        PathCase{"wifi.guest.5g.mfp", "0", "2", false},
        PathCase{"wifi.guest.5g.radio", "1", "2", false}),
    [](const ::testing::TestParamInfo<PathCase> &i) { return "case" + std::to_string(i.index); });

struct BadSet {
  const char *path;
  const char *value;
  // Looked for as a part of the error text, so it need not be the whole message.
  const char *reason;
};
void PrintTo(const BadSet &c, std::ostream *os) {
  *os << c.path << "=" << c.value;
}

class DmPathRefuses : public ::testing::TestWithParam<BadSet> {};

TEST_P(DmPathRefuses, WithAReasonAndNothingChanged) {
  const BadSet &c = GetParam();
  Model m = sample();
  std::string err;
  EXPECT_FALSE(dmctl::setPath(&m, c.path, c.value, &err));
  EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
  // An empty value is left out because find("") matches at position 0 of any string. For the
  // others, the value must not occur in the path or the reason if the message carries them: "2"
  // for radio.2.setting would fail here, since the reason itself says "holds 2".
  if (*c.value) {
    EXPECT_EQ(std::string::npos, err.find(c.value)) << "value echoed: " << err;
  }
  EXPECT_EQ(sample(), m);
}

// Several rows miss by one step: 2147483648 and -2147483649 lie just outside the 32-bit range,
// keys1.4 is just past the last index, 3, and the second long sync.key has 64 characters but ends
// in "g", which is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Bad, DmPathRefuses,
    ::testing::Values(
        BadSet{"wifi.wl0.keySet", "one", "expected a 32-bit decimal integer"},
        BadSet{"wifi.wl0.keySet", "", "expected a 32-bit decimal integer"},
        BadSet{"wifi.wl0.keySet", "1.0", "expected a 32-bit decimal integer"},
        BadSet{"wifi.wl0.keySet", "+1", "expected a 32-bit decimal integer"},
        BadSet{"wifi.wl0.keySet", " 1", "expected a 32-bit decimal integer"},
        BadSet{"sync.mask", "2147483648", "expected a 32-bit decimal integer"},
        BadSet{"sync.mask", "-2147483649", "expected a 32-bit decimal integer"},
        BadSet{"sync.mask", "0x3FFF", "expected a 32-bit decimal integer"},
        BadSet{"radio.setting", "1-", "expected a 32-bit decimal integer"},
        BadSet{"wifi.wl1.ssid", "X", "no Wi-Fi interface of that name"},
        BadSet{"wifi.wl0.colour", "X", "unknown field \"colour\""},
        BadSet{"wifi.wl0", "X", "expected wifi.<name>.<field>"},
        BadSet{"wifi..ssid", "X", "expected wifi.<name>.<field>"},
        BadSet{"wifi.wl0.keys1.4", "X", "no such key"},
        BadSet{"wifi.wl0.keys0.-1", "X", "no such key"},
        BadSet{"wifi.wl0.keys1.x", "X", "no such key"},
        BadSet{"plc.2.macAddress", "X", "no such powerline interface"},
        BadSet{"plc.0.mac", "X", "unknown path"},
        BadSet{"sync.mode", "on", "expected off, mixed or strict"},
        BadSet{"sync.mode", "Strict", "expected off, mixed or strict"},
        BadSet{"sync.key", "0011223344", "expected 64 hex digits"},
        BadSet{"sync.key", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeefg",
               "expected 64 hex digits"},
        BadSet{"sync.key", "********", "expected 64 hex digits"},
        BadSet{"sync", "1", "unknown path"}, BadSet{"radio.setting.x", "1", "unknown path"},
        BadSet{"radio.band", "2.5", "expected 2.4, 5 or 6"},
        BadSet{"radio.1.band", "", "expected 2.4, 5 or 6"},
        BadSet{"radio.2.setting", "0", "no such radio (the model holds 2)"},
        BadSet{"radio.1.colour", "red", "unknown path"}, BadSet{"radio.1", "on", "unknown path"},
        BadSet{"wifi.wl0.mfp", "required", "expected a 32-bit decimal integer"},
        BadSet{"", "1", "unknown path"}),
    [](const ::testing::TestParamInfo<BadSet> &i) { return "case" + std::to_string(i.index); });

// Each text at most what its reader takes; one more character is refused
// with the path and the limit, never the value, and nothing changes.
TEST(DmPathLimits, TextsLongerThanTheirFieldTakesAreRefused) {
  const struct {
    const char *path;
    // The longest text accepted. For the ssid, 64 characters are refused and 63 are taken.
    size_t limit;
  } cases[] = {{"wifi.wl0.name", 15},    {"wifi.wl0.ssid", 63},    {"wifi.wl0.authMode", 15},
               {"wifi.wl0.wep", 15},     {"wifi.wl0.wpaPsk", 71},  {"wifi.wl0.wpa", 15},
               {"wifi.wl0.keys1.0", 31}, {"wifi.wl0.keys0.1", 31}, {"plc.0.macAddress", 17}};
  for (const auto &c : cases) {
    // A fresh model for each case, so renaming wl0 in the first one does not hide it from the
    // paths that follow.
    Model m = sample();
    std::string err;
    EXPECT_FALSE(dmctl::setPath(&m, c.path, std::string(c.limit + 1, 'Q'), &err)) << c.path;
    EXPECT_EQ(std::string(c.path) + ": longer than " + std::to_string(c.limit) + " characters",
              err);
    EXPECT_EQ(sample(), m);
    // Only the length counts here: 17 letters Q pass as a macAddress although they form no
    // address.
    EXPECT_TRUE(dmctl::setPath(&m, c.path, std::string(c.limit, 'Q'), &err)) << err;
  }
}

TEST(DmPathSync, KeyIsStoredInLowerCaseAndCanBeCleared) {
  Model m = sample();
  std::string err, value;
  bool secret = false;
  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  ASSERT_TRUE(dmctl::setPath(&m, "sync.key", upper, &err)) << err;
  ASSERT_TRUE(dmctl::getPath(m, "sync.key", &value, &secret, &err));
  EXPECT_EQ("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", value);
  EXPECT_TRUE(secret);
  // The empty string is the one accepted value that is not 64 hex digits; it removes the key.
  ASSERT_TRUE(dmctl::setPath(&m, "sync.key", "", &err)) << err;
  EXPECT_EQ("", m.syncKey);
}

TEST(DmPathRadio, AbsentRadioCannotBeReadButCanBeSetAgain) {
  Model m = sample();
  m.radioSetting.reset();
  std::string value, err;
  bool secret = false;
  EXPECT_FALSE(dmctl::getPath(m, "radio.setting", &value, &secret, &err));
  EXPECT_NE(std::string::npos, err.find("absent")) << err;
  ASSERT_TRUE(dmctl::setPath(&m, "radio.setting", "1", &err)) << err;
  // A setting still absent would come out as -1 and fail the comparison.
  EXPECT_EQ(1, m.radioSetting.value_or(-1));
}

// The name is itself a field and also what paths are looked up by, so a rename takes effect for
// the very next path and the old one stops working.
TEST(DmPathNames, RenamedInterfaceIsFoundUnderItsNewName) {
  Model m = sample();
  std::string value, err;
  bool secret = false;
  ASSERT_TRUE(dmctl::setPath(&m, "wifi.wl0.name", "wl9", &err)) << err;
  EXPECT_FALSE(dmctl::getPath(m, "wifi.wl0.ssid", &value, &secret, &err));
  ASSERT_TRUE(dmctl::getPath(m, "wifi.wl9.ssid", &value, &secret, &err)) << err;
  EXPECT_EQ("HomeNet", value);
}

TEST(DmPathNames, FirstInterfaceOfANameIsTheOneAddressed) {
  Model m = sample();
  // Names need not be unique in the model. sample() has two interfaces, so the copy of wl0 lands
  // at index 2, behind the original. Passing push_back an element of the same vector is allowed,
  // even if the vector has to grow.
  m.wifi.push_back(m.wifi[0]);
  m.wifi[2].ssid = "second wl0";
  std::string err;
  ASSERT_TRUE(dmctl::setPath(&m, "wifi.wl0.ssid", "changed", &err)) << err;
  EXPECT_EQ("changed", m.wifi[0].ssid);
  EXPECT_EQ("second wl0", m.wifi[2].ssid);
}

}  // namespace
