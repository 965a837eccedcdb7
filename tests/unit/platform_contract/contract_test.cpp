// The platform contract: walk, get, set and free as the programs rely on
// them, one table of cases run against the fake platform and against the
// local platform alike (one test program per platform, same cases).
//
// What the contract says, decided once for both:
//   - objects are delivered as copies; set stores into the working model;
//     cmsObj_free releases a copy and clears the caller's pointer;
//   - walks deliver the instances in model order, advance the path, and end
//     with CMS_RET_NO_MORE_INSTANCES, the path as it was, no object;
//   - a path or parent deeper than CMS_INSTANCE_DEPTH_MAX, a missing path,
//     parent or object pointer: CMS_RET_INVALID_ARGUMENTS, nothing delivered;
//   - a path that names no instance: CMS_RET_OBJECT_NOT_FOUND;
//   - a data-model call without the lock is refused (non-zero), nothing
//     delivered or stored;
//   - a text stored as NULL: a Wi-Fi interface or key text reads back as the
//     empty text (the model keeps no absent Wi-Fi texts); the powerline MAC
//     reads back absent (NULL). A delivered text may be NULL only there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config_platform.h"
#include "contract.h"

namespace {

using cmslocal::Model;

// An interface as the cases need it: a name, an SSID and the keys of both sets.
cmslocal::WifiIntf intf(const char *name, const char *ssid, std::vector<std::string> keys1,
                        std::vector<std::string> keys0) {
  // Fields not set here keep WifiIntf's own defaults, and later cases count on that: they expect
  // hide to read back as 0 from an interface built this way.
  cmslocal::WifiIntf w;
  w.name = name;
  w.ssid = ssid;
  w.keys1 = std::move(keys1);
  w.keys0 = std::move(keys0);
  return w;
}

// Both the place where each walk begins and, used as a parent, the root of the whole tree. As a
// get path it names no instance.
const cms_instance_path kZero = CMS_INSTANCE_PATH_ZERO;
// The first radio, the same value path({1, 1}) gives: depth 2, with the unused numbers zero.
const cms_instance_path kRadioPath = {2, {1, 1, 0, 0, 0, 0}};

// Appends each number and counts depth as it goes, so path({1, 1, 2}) gives depth 3 and inst {1,
// 1, 2, 0, 0, 0}. The zeroed start matters because samePath compares the unused tail too. The list
// must be no longer than inst.
cms_instance_path path(std::initializer_list<uint32_t> nums) {
  cms_instance_path p{};
  for (uint32_t n : nums) p.inst[p.depth++] = n;
  return p;
}

// Compares all of inst, not just the first depth numbers. A platform must therefore leave the
// numbers past depth at zero: {1, 1} with a leftover 2 in third place does not equal path({1, 1}).
bool samePath(const cms_instance_path &a, const cms_instance_path &b) {
  return a.depth == b.depth && std::memcmp(a.inst, b.inst, sizeof a.inst) == 0;
}

// Three interfaces with keys in both sets, two powerline interfaces.
Model threeInterfaces() {
  // The tables below spell out these names, keys and positions, so a change here means changing
  // their expected texts and paths as well. The interfaces have different numbers of keys, and wl1
  // has none in set 1, so a walk that mixes up sets or interfaces gives a wrong list.
  Model d;
  d.radioSetting = 1;
  d.wifi = {intf("guest", "g-net", {"g1a", "g1b"}, {"g0a"}),
            intf("wl0", "home", {"k1a", "k1b", "k1c"}, {"k0a", "k0b"}),
            intf("wl1", "other", {}, {"x0a"})};
  d.plc = {cmslocal::PlcIntf{std::string("02:00:00:00:00:01")},
           cmslocal::PlcIntf{std::string("02:00:00:00:00:02")}};
  d.syncEnable = 1;
  d.syncMask = 0x1FF;
  return d;
}

// Gives each case a started platform with threeInterfaces() loaded and the lock held. A case that
// needs another model calls unlock(), loads it, takes the lock again and sets held, so that
// TearDown knows what is left to release.
class PlatformContract : public ::testing::Test {
 protected:
  void SetUp() override {
    contract::platformStart();
    // Loading comes before the lock is taken, since platformLoad() takes and releases the lock
    // itself.
    contract::platformLoad(threeInterfaces());
    ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("contract", CMS_LOCK_TIMEOUT_MS));
    // Reached only once the lock was obtained. If the assertion above fails, the case body is
    // skipped but TearDown still runs, and held being false keeps it from releasing a lock it
    // never got.
    held = true;
  }
  void TearDown() override {
    // The lock is given back while the platform is still up; platformStop() then takes down what
    // the lock belongs to.
    unlock();
    contract::platformStop();
  }
  // May be called at any time and more than once: a case can drop the lock midway, and the call
  // from TearDown then does nothing.
  void unlock() {
    if (held) cmsLck_releaseLockTraced("contract");
    held = false;
  }
  // Every instance of a walk: its path and the text that names it.
  struct Seen {
    cms_instance_path path;
    std::string text;
  };
  // Tells the object's type from its first field, the 32-bit object id, and only then casts to the
  // matching struct. The text comes back as a std::string, so it outlives the object. An object of
  // a type not listed, such as a radio, gives "(null)".
  static std::string textOf(void *obj) {
    const char *t = nullptr;
    switch (*static_cast<uint32_t *>(obj)) {
      case CMS_OID_WIFI_INTF:
        t = static_cast<cms_wifi_intf_obj *>(obj)->name;
        break;
      case CMS_OID_WEP_KEY_SET1:
      case CMS_OID_WEP_KEY_SET0:
        t = static_cast<cms_wep_key_obj *>(obj)->key;
        break;
      case CMS_OID_PLC_INTF:
        t = static_cast<cms_plc_intf_obj *>(obj)->macAddress;
        break;
      default:
        break;
    }
    // An absent text becomes "(null)" and so stays distinct from an empty one when compared with
    // the expected texts.
    return t ? t : "(null)";
  }
  // Collects a whole walk from the zero path, over the full model without a parent or below the
  // given one, and checks on the way how a walk must end. The lock must be held. Every delivered
  // object is freed here, so callers get plain values only.
  static std::vector<Seen> walk(uint32_t oid, const cms_instance_path *parent = nullptr) {
    std::vector<Seen> out;
    cms_instance_path p = kZero;
    void *obj = nullptr;
    for (;;) {
      // Kept because the call advances p in place; at the end of the walk this is the last
      // delivered path, or the zero path if nothing was delivered.
      cms_instance_path before = p;
      int r =
          parent ? cmsObj_getNextInSubTree(oid, parent, &p, &obj) : cmsObj_getNext(oid, &p, &obj);
      // Any non-zero status ends the loop, so a platform that keeps failing cannot hang the test;
      // a status other than the end of the walk is reported as a failure.
      if (r != 0) {
        EXPECT_EQ(CMS_RET_NO_MORE_INSTANCES, r);
        EXPECT_EQ(nullptr, obj);
        EXPECT_TRUE(samePath(before, p)) << "the end of a walk leaves the path as it was";
        break;
      }
      // Path and text are both copied before the object is freed on the next line.
      out.push_back({p, textOf(obj)});
      cmsObj_free(&obj);
      EXPECT_EQ(nullptr, obj);
    }
    return out;
  }
  // The caller owns the returned copy and must free it with cmsObj_free. A failed get is recorded
  // but does not stop the case, so check the result for null before using it.
  static void *getWifi(const cms_instance_path &p) {
    void *obj = nullptr;
    EXPECT_EQ(0, cmsObj_get(CMS_OID_WIFI_INTF, &p, 0, &obj));
    return obj;
  }
  // Whether this fixture holds the lock now. A case that takes the lock again must set it, or
  // TearDown would leave the lock taken.
  bool held = false;
};

