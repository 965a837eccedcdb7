// Applying a received snapshot: the mask, the WEP key block, failures, and
// texts that are not a whole snapshot. Each case checks the data model and
// the flash copy afterwards.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "config_platform.h"
#include "fake_platform.h"
#include "wifi_config_record.h"

namespace {

using fakecms::Kind;
using fakecms::Model;
using fakecms::WifiIntf;
using Members = std::map<std::string, std::string>;

// The gateway's configuration as it would arrive: every value differs from
// the extender's defaultDevice().
Members gatewaySnapshot() {
  // wlKeyIndex 2 names wlKey2, whose 13 characters select key set 1. Tests that apply the key
  // block unchanged rely on that pairing, so changing either value changes their expected set and
  // index.
  return {{"wlRadio", "0"},         {"wlEnbl", "0"},
          {"wlSsid", "GatewayNet"}, {"wlHide", "1"},
          {"wlAuthMode", "wpa2"},   {"wlAuth", "1"},
          {"wlWep", "enabled"},     {"wlWpaPsk", "gw-secret-psk-42"},
          {"wlWpa", "tkip+aes"},    {"wlKeyIndex", "2"},
          {"wlKey1", "k1k1k"},      {"wlKey2", "0123456789abc"},
          {"wlKey3", "k3k3k"},      {"wlKey4", "k4k4k"}};
}

// Renders members as a flat JSON object, in the snapshot's key order where
// the keys are the snapshot's.
std::string render(const Members &m) {
  cJSON *o = cJSON_CreateObject();
  // std::map iterates in alphabetical order, so the slot table is walked first to get the
  // snapshot's order. The object takes ownership of each created string.
  for (const WifiSlot &s : kWifiSlots) {
    auto it = m.find(s.key);
    if (it != m.end()) cJSON_AddItemToObject(o, s.key, cJSON_CreateString(it->second.c_str()));
  }
  // Adds the members that are not slots. cJSON_GetObjectItem ignores case, so a name that differs
  // from a slot already added only in case would be left out.
  for (const auto &kv : m) {
    if (!cJSON_GetObjectItem(o, kv.first.c_str()))
      cJSON_AddItemToObject(o, kv.first.c_str(), cJSON_CreateString(kv.second.c_str()));
  }
  char *txt = cJSON_PrintUnformatted(o);
  // Copied before the release, because the printed text belongs to cJSON's allocator and goes back
  // through cJSON_free.
  std::string out(txt);
  cJSON_free(txt);
  cJSON_Delete(o);
  return out;
}

class ApplyTest : public ::testing::Test {
 protected:
  // Table tests also call this directly at the start of each case, so it must restore everything a
  // case can change, and there is no matching teardown. The copy in before comes last, once the
  // device is in its starting state.
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    mdmLibCtx.allocFlags = CMS_ALLOC_SHARED_MEM;
    wifi_apply_reset();
    before = fakecms::model();
  }
  // The mask travels through the platform's model, not as an argument of the applied call. It is
  // written to before as well, so that whole-model comparisons do not differ in syncMask.
  void apply(const Members &m, int32_t mask) {
    fakecms::model().syncMask = mask;
    before.syncMask = mask;
    set_wlconf_paramter(render(m).c_str());
  }
  // The stores alone, as a whole record, without the checks of a received
  // text: how the key set is chosen for any index and key length.
  void store(const Members &m, int32_t mask) {
    WifiConfigRecord rec;
    // Slots that m does not contain are left as empty strings.
    std::memset(&rec, 0, sizeof rec);
    for (const WifiSlot &slot : kWifiSlots) {
      auto it = m.find(slot.key);
      if (it != m.end())
        std::snprintf(reinterpret_cast<char *>(&rec) + slot.offset, slot.size, "%s",
                      it->second.c_str());
    }
    // Set directly because this path skips the step that reads the mask from the platform.
    L2SyncMask = mask;
    EXPECT_EQ(setAllWifiConfig("wl0", &rec), 0);
  }
  // Looked up on each call because SetUp replaces the model; a reference kept across it may no
  // longer be valid.
  WifiIntf &wl0() { return fakecms::model().wifi[0]; }
  // The flash copy holds exactly the working model.
  void expectSaved() {
    // ASSERT keeps the next line from dereferencing an empty optional.
    ASSERT_TRUE(fakecms::flash().has_value());
    EXPECT_EQ(*fakecms::flash(), fakecms::model());
  }
  // Relies on SetUp leaving the flash copy empty.
  void expectNotSaved() { EXPECT_FALSE(fakecms::flash().has_value()); }
  // Baseline for the expected models. A test that alters the device after SetUp has to take this
  // copy again, or its own change would count as a difference.
  Model before;
};

