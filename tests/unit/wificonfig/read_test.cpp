// Reading the radio and "wl0" with its WEP keys from the data model.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "wifi_config_record.h"

namespace {

using fakecms::Kind;
using Snapshot = std::map<std::string, std::string>;

// Drives getAllWifiConfig and its helpers getWifiRadioStatus and load_wlIntfCfg against the fake
// data model. Fixture tests alter the default device, read into buf and look at the snapshot
// through parsed(), while the fake's call records show which objects were visited and how the lock
// was used. The buffer starts zeroed so that untouched() can show a failed read wrote nothing, and
// tests that read twice clear it in between. The RadioStatus tests call the helpers directly and
// therefore take and release the lock themselves.
class ReadConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    buf.assign(WIFI_SNAPSHOT_MAX, 0);
  }

  int read() { return getAllWifiConfig(buf.data()); }
  // Compares the whole buffer, so a stray byte behind a terminator is noticed too.
  bool untouched() const { return buf == std::vector<char>(WIFI_SNAPSHOT_MAX, 0); }
  // The snapshot as key -> value, after checking its member order.
  Snapshot parsed() const {
    Snapshot out;
    cJSON *root = cJSON_Parse(buf.data());
    EXPECT_NE(root, nullptr);
    if (!root) return out;
    int i = 0;
    for (const cJSON *m = root->child; m; m = m->next, ++i) {
      // Member i must carry the key of slot i; the map returned here sorts its keys and would hide
      // a wrong order.
      EXPECT_STREQ(m->string, kWifiSlots[i].key);
      // valuestring is null for a value that is not a string; the marker makes the later
      // comparison fail instead of building a string from null.
      out[m->string] = m->valuestring ? m->valuestring : "<not a string>";
    }
    // The loop alone would accept an object that ends early, so the count is checked as well.
    EXPECT_EQ(i, 14);
    cJSON_Delete(root);
    return out;
  }
  std::vector<char> buf;
};

TEST_F(ReadConfig, DefaultDevice) {
  ASSERT_EQ(read(), 0);
  const Snapshot s = parsed();
  // Comparing the whole map also catches a missing or an extra key.
  EXPECT_EQ(s, (Snapshot{{"wlRadio", "1"},
                         {"wlEnbl", "1"},
                         {"wlSsid", "HomeNet"},
                         {"wlHide", "0"},
                         {"wlAuthMode", "psk2"},
                         {"wlAuth", "0"},
                         {"wlWep", "disabled"},
                         {"wlWpaPsk", "correct-horse-battery"},
                         {"wlWpa", "aes"},
                         {"wlKeyIndex", "1"},
                         {"wlKey1", "abcde"},
                         {"wlKey2", ""},
                         {"wlKey3", ""},
                         {"wlKey4", ""}}));
  // One hold of the lock, under the reader's name and the 5000 ms timeout.
  const auto locks = fakecms::callsOf(Kind::LockAcquire);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].caller, "getAllWifiConfig");
  EXPECT_EQ(locks[0].arg, 5000u);
  const auto gets = fakecms::callsOf(Kind::Get);
  // The radio is fetched by a single Get; the interface and its keys come from walks, which are
  // recorded under other kinds.
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].oid, 49u);
  EXPECT_EQ(gets[0].path.depth, 2);
  EXPECT_EQ(gets[0].path.inst[0], 1u);
  EXPECT_EQ(gets[0].path.inst[1], 1u);
  EXPECT_EQ(gets[0].arg, 0u);
}

TEST_F(ReadConfig, KeySetOneWithThreeKeys) {
  fakecms::WifiIntf &w = fakecms::model().wifi[0];
  // The two sets differ in index, key count and key text, so a value taken from set 0 would show.
  w.keySet = 1;
  w.keyIndex1 = 3;
  w.keyIndex0 = 2;
  w.keys1 = {std::string("k1111"), std::string("k2222"), std::string("k3333")};
  w.keys0 = {std::string("z0000"), std::string("z1111")};
  ASSERT_EQ(read(), 0);
  const Snapshot s = parsed();
  EXPECT_EQ(s.at("wlKeyIndex"), "3");
  EXPECT_EQ(s.at("wlKey1"), "k1111");
  EXPECT_EQ(s.at("wlKey2"), "k2222");
  EXPECT_EQ(s.at("wlKey3"), "k3333");
  EXPECT_EQ(s.at("wlKey4"), "");
  EXPECT_EQ(fakecms::countOf(Kind::GetNextInSubTree), 4);  // three and the end
  for (const auto &c : fakecms::callsOf(Kind::GetNextInSubTree)) EXPECT_EQ(c.oid, 57u);
}