TEST_F(PlatformContract, WalksDeliverEveryInstanceInModelOrderWithItsPath) {
  struct WalkCase {
    const char *name;
    uint32_t oid;
    std::vector<cms_instance_path> parents;  // none: cmsObj_getNext
    std::vector<std::string> texts;
    std::vector<cms_instance_path> paths;
  };
  // A key's path is its interface's path plus the key's number in its set, so {1, 1, 2, 3} is the
  // third key of wl0, "k1c". Both sets use the same paths and only the object id tells them apart:
  // {1, 1, 2, 1} is "k1a" in set 1 and "k0a" in set 0.
  const WalkCase cases[] = {
      {"interfaces",
       CMS_OID_WIFI_INTF,
       {},
       {"guest", "wl0", "wl1"},
       {path({1, 1, 1}), path({1, 1, 2}), path({1, 1, 3})}},
      {"set-1 keys below wl0",
       CMS_OID_WEP_KEY_SET1,
       {path({1, 1, 2})},
       {"k1a", "k1b", "k1c"},
       {path({1, 1, 2, 1}), path({1, 1, 2, 2}), path({1, 1, 2, 3})}},
      {"set-0 keys below wl0",
       CMS_OID_WEP_KEY_SET0,
       {path({1, 1, 2})},
       {"k0a", "k0b"},
       {path({1, 1, 2, 1}), path({1, 1, 2, 2})}},
      {"no set-1 keys below wl1", CMS_OID_WEP_KEY_SET1, {path({1, 1, 3})}, {}, {}},
      {"set-1 keys of every interface",
       CMS_OID_WEP_KEY_SET1,
       {},
       {"g1a", "g1b", "k1a", "k1b", "k1c"},
       {path({1, 1, 1, 1}), path({1, 1, 1, 2}), path({1, 1, 2, 1}), path({1, 1, 2, 2}),
        path({1, 1, 2, 3})}},
      {"everything below the root",
       CMS_OID_WEP_KEY_SET0,
       {kZero},
       {"g0a", "k0a", "k0b", "x0a"},
       {path({1, 1, 1, 1}), path({1, 1, 2, 1}), path({1, 1, 2, 2}), path({1, 1, 3, 1})}},
      {"powerline interfaces",
       CMS_OID_PLC_INTF,
       {},
       {"02:00:00:00:00:01", "02:00:00:00:00:02"},
       {path({1, 1}), path({1, 2})}},
      {"an object id the model lacks", 4242, {}, {}, {}},
  };
  for (const WalkCase &c : cases) {
    SCOPED_TRACE(c.name);
    // An empty parents list selects cmsObj_getNext. The zero path as a parent is a different case:
    // it goes through cmsObj_getNextInSubTree and must still reach every interface.
    auto seen = walk(c.oid, c.parents.empty() ? nullptr : &c.parents[0]);
    // Fatal, because the loop below indexes by seen.size(). Only texts is checked for length, so
    // each row must list as many paths as texts.
    ASSERT_EQ(c.texts.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(c.texts[i], seen[i].text) << i;
      EXPECT_TRUE(samePath(c.paths[i], seen[i].path)) << i;
    }
  }
}