// One bit, one field; every other field as it was.
struct BitCase {
  // Bit n of the mask stands for slot n of kWifiSlots, so 0x4 is wlSsid, the slot at index 2.
  int32_t mask;
  // Edits a copy of the baseline into the expected model. The lambdas in the table capture
  // nothing, so they convert to this plain pointer.
  void (*expect)(Model &);
};

TEST_F(ApplyTest, EachBitOfTheFirstNineAppliesExactlyItsField) {
  const BitCase cases[] = {
      {0x1, [](Model &m) { m.radioSetting = 0; }},
      {0x2, [](Model &m) { m.wifi[0].enable = 0; }},
      {0x4, [](Model &m) { m.wifi[0].ssid = std::string("GatewayNet"); }},
      {0x8, [](Model &m) { m.wifi[0].hide = 1; }},
      {0x10, [](Model &m) { m.wifi[0].authMode = std::string("wpa2"); }},
      {0x20, [](Model &m) { m.wifi[0].auth = 1; }},
      {0x40, [](Model &m) { m.wifi[0].wep = std::string("enabled"); }},
      {0x80, [](Model &m) { m.wifi[0].wpaPsk = std::string("gw-secret-psk-42"); }},
      {0x100, [](Model &m) { m.wifi[0].wpa = std::string("tkip+aes"); }},
  };
  for (const BitCase &c : cases) {
    SCOPED_TRACE(c.mask);
    SetUp();
    apply(gatewaySnapshot(), c.mask);
    // Starting from the full baseline turns the comparison into a check of every other field too,
    // not just the one that should change.
    Model want = before;
    c.expect(want);
    EXPECT_EQ(fakecms::model(), want);
    expectSaved();
  }
}

// The sign has to be tested before the bits: -1 has every bit set, and -0x3FFF is 0xFFFFC001,
// whose lowest bit would otherwise let wlRadio through.
TEST_F(ApplyTest, NegativeMaskTouchesNothingAndSavesNothing) {
  for (int32_t mask : {-1, INT32_MIN, -0x3FFF}) {
    SCOPED_TRACE(mask);
    SetUp();
    apply(gatewaySnapshot(), mask);
    EXPECT_EQ(fakecms::model(), before);
    expectNotSaved();
    // The device is not even read, so the mask is rejected before any object is fetched.
    EXPECT_EQ(
        fakecms::countOf(Kind::Get) + fakecms::countOf(Kind::GetNext) + fakecms::countOf(Kind::Set),
        0);
    EXPECT_TRUE(fakecms::logLines().empty());
  }
}

TEST_F(ApplyTest, MaskZeroChangesNoFieldButStoresBothObjectsAndSaves) {
  apply(gatewaySnapshot(), 0);
  EXPECT_EQ(fakecms::model(), before);
  expectSaved();
  // The interface is stored before the radio. The failure tests count stores and depend on this
  // order.
  auto sets = fakecms::callsOf(Kind::Set);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].oid, uint32_t(CMS_OID_WIFI_INTF));
  EXPECT_EQ(sets[1].oid, uint32_t(CMS_OID_RADIO));
}

// 0x1FF covers slots 0 to 8, wlRadio to wlWpa; the key block starts at bit 9.
TEST_F(ApplyTest, Mask1FFAppliesAllSettingsButTheKeyBlock) {
  apply(gatewaySnapshot(), 0x1FF);
  Model want = before;
  want.radioSetting = 0;
  WifiIntf &w = want.wifi[0];
  w.enable = 0;
  w.ssid = std::string("GatewayNet");
  w.hide = 1;
  w.authMode = std::string("wpa2");
  w.auth = 1;
  w.wep = std::string("enabled");
  w.wpaPsk = std::string("gw-secret-psk-42");
  w.wpa = std::string("tkip+aes");
  EXPECT_EQ(fakecms::model(), want);
  expectSaved();
  // The key objects are the ones fetched by subtree, so a count of zero shows that the block was
  // never entered.
  EXPECT_EQ(fakecms::countOf(Kind::GetNextInSubTree), 0);
  // Replaced strings must be duplicated with the flags held in mdmLibCtx, which SetUp sets to
  // shared memory.
  EXPECT_EQ(fakecms::stats().lastStrdupFlags, CMS_ALLOC_SHARED_MEM);
}

