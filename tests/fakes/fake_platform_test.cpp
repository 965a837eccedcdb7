// The fake must behave like a platform: copies out, set replaces, walks in
// order, injected failures leave the model alone.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_platform.h"

namespace {

// Each test starts from the typical device rather than an empty model, so expected values such as
// "HomeNet" or a radio setting of 1 come from defaultDevice().
class FakePlatform : public ::testing::Test {
 protected:
  // reset() has to come first, since it empties the model and would wipe a device set up before
  // it. It also hands anything still unbalanced to the balance hook.
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
  }
};

// Walks to the first interface, edits the delivered copy, stores it and saves it. The model must
// keep the old SSID until cmsObj_set, and the object and text balance must be back at zero at the
// end.
TEST_F(FakePlatform, DeliveredObjectIsACopyAndSetReplacesTheInstance) {
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("t", CMS_LOCK_TIMEOUT_MS));
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  ASSERT_EQ(0, cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj));
  auto *w = static_cast<cms_wifi_intf_obj *>(obj);
  // The object owns its texts, so the old one is freed before its pointer is overwritten;
  // otherwise liveTexts() would end at 1. The replacement comes from the platform allocator
  // because cmsObj_free releases it with the object.
  cmsMem_free(w->ssid);
  w->ssid = cmsMem_strdupFlags("Changed", mdmLibCtx.allocFlags);
  EXPECT_EQ("HomeNet", fakecms::model().wifi[0].ssid);  // not yet stored
  ASSERT_EQ(0, cmsObj_set(obj, &path));
  cmsObj_free(&obj);
  EXPECT_EQ(nullptr, obj);
  ASSERT_EQ(0, cmsMgm_saveConfigToFlash());
  cmsLck_releaseLockTraced("t");

  EXPECT_EQ("Changed", fakecms::model().wifi[0].ssid);
  ASSERT_TRUE(fakecms::flash());
  EXPECT_EQ(fakecms::model(), *fakecms::flash());
  EXPECT_EQ(0, fakecms::stats().liveObjects());
  EXPECT_EQ(0, fakecms::stats().liveTexts());
  EXPECT_EQ(0, fakecms::stats().unlockedAccess);
}

// The second interface has keys of its own, so a walk that ran past the first interface's subtree
// would show up as "x1" and "x2" in the result.
TEST_F(FakePlatform, SubtreeWalkDeliversTheKeysOfOneInterfaceInOrder) {
  fakecms::WifiIntf second;
  second.name = std::string("wl1");
  second.keys1 = {std::string("x1"), std::string("x2")};
  fakecms::model().wifi[0].keys1 = {std::string("k0"), std::string("k1"), std::string("k2")};
  fakecms::model().wifi.push_back(second);

  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("t", CMS_LOCK_TIMEOUT_MS));
  cms_instance_path intf = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  // This call fills intf with the first interface's path, which then bounds the key walk below.
  ASSERT_EQ(0, cmsObj_getNext(CMS_OID_WIFI_INTF, &intf, &obj));
  cmsObj_free(&obj);
  std::vector<std::string> seen;
  // A zero path starts the walk at the first key. Each call moves kp on, and the loop ends at the
  // first non-zero status.
  cms_instance_path kp = CMS_INSTANCE_PATH_ZERO;
  while (cmsObj_getNextInSubTree(CMS_OID_WEP_KEY_SET1, &intf, &kp, &obj) == 0) {
    seen.push_back(static_cast<cms_wep_key_obj *>(obj)->key);
    cmsObj_free(&obj);
  }
  cmsLck_releaseLockTraced("t");
  EXPECT_EQ((std::vector<std::string>{"k0", "k1", "k2"}), seen);
  EXPECT_EQ(0, fakecms::stats().liveObjects());
}

// Failures are counted per kind of call: the first set and the first save fail, while the first
// acquire succeeds and only the second times out.
TEST_F(FakePlatform, InjectedFailuresChangeNothing) {
  fakecms::failNth(fakecms::Kind::Set, 1, CMS_RET_INTERNAL_ERROR);
  fakecms::failNth(fakecms::Kind::Save, 1, CMS_RET_INTERNAL_ERROR);
  fakecms::failNth(fakecms::Kind::LockAcquire, 2, CMS_RET_TIMED_OUT);
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("t", 5000));
  cms_instance_path path = {2, {1, 1, 0, 0, 0, 0}};
  void *obj = nullptr;
  ASSERT_EQ(0, cmsObj_get(CMS_OID_RADIO, &path, 0, &obj));
  static_cast<cms_radio_obj *>(obj)->radioSetting = 0;
  EXPECT_EQ(CMS_RET_INTERNAL_ERROR, cmsObj_set(obj, &path));
  // A failed set leaves the object with the caller, so it still has to be freed.
  cmsObj_free(&obj);
  EXPECT_EQ(CMS_RET_INTERNAL_ERROR, cmsMgm_saveConfigToFlash());
  cmsLck_releaseLockTraced("t");
  EXPECT_EQ(CMS_RET_TIMED_OUT, cmsLck_acquireLockWithTimeoutTraced("t", 5000));
  EXPECT_FALSE(fakecms::lockHeld());
  // The copy was changed to 0, so a 1 here shows that the refused set did not reach the model.
  EXPECT_EQ(1, *fakecms::model().radioSetting);
  EXPECT_FALSE(fakecms::flash());
}