TEST_F(PlatformContract, AWalkGoesOnAfterTheInstanceItsPathNames) {
  // This path was written by hand, not left by an earlier call, so the platform has to find its
  // place from the path alone and not from a remembered position.
  cms_instance_path p = path({1, 1, 2});  // wl0: the next is wl1
  void *obj = nullptr;
  ASSERT_EQ(0, cmsObj_getNext(CMS_OID_WIFI_INTF, &p, &obj));
  EXPECT_EQ("wl1", textOf(obj));
  cmsObj_free(&obj);
}

TEST_F(PlatformContract, GetDeliversTheInstanceAtItsPathOrNothing) {
  struct GetCase {
    const char *name;
    uint32_t oid;
    cms_instance_path at;
    int status;
    std::string text;  // of the delivered object; "" for the radio
  };
  const GetCase cases[] = {
      {"radio", CMS_OID_RADIO, kRadioPath, 0, ""},
      {"radio one level deeper", CMS_OID_RADIO, path({1, 1, 1}), CMS_RET_OBJECT_NOT_FOUND, ""},
      {"second interface", CMS_OID_WIFI_INTF, path({1, 1, 2}), 0, "wl0"},
      {"fourth interface", CMS_OID_WIFI_INTF, path({1, 1, 4}), CMS_RET_OBJECT_NOT_FOUND, ""},
      {"a key by its path", CMS_OID_WEP_KEY_SET1, path({1, 1, 2, 3}), 0, "k1c"},
      {"a key at an interface path", CMS_OID_WEP_KEY_SET1, path({1, 1, 2}),
       CMS_RET_OBJECT_NOT_FOUND, ""},
      {"the zero path", CMS_OID_WIFI_INTF, kZero, CMS_RET_OBJECT_NOT_FOUND, ""},
  };
  for (const GetCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a failed get really writes null and does not merely leave
    // the pointer alone.
    void *obj = reinterpret_cast<void *>(0x1);  // overwritten either way
    EXPECT_EQ(c.status, cmsObj_get(c.oid, &c.at, 0, &obj));
    if (c.status != 0) {
      EXPECT_EQ(nullptr, obj);
      continue;
    }
    ASSERT_NE(nullptr, obj);
    // Every delivered object starts with its own object id; textOf() relies on this to choose its
    // cast.
    EXPECT_EQ(c.oid, *static_cast<uint32_t *>(obj));
    if (c.oid == CMS_OID_RADIO) {
      EXPECT_EQ(1, static_cast<cms_radio_obj *>(obj)->radioSetting);
    } else {
      EXPECT_EQ(c.text, textOf(obj));
    }
    cmsObj_free(&obj);
    EXPECT_EQ(nullptr, obj);
  }
}