// 0x200 is wlKeyIndex, 0x400 is wlKey1, 0x2000 is wlKey4 and 0x3E00 is all five key bits. Any one
// of them brings in the index, the chosen set and all four keys, since the choice of set needs the
// index and the key it names.
TEST_F(ApplyTest, AnyKeyBitAloneRunsOnlyTheWholeKeyBlock) {
  for (int32_t mask : {0x200, 0x400, 0x2000, 0x3E00}) {
    SCOPED_TRACE(mask);
    SetUp();
    // Starting from set 0 and index 3 makes the expected set 1 and index 2 visible as real writes.
    wl0().keySet = 0;
    wl0().keyIndex1 = 3;
    before = fakecms::model();
    apply(gatewaySnapshot(), mask);  // wlKeyIndex 2, wlKey2 of 13 characters
    Model want = before;
    WifiIntf &w = want.wifi[0];
    w.keySet = 1;
    w.keyIndex1 = 2;
    w.keys1 = {std::string("k1k1k"), std::string("0123456789abc"), std::string("k3k3k"),
               std::string("k4k4k")};
    EXPECT_EQ(fakecms::model(), want);
    expectSaved();
  }
}

// The key that the index names decides the key set by its length.
struct KeySetCase {
  // Only these three inputs vary. wlKey1 and wlKey3 stay at five characters, a length that would
  // select set 1, so a case that expects set 0 shows that the named key alone decides.
  const char *keyIndex;
  const char *key2;
  const char *key4;
  int32_t set;
  int32_t index;
};

TEST_F(ApplyTest, KeySetChosenByTheLengthOfTheNamedKey) {
  const std::string k26(26, 'f');
  const KeySetCase cases[] = {
      {"2", "0123456789abc", "", 1, 2},   // 13 characters: set 1
      {"2", k26.c_str(), "abcde", 0, 2},  // 26 characters: set 0
      {"4", "", "abcde", 1, 4},           // wlKey4 decides for 4 ...
      {"4", "abcde", "toolong-key", 0, 4},
      {"0", "", "0123456789abc", 1, 0},  // ... for 0 ...
      {"0", "abcde", "", 0, 0},
      {"", "", "abcde", 1, 0},  // ... and for an empty index
      {"", "abcde", "abcdef", 0, 0},
  };
  for (const KeySetCase &c : cases) {
    SCOPED_TRACE(std::string("index '") + c.keyIndex + "' key2 '" + c.key2 + "' key4 '" + c.key4 +
                 "'");
    SetUp();
    wl0().keySet = 7;
    wl0().keyIndex1 = 9;
    wl0().keyIndex0 = 9;
    before = fakecms::model();
    Members m = gatewaySnapshot();
    m["wlKeyIndex"] = c.keyIndex;
    m["wlKey1"] = "one11";
    m["wlKey2"] = c.key2;
    m["wlKey3"] = "three";
    m["wlKey4"] = c.key4;
    store(m, 0x3E00);

    Model want = before;
    WifiIntf &w = want.wifi[0];
    std::vector<std::string> keys = {"one11", c.key2, "three", c.key4};
    w.keySet = c.set;
    if (c.set == 1) {
      w.keyIndex1 = c.index;
      w.keys1 = keys;
    } else {
      w.keyIndex0 = c.index;
      w.keys0 = keys;
    }
    EXPECT_EQ(fakecms::model(), want);  // the other set as it was
    expectSaved();
  }
}

// Only four keys arrive, so the fifth and sixth objects keep their text, yet they are written back
// like the others, which makes six stores. The log counts objects from zero, hence 4 and 5 for the
// last two. The expected messages must match the program's own spelling.
TEST_F(ApplyTest, SixKeyObjectsFirstFourTakeTheKeysAllSixStored) {
  wl0().keys1 = {std::string("a"), std::string("b"),     std::string("c"),
                 std::string("d"), std::string("five5"), std::string("six66")};
  before = fakecms::model();
  apply(gatewaySnapshot(), 0x3E00);
  Model want = before;
  want.wifi[0].keyIndex1 = 2;
  want.wifi[0].keys1 = {std::string("k1k1k"), std::string("0123456789abc"), std::string("k3k3k"),
                        std::string("k4k4k"), std::string("five5"),         std::string("six66")};
  EXPECT_EQ(fakecms::model(), want);
  expectSaved();
  EXPECT_TRUE(fakecms::logged("Not surport wlKey 4"));
  EXPECT_TRUE(fakecms::logged("Not surport wlKey 5"));
  int keyStores = 0;
  for (const auto &c : fakecms::callsOf(Kind::Set))
    if (c.oid == CMS_OID_WEP_KEY_SET1) ++keyStores;
  EXPECT_EQ(keyStores, 6);
}