TEST_F(FakePlatform, SecuredSyncSettingsAsTheModelHoldsThem) {
  // One case: the settings put into the fake, the status to inject (0 for none) and the exact
  // struct expected back.
  struct Row {
    int32_t mode;
    std::vector<uint8_t> key;  // empty: none
    int injected;
    cms_sync_secure want;
  };
  cms_sync_secure keyed = {CMS_SYNC_MODE_STRICT, 1, {0}};
  // Gives every key byte a different value, starting 0xA0, 0xA1, 0xA2, so a shifted or shortened
  // copy cannot pass.
  for (uint8_t i = 0; i < CMS_SYNC_KEY_LEN; ++i) keyed.key[i] = uint8_t(0xA0 + i);
  const std::vector<uint8_t> bytes(keyed.key, keyed.key + CMS_SYNC_KEY_LEN);
  // The 31-byte key is one short, so it comes back as no key while the mode is kept. The injected
  // failure expects an all-zero result even though a mode and a key were set.
  const Row rows[] = {
      {CMS_SYNC_MODE_OFF, {}, 0, {CMS_SYNC_MODE_OFF, 0, {0}}},
      {CMS_SYNC_MODE_STRICT, bytes, 0, keyed},
      {CMS_SYNC_MODE_MIXED, std::vector<uint8_t>(31, 1), 0, {CMS_SYNC_MODE_MIXED, 0, {0}}},
      {CMS_SYNC_MODE_STRICT, bytes, CMS_RET_INTERNAL_ERROR, {0, 0, {0}}},
      {7, {}, 0, {7, 0, {0}}},  // a platform's mode outside the known ones, handed over
  };
  for (const Row &r : rows) {
    // Resetting for each row restarts the call counts, so failNth(..., 1, ...) hits this row's
    // call and countOf() gives 1.
    fakecms::reset();
    fakecms::setSyncMode(r.mode);
    fakecms::setSyncKey(r.key);
    if (r.injected) fakecms::failNth(fakecms::Kind::GetSyncSecConfig, 1, r.injected);
    cms_sync_secure got;
    // The non-zero fill exposes any byte the call leaves unwritten, on failure too, because memcmp
    // below covers the whole struct.
    std::memset(&got, 0x55, sizeof got);
    ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("t", CMS_LOCK_TIMEOUT_MS));
    EXPECT_EQ(r.injected, getWlL2SynSecConfig(&got));
    cmsLck_releaseLockTraced("t");
    EXPECT_EQ(0, std::memcmp(&got, &r.want, sizeof got)) << r.mode;
    EXPECT_EQ(1, fakecms::countOf(fakecms::Kind::GetSyncSecConfig));
    EXPECT_EQ(0, fakecms::stats().unlockedAccess);
  }
}

// A NULL text asked for is delivered as NULL, in that object only; the model
// keeps its text.
TEST_F(FakePlatform, NullTextsAreDeliveredWhereAsked) {
  fakecms::model().wifi.push_back(fakecms::typicalInterface());
  fakecms::model().wifi[1].name = "wl1";
  fakecms::deliverNullText("wifi[1].ssid");
  fakecms::deliverNullText("wifi[0].keys1[0]");
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("t", CMS_LOCK_TIMEOUT_MS));
  std::vector<std::string> ssids, keys;
  cms_instance_path p = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  while (cmsObj_getNext(CMS_OID_WIFI_INTF, &p, &obj) == 0) {
    const char *s = static_cast<cms_wifi_intf_obj *>(obj)->ssid;
    // Building a std::string from a null pointer is undefined, so a visible marker stands in. The
    // text is copied here, before cmsObj_free releases it.
    ssids.push_back(s ? s : "NULL");
    cmsObj_free(&obj);
  }
  p = CMS_INSTANCE_PATH_ZERO;
  // Unlike the subtree walk, this one crosses interfaces: four keys of the first, then four of the
  // second. Only the first "abcde" turns into "NULL"; the fifth entry keeps its text.
  while (cmsObj_getNext(CMS_OID_WEP_KEY_SET1, &p, &obj) == 0) {
    const char *k = static_cast<cms_wep_key_obj *>(obj)->key;
    keys.push_back(k ? k : "NULL");
    cmsObj_free(&obj);
  }
  cmsLck_releaseLockTraced("t");
  EXPECT_EQ((std::vector<std::string>{"HomeNet", "NULL"}), ssids);
  EXPECT_EQ((std::vector<std::string>{"NULL", "", "", "", "abcde", "", "", ""}), keys);
  EXPECT_EQ("HomeNet", fakecms::model().wifi[1].ssid);
}