TEST_F(PlatformContract, NoRadioObjectIsNotFound) {
  // platformLoad() takes the lock itself, so the fixture's hold has to end first. The same unlock,
  // load and lock again sequence returns in later cases.
  unlock();
  Model d = threeInterfaces();
  d.radioSetting.reset();
  contract::platformLoad(d);
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("contract", CMS_LOCK_TIMEOUT_MS));
  held = true;
  void *obj = nullptr;
  EXPECT_EQ(CMS_RET_OBJECT_NOT_FOUND, cmsObj_get(CMS_OID_RADIO, &kRadioPath, 0, &obj));
  EXPECT_EQ(nullptr, obj);
}

// Radios are walked in order at {1, r}, each with its band; a radio's
// setting is stored, its band is what it was built for and stays. An
// interface carries its radio, MFP and SAE password both ways.
TEST_F(PlatformContract, RadiosAndTheirInterfacesCarryBandsAndWpa3Settings) {
  unlock();
  Model d = threeInterfaces();
  // The first radio lives in radioSetting and radioBand, the others in moreRadios. The walk must
  // join them: moreRadios[0] is found at {1, 2} and moreRadios[1] at {1, 3}.
  d.radioBand = "2.4";
  d.moreRadios = {cmslocal::Radio{0, "5"}, cmslocal::Radio{1, "6"}};
  d.wifi[2].radio = 3;
  d.wifi[2].mfp = 2;
  d.wifi[2].authMode = "sae";
  d.wifi[2].saePassword = "sae-secret";
  d.wifi[2].wpa = "aes";
  contract::platformLoad(d);
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("contract", CMS_LOCK_TIMEOUT_MS));
  held = true;

  struct Seen {
    cms_instance_path at;
    int32_t setting;
    std::string band;
  };
  std::vector<Seen> seen;
  cms_instance_path at = kZero;
  void *obj = nullptr;
  // This loop stops at any non-zero status without checking which one; the count asserted below
  // catches a walk that breaks off early.
  while (cmsObj_getNext(CMS_OID_RADIO, &at, &obj) == 0) {
    auto *r = static_cast<cms_radio_obj *>(obj);
    seen.push_back({at, r->radioSetting, r->band ? r->band : "(null)"});
    cmsObj_free(&obj);
  }
  ASSERT_EQ(3u, seen.size());
  const char *bands[] = {"2.4", "5", "6"};
  const int32_t settings[] = {1, 0, 1};
  for (uint32_t r = 0; r < 3; ++r) {
    EXPECT_TRUE(samePath(path({1, r + 1}), seen[r].at)) << r;
    EXPECT_EQ(settings[r], seen[r].setting) << r;
    EXPECT_EQ(bands[r], seen[r].band) << r;
  }

  const cms_instance_path second = path({1, 2});
  ASSERT_EQ(0, cmsObj_get(CMS_OID_RADIO, &second, 0, &obj));
  auto *r = static_cast<cms_radio_obj *>(obj);
  r->radioSetting = 1;
  // The object owns its texts, so the old band is freed and the new one comes from the platform's
  // own allocator, ready for cmsObj_free to release.
  cmsMem_free(r->band);
  r->band = cmsMem_strdupFlags("6", mdmLibCtx.allocFlags);
  // The set succeeds although the band differs. Reading back shows the setting gone from 0 to 1
  // and the band still "5".
  EXPECT_EQ(0, cmsObj_set(obj, &second));
  cmsObj_free(&obj);
  ASSERT_EQ(0, cmsObj_get(CMS_OID_RADIO, &second, 0, &obj));
  EXPECT_EQ(1, static_cast<cms_radio_obj *>(obj)->radioSetting);
  EXPECT_STREQ("5", static_cast<cms_radio_obj *>(obj)->band);
  cmsObj_free(&obj);

  // An interface's path does not follow its radio: wl1 belongs to radio 3 yet sits at {1, 1, 3},
  // and it is read back from the same path after moving to radio 2.
  const cms_instance_path wl1 = path({1, 1, 3});
  void *w = getWifi(wl1);
  ASSERT_NE(nullptr, w);
  auto *o = static_cast<cms_wifi_intf_obj *>(w);
  EXPECT_EQ(3, o->radio);
  EXPECT_EQ(2, o->mfp);
  EXPECT_STREQ("sae-secret", o->saePassword);
  cmsMem_free(o->saePassword);
  o->saePassword = cmsMem_strdupFlags("sae-changed", mdmLibCtx.allocFlags);
  o->mfp = 1;
  o->radio = 2;
  EXPECT_EQ(0, cmsObj_set(w, &wl1));
  cmsObj_free(&w);
  w = getWifi(wl1);
  o = static_cast<cms_wifi_intf_obj *>(w);
  EXPECT_STREQ("sae-changed", o->saePassword);
  EXPECT_EQ(1, o->mfp);
  EXPECT_EQ(2, o->radio);
  cmsObj_free(&w);
  // The first radio is where it always was.
  void *first = nullptr;
  ASSERT_EQ(0, cmsObj_get(CMS_OID_RADIO, &kRadioPath, 0, &first));
  EXPECT_STREQ("2.4", static_cast<cms_radio_obj *>(first)->band);
  cmsObj_free(&first);
}