// With no interface of that name the interface and key settings are skipped without an error, so
// the radio change still reaches flash.
TEST_F(ApplyTest, NoWl0AppliesTheRadioAndSaves) {
  wl0().name = std::string("wl1");
  before = fakecms::model();
  apply(gatewaySnapshot(), 0x3FFF);
  Model want = before;
  want.radioSetting = 0;
  EXPECT_EQ(fakecms::model(), want);
  expectSaved();
}

// The search ends at the first match; the second interface is an identical copy and must keep its
// old SSID.
TEST_F(ApplyTest, OnlyTheFirstOfTwoWl0IsChanged) {
  fakecms::model().wifi.push_back(fakecms::model().wifi[0]);
  before = fakecms::model();
  apply(gatewaySnapshot(), 0x4);
  Model want = before;
  want.wifi[0].ssid = std::string("GatewayNet");
  EXPECT_EQ(fakecms::model(), want);
  expectSaved();
}

TEST_F(ApplyTest, LockRefusedWhenReadingTheMaskAppliesNothing) {
  // The first lock is the one taken to read the mask. When it is refused no mask is known, so
  // GetSyncConfig must not be reached.
  fakecms::failNth(Kind::LockAcquire, 1, CMS_RET_TIMED_OUT);
  apply(gatewaySnapshot(), 0x3FFF);
  EXPECT_EQ(fakecms::model(), before);
  expectNotSaved();
  EXPECT_TRUE(fakecms::logged("failed to get lock, ret=9804"));
  EXPECT_EQ(fakecms::countOf(Kind::LockDump), 1);
  EXPECT_EQ(fakecms::countOf(Kind::GetSyncConfig), 0);
}

TEST_F(ApplyTest, LockRefusedForTheStoresStoresNothing) {
  // The second lock is taken for the stores, after the mask was read. Its status comes back from
  // setAllWifiConfig unchanged, so 9804 appears in both log lines.
  fakecms::failNth(Kind::LockAcquire, 2, CMS_RET_TIMED_OUT);
  apply(gatewaySnapshot(), 0x3FFF);
  EXPECT_EQ(fakecms::model(), before);
  expectNotSaved();
  EXPECT_TRUE(fakecms::logged("failed to get lock, ret=9804"));
  EXPECT_TRUE(fakecms::logged("setAllWifiConfig fail, ret = 9804"));
  EXPECT_EQ(fakecms::countOf(Kind::Set), 0);
}

// An error from the interface store does not cut the sequence short, and the later success of the
// radio store must not hide it: the first status, 0x100, is what gets logged as 256 and what
// prevents the save.
TEST_F(ApplyTest, InterfaceStoreFailingStillStoresTheRadioButDoesNotSave) {
  fakecms::failNth(Kind::Set, 1, 0x100);  // mask 0x1FF: the first store is the interface
  apply(gatewaySnapshot(), 0x1FF);
  Model want = before;
  want.radioSetting = 0;  // stored, unsaved
  EXPECT_EQ(fakecms::model(), want);
  expectNotSaved();
  EXPECT_TRUE(fakecms::logged("setAllWifiConfig fail, ret = 256"));
}

TEST_F(ApplyTest, RadioUnreadableStoresTheInterfaceButDoesNotSave) {
  // An unset radioSetting makes the fetch of the radio object fail. By then the interface is
  // already stored, so the new SSID stays in the working model without reaching flash.
  fakecms::model().radioSetting.reset();
  before = fakecms::model();
  apply(gatewaySnapshot(), 0x4);
  Model want = before;
  want.wifi[0].ssid = std::string("GatewayNet");
  EXPECT_EQ(fakecms::model(), want);
  expectNotSaved();
  const std::string st = std::to_string(CMS_RET_OBJECT_NOT_FOUND);
  EXPECT_TRUE(fakecms::logged("cmsObj_get returns error. ret=" + st));
  EXPECT_TRUE(fakecms::logged("setAllWifiConfig fail, ret = " + st));
}

TEST_F(ApplyTest, FlashSaveFailingIsReported) {
  // The stores have succeeded by the time the save fails, and they are not rolled back: the model
  // keeps the new SSID while flash stays empty.
  fakecms::failNth(Kind::Save, 1, CMS_RET_INTERNAL_ERROR);
  apply(gatewaySnapshot(), 0x4);
  expectNotSaved();
  EXPECT_EQ(fakecms::model().wifi[0].ssid, std::string("GatewayNet"));
  EXPECT_TRUE(fakecms::logged("saveConfigToFlash failed, ret=9002"));
  EXPECT_TRUE(fakecms::logged("setAllWifiConfig fail, ret = 9002"));
}