TEST_F(ReadConfig, KeySetZero) {
  fakecms::WifiIntf &w = fakecms::model().wifi[0];
  w.keySet = 0;
  w.keyIndex0 = 2;
  w.keys0 = {std::string("z0000"), std::string("z1111"), std::string(), std::string("z3333")};
  fakecms::deliverNullText("wifi[0].keys0[2]");
  ASSERT_EQ(read(), 0);
  const Snapshot s = parsed();
  EXPECT_EQ(s.at("wlKeyIndex"), "2");
  EXPECT_EQ(s.at("wlKey1"), "z0000");
  EXPECT_EQ(s.at("wlKey2"), "z1111");
  EXPECT_EQ(s.at("wlKey3"), "");  // absent text
  EXPECT_EQ(s.at("wlKey4"), "z3333");
}

TEST_F(ReadConfig, OtherSelectorsNameNoKeySet) {
  // Neither value selects set 0 or set 1, so the index and the four keys stay empty. The read
  // still succeeds and starts no key walk in either round.
  for (int32_t sel : {2, -1}) {
    fakecms::model().wifi[0].keySet = sel;
    buf.assign(WIFI_SNAPSHOT_MAX, 0);
    ASSERT_EQ(read(), 0);
    const Snapshot s = parsed();
    for (const char *k : {"wlKeyIndex", "wlKey1", "wlKey2", "wlKey3", "wlKey4"})
      EXPECT_EQ(s.at(k), "") << sel << " " << k;
  }
  EXPECT_EQ(fakecms::countOf(Kind::GetNextInSubTree), 0);
}

// The walk stops at the first key the snapshot has no slot for: one message,
// five objects visited, however many the set holds.
TEST_F(ReadConfig, KeysBeyondFourAreReportedOnceAndEndTheWalk) {
  // The default device selects key set 1, so changing keys1 is enough here.
  auto &keys = fakecms::model().wifi[0].keys1;
  keys.clear();
  for (int i = 1; i <= 8000; ++i) keys.push_back("a" + std::to_string(i));
  ASSERT_EQ(read(), 0);
  const Snapshot s = parsed();
  EXPECT_EQ(s.at("wlKey1"), "a1");
  EXPECT_EQ(s.at("wlKey4"), "a4");
  std::vector<std::string> msgs;
  for (const auto &l : fakecms::logLines())
    if (l.message.rfind("Not surport wlKey", 0) == 0) msgs.push_back(l.message);
  // The number in the message counts from zero: 4 is the fifth key, a5, the first one without a
  // slot.
  EXPECT_EQ(msgs, (std::vector<std::string>{"Not surport wlKey 4"}));
  EXPECT_EQ(fakecms::countOf(Kind::GetNextInSubTree), 5);
}

TEST_F(ReadConfig, FirstInterfaceNamedWl0IsReadAndTheRestNotVisited) {
  fakecms::WifiIntf other = fakecms::typicalInterface(), wl0 = other, third = other;
  other.name = std::string("wl1");
  other.ssid = std::string("Other");
  wl0.ssid = std::string("Wanted");
  third.name = std::string("wl0");
  third.ssid = std::string("Second wl0");
  fakecms::model().wifi = {other, wl0, third};
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(parsed().at("wlSsid"), "Wanted");
  EXPECT_EQ(fakecms::countOf(Kind::GetNext), 2);  // the third is never delivered
}

// More radios, a WPA3 guest network on them, and WPA3 settings on wl0: the
// plain snapshot stays the first interface of the first radio, the bytes of
// the same device with one radio and one interface.
TEST_F(ReadConfig, MoreRadiosAndWpa3SettingsLeaveThePlainSnapshotAsItWas) {
  ASSERT_EQ(read(), 0);
  const std::vector<char> oneInterface = buf;
  fakecms::model().radioBand = "2.4";
  fakecms::model().moreRadios = {cmslocal::Radio{0, "5"}, cmslocal::Radio{1, "6"}};
  fakecms::WifiIntf guest = fakecms::model().wifi[0];
  guest.name = "wl1.1";
  guest.ssid = "Guest";
  guest.authMode = "sae";
  guest.saePassword = "guest-sae-pass";
  guest.mfp = 2;
  guest.radio = 2;
  fakecms::model().wifi.insert(fakecms::model().wifi.begin(), guest);
  fakecms::model().wifi.push_back(guest);
  fakecms::model().wifi[1].saePassword = "main-sae-pass";
  fakecms::model().wifi[1].mfp = 1;
  buf.assign(WIFI_SNAPSHOT_MAX, 0);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(buf, oneInterface);
}