// With the threshold at error, the debug line is dropped and one line remains. Capture-all then
// lets a debug line through although the threshold has not changed.
TEST_F(FakePlatform, LogHonoursTheThreshold) {
  cmsLog_setLevel(CMS_LOG_ERROR);
  log_log(CMS_LOG_DEBUG, "f", 1, "hidden %d", 1);
  log_log(CMS_LOG_ERROR, "f", 2, "shown %d", 2);
  ASSERT_EQ(1u, fakecms::logLines().size());
  EXPECT_EQ("shown 2", fakecms::logLines()[0].message);
  fakecms::captureAllLevels(true);
  log_log(CMS_LOG_DEBUG, "f", 3, "now %s", "too");
  EXPECT_TRUE(fakecms::logged("now too"));
}

// The balance check that every unit test ends with: each misuse is named.
struct Misuse {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*run)();
  const char *reported;
};

TEST_F(FakePlatform, BalanceReportNamesEveryMisuse) {
  const Misuse cases[] = {
      {"object kept",
       [] {
         cmsLck_acquireLockWithTimeoutTraced("t", CMS_LOCK_TIMEOUT_MS);
         cms_instance_path p = CMS_INSTANCE_PATH_ZERO;
         void *obj = nullptr;
         cmsObj_getNext(CMS_OID_WIFI_INTF, &p, &obj);
         // Releasing the lock keeps it out of the report, which is compared as a whole string. The
         // kept interface counts once as an object and again through its seven texts.
         cmsLck_releaseLockTraced("t");
       },
       "1 object(s) delivered and not freed (oid 55); 7 text(s) allocated and not freed"},
      {"text kept", [] { cmsMem_strdupFlags("x", 0); }, "1 text(s) allocated and not freed"},
      {"object freed twice",
       [] {
         cmsLck_acquireLockWithTimeoutTraced("t", CMS_LOCK_TIMEOUT_MS);
         cms_instance_path p = {2, {1, 1, 0, 0, 0, 0}};
         void *obj = nullptr;
         cmsObj_get(CMS_OID_RADIO, &p, 0, &obj);
         // cmsObj_free sets the caller's pointer to null, so a second pointer is needed to free
         // the same object again.
         void *copy = obj;
         cmsObj_free(&obj);
         cmsObj_free(&copy);
         cmsLck_releaseLockTraced("t");
       },
       "1 free(s) of an object never delivered or already freed"},
      {"text never allocated",
       [] {
         static char text[] = "x";
         cmsMem_free(text);
       },
       "1 free(s) of a text never allocated or already freed"},
      {"lock kept", [] { cmsLck_acquireLockWithTimeoutTraced("keeper", 5000); },
       "lock still held by \"keeper\""},
      {"lock taken twice",
       [] {
         cmsLck_acquireLockWithTimeoutTraced("t", 5000);
         // The second acquire is refused rather than nested, so the single release below leaves
         // the lock free and only the double acquire is reported.
         cmsLck_acquireLockWithTimeoutTraced("t", 5000);
         cmsLck_releaseLockTraced("t");
       },
       "1 acquire(s) of the lock while held"},
      {"lock released while free", [] { cmsLck_releaseLockTraced("t"); },
       "1 release(s) of the lock while free"},
      {"save without the lock", [] { cmsMgm_saveConfigToFlash(); },
       "1 data-model call(s) without the lock"},
  };
  EXPECT_EQ("", fakecms::balanceReport());
  for (const Misuse &c : cases) {
    SCOPED_TRACE(c.name);
    // discard() skips the balance hook, which would otherwise fail this test for the misuse the
    // previous case caused on purpose. It also empties the model, hence the fresh device.
    fakecms::discard();
    fakecms::model() = fakecms::defaultDevice();
    c.run();
    EXPECT_EQ(c.reported, fakecms::balanceReport());
  }
  // Clears the last case's misuse before the next reset() can report it.
  fakecms::discard();
}

TEST_F(FakePlatform, ResetHandsWhatWasLeftToTheHookThenStartsClean) {
  // Static so that the captureless lambda can write to it; a capturing one would not convert to
  // BalanceHook.
  static std::string seen;
  fakecms::BalanceHook unitTestHook =
      fakecms::setBalanceHook([](const std::string &report) { seen = report; });
  cmsMem_strdupFlags("left", 0);
  fakecms::reset();
  fakecms::reset();  // balanced now: the hook is not called again
  EXPECT_EQ("1 text(s) allocated and not freed", seen);
  EXPECT_EQ("", fakecms::balanceReport());
  EXPECT_NE(nullptr, unitTestHook);  // balance_check.cpp installed one
  // Puts the unit tests' own hook back, or later tests would lose their balance check. The checks
  // above are EXPECTs, so a failing one does not skip this line.
  fakecms::setBalanceHook(unitTestHook);
}

}  // namespace