// The array, the string and the number are valid JSON but not objects. The last text holds two
// complete members and lacks only the closing brace; it must be refused whole and not applied as
// far as it goes.
TEST_F(ApplyTest, TextThatIsNotAJsonObjectAppliesNothing) {
  const char *texts[] = {"not json at all", "[\"wlSsid\", \"x\"]", "\"wlSsid\"", "42",
                         "{\"wlSsid\":\"Cut\",\"wlRadio\":\"0\""};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    SetUp();
    // Every slot is let through, so the text is the only reason for nothing being applied.
    fakecms::model().syncMask = 0x3FFF;
    before = fakecms::model();
    set_wlconf_paramter(t);
    EXPECT_EQ(fakecms::model(), before);
    expectNotSaved();
    EXPECT_EQ(fakecms::countOf(Kind::Set), 0);
    EXPECT_TRUE(fakecms::logged("not a JSON object"));
  }
}

// The number member goes in right after the opening brace, ahead of the string wlHide that is
// still in the text. The reader settles on the first match, finds that it is not a string and
// reports nothing, so hide keeps its old value although a usable member follows.
TEST_F(ApplyTest, MissingOrNonStringMembersLeaveTheirFieldsWhateverTheMask) {
  Members m = gatewaySnapshot();
  m.erase("wlSsid");
  m.erase("wlWpaPsk");
  m.erase("wlKey3");
  std::string text = render(m);
  // wlHide as a number: not a string member, so not found.
  text.insert(1, "\"wlHide\":1,");
  fakecms::model().syncMask = 0x3FFF;
  set_wlconf_paramter(text.c_str());

  Model want = before;
  // SetUp copied the baseline before the mask was set, so the mask has to be added here.
  want.syncMask = 0x3FFF;
  want.radioSetting = 0;
  WifiIntf &w = want.wifi[0];
  w.enable = 0;
  w.authMode = std::string("wpa2");
  w.auth = 1;
  w.wep = std::string("enabled");
  w.wpa = std::string("tkip+aes");
  w.keySet = 1;
  w.keyIndex1 = 2;
  // The missing wlKey3 keeps the device's third key while its neighbours are replaced.
  w.keys1 = {std::string("k1k1k"), std::string("0123456789abc"), before.wifi[0].keys1[2],
             std::string("k4k4k")};
  EXPECT_EQ(fakecms::model(), want);
  expectSaved();
}

// An absent index differs from an empty one: an empty string counts as index 0 and lets wlKey4
// decide, while a missing member skips the block. Bit 0x4 is in the mask to show that the other
// settings still go through.
TEST_F(ApplyTest, WithoutTheKeyIndexTheKeyBlockIsLeftAlone) {
  Members m = gatewaySnapshot();
  m.erase("wlKeyIndex");
  apply(m, 0x3E04);
  Model want = before;
  want.wifi[0].ssid = std::string("GatewayNet");
  EXPECT_EQ(fakecms::model(), want);
  expectSaved();
}

TEST_F(ApplyTest, NoSecretInAnyLogLineAtAnyLevel) {
  fakecms::captureAllLevels(true);
  fakecms::failNth(Kind::Save, 1, CMS_RET_INTERNAL_ERROR);  // the error paths log too
  // The default device has four key objects; a fifth brings in the message for keys that have no
  // slot.
  wl0().keys1.push_back(std::string("extra"));
  apply(gatewaySnapshot(), 0x3FFF);
  // The loop below would pass on an empty log without having checked anything.
  ASSERT_FALSE(fakecms::logLines().empty());
  for (const auto &l : fakecms::logLines()) {
    for (const char *secret : {"gw-secret-psk-42", "k1k1k", "0123456789abc", "k3k3k", "k4k4k"})
      EXPECT_EQ(l.message.find(secret), std::string::npos) << l.message;
  }
}

// Each slot the mask lets through is checked before anything is stored:
// one row per slot and limit, both sides of it. A bad slot applies nothing,
// saves nothing and names the slot in one error line, never the value.
struct ValueCase {
  // A slot name from kWifiSlots. It replaces one member of a good snapshot and must appear in the
  // error line.
  const char *slot;
  std::string value;
  bool accepted;
};