TEST_F(PlatformContract, ADeliveredObjectIsACopyUntilItIsSet) {
  const cms_instance_path wl0 = path({1, 1, 2});
  void *obj = getWifi(wl0);
  ASSERT_NE(nullptr, obj);
  auto *w = static_cast<cms_wifi_intf_obj *>(obj);
  cmsMem_free(w->ssid);
  w->ssid = cmsMem_strdupFlags("changed", mdmLibCtx.allocFlags);
  w->hide = 1;
  // A second get while the changed copy is still held: it has to show the model's values, not the
  // edits.
  void *again = getWifi(wl0);
  EXPECT_STREQ("home", static_cast<cms_wifi_intf_obj *>(again)->ssid);
  EXPECT_EQ(0, static_cast<cms_wifi_intf_obj *>(again)->hide);
  cmsObj_free(&again);

  EXPECT_EQ(0, cmsObj_set(obj, &wl0));
  // Freed before the model is read again, so the stored SSID must be the model's own and not a
  // pointer into this object.
  cmsObj_free(&obj);
  again = getWifi(wl0);
  EXPECT_STREQ("changed", static_cast<cms_wifi_intf_obj *>(again)->ssid);
  EXPECT_EQ(1, static_cast<cms_wifi_intf_obj *>(again)->hide);
  cmsObj_free(&again);
  // The neighbours are untouched.
  auto names = walk(CMS_OID_WIFI_INTF);
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ("guest", names[0].text);
  EXPECT_EQ("wl1", names[2].text);
}