TEST_F(ReadConfig, NoWl0GivesRadioAndThirteenEmptyStrings) {
  // Finding no match is not an error: the read returns 0 and the radio value, which is fetched
  // separately, is still filled in.
  fakecms::model().wifi[0].name = std::string("wl1");
  ASSERT_EQ(read(), 0);
  for (const auto &kv : parsed()) EXPECT_EQ(kv.second, kv.first == "wlRadio" ? "1" : "");
}

TEST_F(ReadConfig, AbsentTextsLeaveTheirSlotsEmptyAndLongOnesAreCut) {
  fakecms::WifiIntf &w = fakecms::model().wifi[0];
  fakecms::deliverNullText("wifi[0].ssid");
  w.wpaPsk = std::string(100, 'p');
  w.authMode = std::string(20, 'm');
  ASSERT_EQ(read(), 0);
  const Snapshot s = parsed();
  EXPECT_EQ(s.at("wlSsid"), "");
  EXPECT_EQ(s.at("wlWpaPsk"), std::string(71, 'p'));
  EXPECT_EQ(s.at("wlAuthMode"), std::string(15, 'm'));
}

TEST_F(ReadConfig, TwoReadsWithoutChangeAreIdentical) {
  ASSERT_EQ(read(), 0);
  std::vector<char> first = buf;
  // Cleared so that bytes left by the first read cannot make the second one look equal.
  buf.assign(WIFI_SNAPSHOT_MAX, 0);
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(first, buf);
}

TEST_F(ReadConfig, DebugLineNeverShowsAKey) {
  fakecms::WifiIntf &w = fakecms::model().wifi[0];
  w.keys1 = {std::string("wepk1"), std::string("wepk2"), std::string("wepk3"),
             std::string("wepk4")};
  cmsLog_setLevel(CMS_LOG_DEBUG);  // the line exists only at the debug level
  fakecms::captureAllLevels(true);
  ASSERT_EQ(read(), 0);
  int lines = 0;
  for (const auto &l : fakecms::logLines()) {
    // The passphrase and all four WEP keys are searched for in every captured line, not just in
    // the wlconfData one.
    for (const char *secret : {"correct-horse-battery", "wepk1", "wepk2", "wepk3", "wepk4"})
      EXPECT_EQ(l.message.find(secret), std::string::npos) << l.message;
    if (l.message.rfind("wlconfData = ", 0) == 0) {
      ++lines;
      EXPECT_EQ(l.level, 7);
      // The line must still show ordinary fields, so leaving out the whole content would not pass.
      EXPECT_NE(l.message.find("\"wlSsid\":\"HomeNet\""), std::string::npos);
    }
  }
  EXPECT_EQ(lines, 1);
  // Only the log text lacks the keys; the caller's buffer still holds the real passphrase.
  EXPECT_NE(std::string(buf.data()).find("correct-horse-battery"), std::string::npos);
}

// Failure paths: the lock, the radio, the walks.
TEST_F(ReadConfig, LockNotObtained) {
  // Without the lock the read must stop before it touches the model, which the zero counts for Get
  // and GetNext confirm.
  fakecms::failNth(Kind::LockAcquire, 1, 9804);
  EXPECT_EQ(read(), 9804);
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(fakecms::logged("failed to get lock, ret=9804"));
  EXPECT_EQ(fakecms::stats().lockDumps, 1);
  EXPECT_EQ(fakecms::countOf(Kind::Get), 0);
  EXPECT_EQ(fakecms::countOf(Kind::GetNext), 0);
}

TEST_F(ReadConfig, RadioUnreadableStillReadsTheInterface) {
  // The first Get is the radio's. Its status becomes the result of the whole read and keeps the
  // snapshot from being written, although the interface walk still runs.
  fakecms::failNth(Kind::Get, 1, 9002);
  EXPECT_EQ(read(), 9002);
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(fakecms::logged("cmsObj_get returns error. ret=9002"));
  EXPECT_TRUE(fakecms::logged("Get all wifi config failed, ret=9002"));
  EXPECT_GE(fakecms::countOf(Kind::GetNext), 1);
}

TEST_F(ReadConfig, RadioMissingFromTheModel) {
  fakecms::model().radioSetting.reset();
  // Only a nonzero status is required here, with no particular code.
  EXPECT_NE(read(), 0);
  EXPECT_TRUE(untouched());
}