TEST_F(ApplyTest, ValuesARadioDoesNotAcceptApplyNothing) {
  const ValueCase cases[] = {
      {"wlRadio", "0", true},
      {"wlRadio", "1", true},
      {"wlRadio", "2", false},
      {"wlRadio", "-1", false},
      {"wlRadio", "", false},
      {"wlRadio", "1x", false},
      {"wlEnbl", "1", true},
      {"wlEnbl", "-5", false},
      {"wlHide", "1", true},
      {"wlHide", "2", false},
      {"wlAuth", "1", true},
      {"wlAuth", " 1", false},
      {"wlKeyIndex", "1", true},
      {"wlKeyIndex", "4", true},
      {"wlKeyIndex", "0", true},
      {"wlKeyIndex", "5", false},
      {"wlKeyIndex", "-7", false},
      {"wlKeyIndex", "", true},
      {"wlKeyIndex", "00000002", false},
      {"wlSsid", "a", true},
      {"wlSsid", std::string(32, 's'), true},
      {"wlSsid", std::string(33, 's'), false},
      {"wlSsid", "", false},
      {"wlSsid", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb6", true},
      {"wlSsid", "Net\nwork", false},
      {"wlSsid", "\x1b[2J", false},
      {"wlSsid", "del\x7f", false},
      {"wlSsid", "c1\xc2\x9b", false},
      {"wlSsid", "bad\xff", false},
      {"wlSsid", "cut\xc3", false},
      {"wlSsid", "over\xc0\xaf", false},
      {"wlSsid", "sur\xed\xa0\x80", false},
      {"wlWpaPsk", "", true},
      {"wlWpaPsk", "12345678", true},
      {"wlWpaPsk", "1234567", false},
      {"wlWpaPsk", "abc", false},
      {"wlWpaPsk", std::string(63, 'p'), true},
      {"wlWpaPsk", std::string(64, 'a'), true},
      {"wlWpaPsk", std::string(64, 'p'), false},
      {"wlWpaPsk", std::string(65, 'a'), false},
      {"wlWpaPsk", "tab\tin-the-key", false},
      {"wlWpaPsk", "caf\xc3\xa9-psk-1", false},
      {"wlAuthMode", "psk2", true},
      {"wlAuthMode", "psk psk2", true},
      {"wlAuthMode", "open", true},
      {"wlAuthMode", "radius", true},
      {"wlAuthMode", "wpa wpa", false},
      {"wlAuthMode", "psk2;reboot", false},
      {"wlAuthMode", "PSK2", false},
      {"wlAuthMode", "", false},
      {"wlWep", "enabled", true},
      {"wlWep", "on", false},
      {"wlWep", "disabled", true},
      {"wlWpa", "tkip+aes", true},
      {"wlWpa", "aes ", false},
      {"wlWpa", "tkip", true},
      {"wlKey1", "", true},
      {"wlKey1", "abcde", true},
      {"wlKey1", "abcd", false},
      {"wlKey1", "abcdef", false},
      {"wlKey2", std::string(13, 'k'), true},
      {"wlKey2", std::string(14, 'k'), false},
      {"wlKey3", "0123456789", true},
      {"wlKey3", "012345678g", false},
      {"wlKey4", std::string(26, 'F'), true},
      {"wlKey4", std::string(27, 'F'), false},
      {"wlKey4",
       "ab\x01"
       "de",
       false},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(std::string(c.slot) + " '" + c.value + "'");
    SetUp();
    Members m = gatewaySnapshot();
    m[c.slot] = c.value;
    if (std::string(c.slot) == "wlKeyIndex" && c.value.empty()) m["wlKey4"] = "k4k4k";
    // An index that names no key passes alone; with WEP on the combination
    // is refused (CombinationsNoAccessPointServesAreRefusedWhole).
    if (std::string(c.slot) == "wlKeyIndex" && (c.value.empty() || c.value == "0"))
      m["wlWep"] = "disabled";
    apply(m, 0x3FFF);
    if (c.accepted) {
      EXPECT_NE(fakecms::model(), before);
      expectSaved();
      EXPECT_FALSE(fakecms::logged("not a value the radio accepts"));
      continue;
    }
    EXPECT_EQ(fakecms::model(), before);
    expectNotSaved();
    EXPECT_EQ(fakecms::countOf(Kind::Set), 0);
    ASSERT_EQ(fakecms::logLines().size(), 1u);
    EXPECT_EQ(
        fakecms::logLines()[0].message,
        std::string("received ") + c.slot + " is not a value the radio accepts, nothing applied");
  }
}

// Slots that pass one by one but together name what no access point serves
// as meant are refused whole: one line naming them, nothing stored or saved.
// Their neighbours that an access point serves go through.
TEST_F(ApplyTest, CombinationsNoAccessPointServesAreRefusedWhole) {
  struct ComboCase {
    Members changes;
    int32_t mask;
    const char *refused;  // nullptr: applied
  };
  const ComboCase cases[] = {
      {{{"wlAuthMode", "psk2"}, {"wlWpaPsk", ""}}, 0x3FFF, "wlAuthMode and wlWpaPsk"},
      {{{"wlAuthMode", "psk"}, {"wlWpaPsk", ""}}, 0x3FFF, "wlAuthMode and wlWpaPsk"},
      {{{"wlAuthMode", "psk psk2"}, {"wlWpaPsk", ""}}, 0x3FFF, "wlAuthMode and wlWpaPsk"},
      {{{"wlAuthMode", "open"}, {"wlWpaPsk", ""}, {"wlWep", "disabled"}}, 0x3FFF, nullptr},
      // The mask keeps the extender's own key: nothing empty is stored.
      {{{"wlAuthMode", "psk2"}, {"wlWpaPsk", ""}}, 0x3FFF & ~0x80, nullptr},
      {{{"wlAuthMode", "shared"}, {"wlWep", "disabled"}}, 0x3FFF, "wlAuthMode and wlWep"},
      {{{"wlAuthMode", "shared"}}, 0x3FFF, nullptr},
      {{{"wlWep", "enabled"}, {"wlKeyIndex", "0"}}, 0x3FFF, "wlWep and wlKeyIndex"},
      {{{"wlWep", "enabled"}, {"wlKeyIndex", ""}}, 0x3FFF, "wlWep and wlKeyIndex"},
      {{{"wlWep", "enabled"}, {"wlKeyIndex", "2"}, {"wlKey2", ""}},
       0x3FFF,
       "wlWep, wlKeyIndex and wlKey2"},
      {{{"wlWep", "enabled"}, {"wlKeyIndex", "4"}, {"wlKey4", ""}},
       0x3FFF,
       "wlWep, wlKeyIndex and wlKey4"},
      {{{"wlWep", "enabled"}, {"wlKeyIndex", "4"}, {"wlKey4", ""}}, 0x1FF, nullptr},
      {{{"wlWep", "disabled"}, {"wlKeyIndex", "0"}}, 0x3FFF, nullptr},
      {{{"wlWep", "enabled"}, {"wlKeyIndex", "1"}, {"wlKey2", ""}}, 0x3FFF, nullptr},
      // WPA3: the pre-shared key is the SAE password here, and the cipher aes.
      {{{"wlAuthMode", "sae"}, {"wlWpaPsk", ""}, {"wlWpa", "aes"}},
       0x3FFF,
       "wlAuthMode and wlWpaPsk"},
      {{{"wlAuthMode", "psk2 sae"}, {"wlWpaPsk", std::string(64, 'a')}, {"wlWpa", "aes"}},
       0x3FFF,
       "wlAuthMode and wlWpaPsk"},
      {{{"wlAuthMode", "sae"}}, 0x3FFF, "wlAuthMode and wlWpa"},
      {{{"wlAuthMode", "psk2 sae"}, {"wlWpa", "tkip"}}, 0x3FFF, "wlAuthMode and wlWpa"},
      {{{"wlAuthMode", "sae"}, {"wlWpa", "aes"}}, 0x3FFF, nullptr},
      {{{"wlAuthMode", "psk2 sae"}, {"wlWpa", "aes"}}, 0x3FFF, nullptr},
  };
  for (const ComboCase &c : cases) {
    SetUp();
    Members m = gatewaySnapshot();
    std::string trace;
    for (const auto &kv : c.changes) {
      m[kv.first] = kv.second;
      trace += kv.first + "='" + kv.second + "' ";
    }
    SCOPED_TRACE(trace + "mask " + std::to_string(c.mask));
    apply(m, c.mask);
    if (!c.refused) {
      EXPECT_NE(fakecms::model(), before);
      expectSaved();
      continue;
    }
    EXPECT_EQ(fakecms::model(), before);
    expectNotSaved();
    EXPECT_EQ(fakecms::countOf(Kind::Set), 0);
    ASSERT_EQ(fakecms::logLines().size(), 1u);
    EXPECT_EQ(fakecms::logLines()[0].message,
              std::string("received ") + c.refused +
                  " do not go together on an access point, nothing applied");
  }
}

// A WPA3 mode arriving in the plain slots (which carry no management-frame
// protection) gets the protection it needs; a higher one stays, and what the
// slots do not carry (the SAE password, the other radios) is left alone.
TEST_F(ApplyTest, Wpa3ModeInThePlainSlotsGetsTheProtectionItNeeds) {
  struct Case {
    const char *mode;
    int32_t mfpBefore, mfpAfter;
  };
  const Case cases[] = {{"sae", 0, 2},      {"sae", 1, 2},  {"psk2 sae", 0, 1},
                        {"psk2 sae", 2, 2}, {"psk2", 1, 1}, {"psk2", 0, 0}};
  for (const Case &c : cases) {
    SetUp();
    SCOPED_TRACE(std::string(c.mode) + " mfp " + std::to_string(c.mfpBefore));
    wl0().mfp = c.mfpBefore;
    wl0().saePassword = "extender-own-sae";
    fakecms::model().moreRadios = {cmslocal::Radio{1, "5"}};
    WifiIntf other = wl0();
    other.name = "wl1";
    other.radio = 2;
    other.ssid = "Five";
    fakecms::model().wifi.push_back(other);
    before = fakecms::model();
    Members m = gatewaySnapshot();
    m["wlAuthMode"] = c.mode;
    m["wlWpa"] = "aes";
    apply(m, 0x3FFF);
    EXPECT_EQ(c.mode, wl0().authMode);
    EXPECT_EQ(c.mfpAfter, wl0().mfp);
    EXPECT_EQ("extender-own-sae", wl0().saePassword);
    EXPECT_EQ(before.wifi[1], fakecms::model().wifi[1]);
    EXPECT_EQ(before.moreRadios, fakecms::model().moreRadios);
    expectSaved();
  }
}

// Only the slots the mask lets through are checked: a bad value elsewhere is
// not applied anyway.
TEST_F(ApplyTest, BadValuesOutsideTheMaskDoNotStopTheRest) {
  Members m = gatewaySnapshot();
  m["wlSsid"] = "Net\nwork";
  m["wlKey2"] = "abc";
  // 0x80 lets only wlWpaPsk through, so the control character in the SSID and the three-character
  // key are never judged.
  apply(m, 0x80);
  Model want = before;
  want.wifi[0].wpaPsk = std::string("gw-secret-psk-42");
  EXPECT_EQ(fakecms::model(), want);
  expectSaved();
}

// A snapshot that changes nothing, once flash holds it, is neither stored
// nor saved again; a real change is saved exactly once.
TEST_F(ApplyTest, UnchangedConfigurationIsNotStoredOrSavedAgain) {
  apply(gatewaySnapshot(), 0x3FFF);
  expectSaved();
  EXPECT_EQ(fakecms::countOf(Kind::Save), 1);
  // Recorded after the first apply, so the twenty repeats must add neither a store nor a save.
  const int sets = fakecms::countOf(Kind::Set);
  for (int i = 0; i < 20; ++i) apply(gatewaySnapshot(), 0x3FFF);
  EXPECT_EQ(fakecms::countOf(Kind::Save), 1);
  EXPECT_EQ(fakecms::countOf(Kind::Set), sets);
  expectSaved();

  Members changed = gatewaySnapshot();
  changed["wlSsid"] = "ChangedNet";
  apply(changed, 0x3FFF);
  // The second of the two identical calls must add nothing, which leaves the count at 2 and not 3.
  apply(changed, 0x3FFF);
  EXPECT_EQ(fakecms::countOf(Kind::Save), 2);
  EXPECT_EQ(fakecms::model().wifi[0].ssid, std::string("ChangedNet"));
  expectSaved();

  // A change made behind the program's back in a field it syncs is put right
  // and saved.
  fakecms::model().wifi[0].hide = 0;
  // The text is the same as last time, so comparing it only with the previously received text
  // would miss the altered field. The comparison has to involve the device's current values.
  apply(changed, 0x3FFF);
  EXPECT_EQ(fakecms::countOf(Kind::Save), 3);
  EXPECT_EQ(fakecms::model().wifi[0].hide, 1);
}

// After the failed save the working model already holds the new values, so a comparison with the
// model alone would find nothing to do. The second apply must still save, because flash never
// received them.
TEST_F(ApplyTest, AfterAFailedSaveTheSameConfigurationIsSavedAgain) {
  fakecms::failNth(Kind::Save, 1, CMS_RET_INTERNAL_ERROR);
  apply(gatewaySnapshot(), 0x3FFF);
  expectNotSaved();
  apply(gatewaySnapshot(), 0x3FFF);
  expectSaved();
}

}  // namespace