TEST_F(PlatformContract, SetStoresAtThePathItIsGiven) {
  cms_instance_path k = path({1, 1, 2, 2});
  void *obj = nullptr;
  ASSERT_EQ(0, cmsObj_get(CMS_OID_WEP_KEY_SET1, &k, 0, &obj));
  auto *key = static_cast<cms_wep_key_obj *>(obj);
  cmsMem_free(key->key);
  key->key = cmsMem_strdupFlags("new-key", mdmLibCtx.allocFlags);
  // wl0 has three set-1 keys, so there is no ninth. A set does not create the instance it is aimed
  // at.
  cms_instance_path nowhere = path({1, 1, 2, 9});
  EXPECT_EQ(CMS_RET_OBJECT_NOT_FOUND, cmsObj_set(obj, &nowhere));
  cms_instance_path first = path({1, 1, 1, 1});  // another interface's key
  // The object was read from {1, 1, 2, 2} but is stored at {1, 1, 1, 1}. Only the path passed to
  // the set counts: "g1a" becomes "new-key", while wl0's second key stays "k1b".
  EXPECT_EQ(0, cmsObj_set(obj, &first));
  cmsObj_free(&obj);
  const cms_instance_path wl0 = path({1, 1, 2});
  const cms_instance_path guest = path({1, 1, 1});
  auto wl0Keys = walk(CMS_OID_WEP_KEY_SET1, &wl0);
  auto guestKeys = walk(CMS_OID_WEP_KEY_SET1, &guest);
  ASSERT_EQ(3u, wl0Keys.size());
  EXPECT_EQ("k1b", wl0Keys[1].text);
  ASSERT_EQ(2u, guestKeys.size());
  EXPECT_EQ("new-key", guestKeys[0].text);
}

TEST_F(PlatformContract, NullTextsStoredReadBackAsTheContractSays) {
  const cms_instance_path wl0 = path({1, 1, 2});
  void *obj = getWifi(wl0);
  ASSERT_NE(nullptr, obj);
  auto *w = static_cast<cms_wifi_intf_obj *>(obj);
  cmsMem_free(w->ssid);
  w->ssid = nullptr;
  cmsMem_free(w->wpaPsk);
  w->wpaPsk = nullptr;
  ASSERT_EQ(0, cmsObj_set(obj, &wl0));
  cmsObj_free(&obj);
  obj = getWifi(wl0);
  w = static_cast<cms_wifi_intf_obj *>(obj);
  ASSERT_NE(nullptr, w->ssid);
  EXPECT_STREQ("", w->ssid);
  ASSERT_NE(nullptr, w->wpaPsk);
  EXPECT_STREQ("", w->wpaPsk);
  cmsObj_free(&obj);

  cms_instance_path k = path({1, 1, 2, 1});
  ASSERT_EQ(0, cmsObj_get(CMS_OID_WEP_KEY_SET0, &k, 0, &obj));
  auto *key = static_cast<cms_wep_key_obj *>(obj);
  cmsMem_free(key->key);
  key->key = nullptr;
  ASSERT_EQ(0, cmsObj_set(obj, &k));
  cmsObj_free(&obj);
  ASSERT_EQ(0, cmsObj_get(CMS_OID_WEP_KEY_SET0, &k, 0, &obj));
  ASSERT_NE(nullptr, static_cast<cms_wep_key_obj *>(obj)->key);
  EXPECT_STREQ("", static_cast<cms_wep_key_obj *>(obj)->key);
  cmsObj_free(&obj);

  cms_instance_path plc = path({1, 2});
  ASSERT_EQ(0, cmsObj_get(CMS_OID_PLC_INTF, &plc, 0, &obj));
  auto *p = static_cast<cms_plc_intf_obj *>(obj);
  cmsMem_free(p->macAddress);
  // The one text here that must come back as NULL; the SSID, the passphrase and the key above come
  // back as empty texts.
  p->macAddress = nullptr;
  ASSERT_EQ(0, cmsObj_set(obj, &plc));
  cmsObj_free(&obj);
  ASSERT_EQ(0, cmsObj_get(CMS_OID_PLC_INTF, &plc, 0, &obj));
  EXPECT_EQ(nullptr, static_cast<cms_plc_intf_obj *>(obj)->macAddress);
  cmsObj_free(&obj);
}