TEST_F(ReadConfig, InterfaceWalkFailureEndsTheWalk) {
  fakecms::WifiIntf other = fakecms::typicalInterface();
  other.name = std::string("wl1");
  fakecms::model().wifi.insert(fakecms::model().wifi.begin(), other);
  fakecms::failNth(Kind::GetNext, 2, 9002);  // fails before "wl0" comes
  ASSERT_EQ(read(), 0);
  for (const auto &kv : parsed()) EXPECT_EQ(kv.second, kv.first == "wlRadio" ? "1" : "");
}

TEST_F(ReadConfig, KeyWalkFailureKeepsTheKeysSoFar) {
  fakecms::model().wifi[0].keys1 = {std::string("k1111"), std::string("k2222")};
  // Call 1 delivers k1111 and call 2 fails where k2222 would have come. A broken key walk does not
  // fail the read.
  fakecms::failNth(Kind::GetNextInSubTree, 2, 9002);
  ASSERT_EQ(read(), 0);
  const Snapshot s = parsed();
  EXPECT_EQ(s.at("wlKey1"), "k1111");
  EXPECT_EQ(s.at("wlKey2"), "");
}

TEST_F(ReadConfig, SnapshotTooLargeIsRefused) {
  fakecms::WifiIntf &w = fakecms::model().wifi[0];
  w.ssid = std::string(63, '\x01');
  w.wpaPsk = std::string(71, '\x01');
  w.keys1 = {std::string(31, '\x02'), std::string(31, '\x02'), std::string(31, '\x02'),
             std::string(31, '\x02')};
  EXPECT_NE(read(), 0);
  EXPECT_TRUE(untouched());
  ASSERT_FALSE(fakecms::logLines().empty());
  // The refusal must be the last thing logged, at level 3.
  EXPECT_EQ(fakecms::logLines().back().level, 3);
}

TEST(RadioStatus, WritesTheSettingOrLeavesTheRecord) {
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  fakecms::model().radioSetting = -3;
  WifiConfigRecord rec{};
  // getAllWifiConfig would hold the lock around these helpers; called on their own, they need the
  // test to hold it, or the model would be read unlocked.
  ASSERT_EQ(cmsLck_acquireLockWithTimeoutTraced("test", 5000), 0);
  EXPECT_EQ(getWifiRadioStatus(&rec), 0);
  EXPECT_STREQ(rec.wlRadio, "-3");
  // Counts from the reset: the call above made Get number 1, so the next one fails. Its status is
  // passed on and the zeroed record keeps an empty wlRadio.
  fakecms::failNth(Kind::Get, 2, 9801);
  WifiConfigRecord rec2{};
  EXPECT_EQ(getWifiRadioStatus(&rec2), 9801);
  EXPECT_STREQ(rec2.wlRadio, "");
  // An interface name that matches nothing gives 0 and leaves the record as it was.
  EXPECT_EQ(load_wlIntfCfg("nothing-like-this", &rec2), 0);
  EXPECT_STREQ(rec2.wlSsid, "");
  cmsLck_releaseLockTraced("test");
}

// Numbers are written in decimal and cut to the 8-byte slot like the texts.
TEST(RadioStatus, NumbersInDecimalCutToTheSlot) {
  // Seven characters and a terminator fill the slot, and a minus sign counts as one of the seven:
  // 12345678 loses its last digit, and -1000000 becomes -100000.
  const struct {
    int32_t value;
    const char *text;
  } rows[] = {{0, "0"},
              {9, "9"},
              {-3, "-3"},
              {1234567, "1234567"},
              {12345678, "1234567"},
              {-1000000, "-100000"},
              {INT32_MAX, "2147483"},
              {INT32_MIN, "-214748"}};
  for (const auto &row : rows) {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    fakecms::model().radioSetting = row.value;
    WifiConfigRecord rec;
    // The 0x55 filling exposes bytes the call does not write. A zeroed record would hide them.
    std::memset(&rec, 0x55, sizeof rec);
    ASSERT_EQ(cmsLck_acquireLockWithTimeoutTraced("test", 5000), 0);
    EXPECT_EQ(getWifiRadioStatus(&rec), 0);
    cmsLck_releaseLockTraced("test");
    // Compares all eight bytes, not just the text: for the value 9 the digit must be followed by
    // seven zero bytes.
    EXPECT_EQ(std::string(rec.wlRadio, sizeof rec.wlRadio),
              std::string(row.text) + std::string(sizeof rec.wlRadio - std::strlen(row.text), '\0'))
        << row.value;
  }
}

}  // namespace