TEST_F(PlatformContract, FreeClearsThePointerAndIgnoresNothing) {
  void *obj = nullptr;
  cmsObj_free(&obj);  // nothing to release
  // There is no result to compare here: returning without a crash is what is checked.
  cmsObj_free(nullptr);
  EXPECT_EQ(nullptr, obj);
  cmsMem_free(nullptr);
  EXPECT_EQ(nullptr, cmsMem_strdupFlags(nullptr, 0));
}

TEST_F(PlatformContract, SynchronisationSettingsComeFromTheModel) {
  // Both entries start at zero, so the 1 and 0x1FF expected below can only come from the model's
  // syncEnable and syncMask, in that order.
  int32_t cfg[2] = {0, 0};
  EXPECT_EQ(0, getWlL2SynConfig(cfg));
  EXPECT_EQ(1, cfg[0]);
  EXPECT_EQ(0x1FF, cfg[1]);
  EXPECT_EQ(CMS_RET_INVALID_ARGUMENTS, getWlL2SynConfig(nullptr));
}

TEST_F(PlatformContract, SecuredSyncSettingsComeFromTheModel) {
  std::vector<uint8_t> key(CMS_SYNC_KEY_LEN);
  std::string hex;
  for (size_t i = 0; i < key.size(); ++i) {
    // Counts down from 0xF0 so that neighbouring bytes differ and a swapped or shifted byte shows.
    // The text takes the high half of each byte first: 0xF0 adds "f0", then 0xEF adds "ef".
    key[i] = uint8_t(0xF0 - i);
    hex += "0123456789abcdef"[key[i] >> 4];
    hex += "0123456789abcdef"[key[i] & 15];
  }
  struct Row {
    const char *mode;
    bool key;
    int32_t wantMode;
  };
  // Mode and key are reported separately: "strict" appears with and without a key, and hasKey must
  // follow the key alone.
  const Row rows[] = {{"off", false, CMS_SYNC_MODE_OFF},
                      {"mixed", true, CMS_SYNC_MODE_MIXED},
                      {"strict", false, CMS_SYNC_MODE_STRICT},
                      {"strict", true, CMS_SYNC_MODE_STRICT}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mode);
    Model d = threeInterfaces();
    d.syncMode = r.mode;
    d.syncKey = r.key ? hex : "";
    unlock();
    contract::platformLoad(d);
    ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("contract", CMS_LOCK_TIMEOUT_MS));
    held = true;
    cms_sync_secure got;
    // Filled with a pattern so that a field the platform fails to write shows up as 0x55 bytes
    // instead of passing by luck.
    std::memset(&got, 0x55, sizeof got);
    ASSERT_EQ(0, getWlL2SynSecConfig(&got));
    EXPECT_EQ(r.wantMode, got.mode);
    EXPECT_EQ(r.key ? 1 : 0, got.hasKey);
    const std::vector<uint8_t> none(CMS_SYNC_KEY_LEN, 0);
    EXPECT_EQ(r.key ? key : none, std::vector<uint8_t>(got.key, got.key + CMS_SYNC_KEY_LEN));
  }
  EXPECT_EQ(CMS_RET_INVALID_ARGUMENTS, getWlL2SynSecConfig(nullptr));
}

// Arguments no platform can act on: refused, nothing delivered or stored.
TEST_F(PlatformContract, BadArgumentsAreRefused) {
  // One level too deep but otherwise filled with valid numbers, so the depth is the only thing to
  // refuse. The loop stops at CMS_INSTANCE_DEPTH_MAX to stay inside inst.
  cms_instance_path deep{};
  deep.depth = CMS_INSTANCE_DEPTH_MAX + 1;
  for (int i = 0; i < CMS_INSTANCE_DEPTH_MAX; ++i) deep.inst[i] = 1;
  // The setting 7 differs from the model's 1, so the read at the end of the case would reveal a
  // refused set that stored anyway.
  cms_radio_obj radio{CMS_OID_RADIO, 7, nullptr};
  struct BadCase {
    const char *name;
    std::function<int(void **)> call;
  };
  const BadCase cases[] = {
      {"get: path too deep", [&](void **o) { return cmsObj_get(CMS_OID_WIFI_INTF, &deep, 0, o); }},
      {"get: no path", [](void **o) { return cmsObj_get(CMS_OID_WIFI_INTF, nullptr, 0, o); }},
      {"get: no object pointer",
       [](void **) { return cmsObj_get(CMS_OID_RADIO, &kRadioPath, 0, nullptr); }},
      {"walk: path too deep",
       [&](void **o) {
         cms_instance_path p = deep;
         return cmsObj_getNext(CMS_OID_WIFI_INTF, &p, o);
       }},
      {"walk: no path", [](void **o) { return cmsObj_getNext(CMS_OID_WIFI_INTF, nullptr, o); }},
      {"subtree: parent too deep",
       [&](void **o) {
         cms_instance_path p = kZero;
         return cmsObj_getNextInSubTree(CMS_OID_WEP_KEY_SET1, &deep, &p, o);
       }},
      {"subtree: no parent",
       [](void **o) {
         cms_instance_path p = kZero;
         return cmsObj_getNextInSubTree(CMS_OID_WEP_KEY_SET1, nullptr, &p, o);
       }},
      {"set: path too deep", [&](void **) { return cmsObj_set(&radio, &deep); }},
      {"set: no object", [](void **) { return cmsObj_set(nullptr, &kRadioPath); }},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    void *obj = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(CMS_RET_INVALID_ARGUMENTS, c.call(&obj));
    // A refused call may leave the pointer untouched or clear it, and some rows never pass it on
    // at all. Any other value would mean that something was delivered.
    if (obj != reinterpret_cast<void *>(0x1)) {
      EXPECT_EQ(nullptr, obj);
    }
  }
  void *obj = nullptr;
  ASSERT_EQ(0, cmsObj_get(CMS_OID_RADIO, &kRadioPath, 0, &obj));
  EXPECT_EQ(1, static_cast<cms_radio_obj *>(obj)->radioSetting);  // the set stored nothing
  cmsObj_free(&obj);
}

TEST_F(PlatformContract, WithoutTheLockEveryDataModelCallIsRefused) {
  void *wl0 = getWifi(path({1, 1, 2}));  // delivered under the lock
  ASSERT_NE(nullptr, wl0);
  // The model has 0 here, so this edit would show at the end of the case if the refused set went
  // through.
  static_cast<cms_wifi_intf_obj *>(wl0)->hide = 1;
  unlock();
  const cms_instance_path wl0Path = path({1, 1, 2});
  struct Call {
    const char *name;
    std::function<int(void **)> call;
  };
  const Call calls[] = {
      {"get", [](void **o) { return cmsObj_get(CMS_OID_RADIO, &kRadioPath, 0, o); }},
      {"walk",
       [](void **o) {
         cms_instance_path p = kZero;
         return cmsObj_getNext(CMS_OID_WIFI_INTF, &p, o);
       }},
      {"subtree",
       [&](void **o) {
         cms_instance_path p = kZero;
         return cmsObj_getNextInSubTree(CMS_OID_WEP_KEY_SET1, &wl0Path, &p, o);
       }},
      {"set", [&](void **) { return cmsObj_set(wl0, &wl0Path); }},
      {"save", [](void **) { return cmsMgm_saveConfigToFlash(); }},
      {"sync settings",
       [](void **) {
         int32_t cfg[2] = {0, 0};
         return getWlL2SynConfig(cfg);
       }},
      {"secured sync settings",
       [](void **) {
         cms_sync_secure sec;
         return getWlL2SynSecConfig(&sec);
       }},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    void *obj = nullptr;
    // Only a non-zero status is required; which code a platform returns without the lock is left
    // open.
    EXPECT_NE(0, c.call(&obj));
    EXPECT_EQ(nullptr, obj);
  }
  cmsObj_free(&wl0);  // releasing a copy needs no lock
  // The lock is taken again because the check below is itself a data-model call, and held is set
  // so that TearDown releases it.
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("contract", CMS_LOCK_TIMEOUT_MS));
  held = true;
  void *again = getWifi(wl0Path);
  EXPECT_EQ(0, static_cast<cms_wifi_intf_obj *>(again)->hide);  // the refused set stored nothing
  cmsObj_free(&again);
}

}  // namespace
