// wifi_apply.cpp - applying a received configuration snapshot to this
// device's radio and its Wi-Fi interface, under the synchronisation mask, and
// saving the data model to flash.
//
// Two separate holds of the platform lock: one to read the mask, one around
// every store and the flash save.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>

#include "config_platform.h"
#include "json_item.h"
#include "secret_wipe.h"
#include "sync_log.h"
#include "wifi_config_record.h"
#include "wifi_objects.h"

// Mask of the slots to apply; read from the synchronisation settings at the
// start of every application. Bits 0 to 8 name one slot each, any of bits 9
// to 13 the WEP key block; a negative mask applies nothing.
int32_t L2SyncMask = 0;

namespace {

constexpr int32_t kBitRadio = 0x1;
constexpr int32_t kBitEnable = 0x2;
constexpr int32_t kBitSsid = 0x4;
constexpr int32_t kBitHide = 0x8;
constexpr int32_t kBitAuthMode = 0x10;
constexpr int32_t kBitAuth = 0x20;
constexpr int32_t kBitWep = 0x40;
constexpr int32_t kBitWpaPsk = 0x80;
constexpr int32_t kBitWpa = 0x100;
constexpr int32_t kBitsKeyBlock = 0x3E00;

// Slots present in the snapshot being applied, one bit per slot in record
// order (bit i = kWifiSlots[i]); the same numbering as the mask. A slot whose
// key the snapshot lacks leaves its data-model field as it is. Direct callers
// of setAllWifiConfig hand in a whole record: all fourteen present.
constexpr uint32_t kAllSlots = 0x3FFF;

constexpr int kSlotKeyIndex = 9;
constexpr int kSlotKey1 = 10;

// The flash copy holds what this program last applied: set by a successful
// save, cleared before any store. While it holds, an application that would
// change nothing stores nothing and saves nothing (a replayed answer must
// not wear the flash out). False at start: the first application saves.
bool g_flashHoldsApplied = false;

// One run over the objects: either storing (the real application) or only
// finding out whether anything would change.
struct ApplyRun {
  bool store;
  bool changed;
  uint32_t slotsPresent;  // the slots the snapshot carried (kAllSlots for a whole record)
};

bool present(const ApplyRun &run, int slot) {
  return (run.slotsPresent >> slot) & 1u;
}

void setInt(int32_t *field, int32_t value, ApplyRun &run) {
  if (*field != value) run.changed = true;
  *field = value;
}

// Bit of the mask is set and the snapshot carried the slot.
bool wanted(const ApplyRun &run, int32_t bit) {
  if (!(L2SyncMask & bit)) return false;
  int slot = __builtin_ctz(static_cast<uint32_t>(bit));
  return present(run, slot);
}

// Replaces a platform text field with a copy of value (an absent text
// counts as the empty one when comparing).
void replaceText(char **field, const char *value, ApplyRun &run) {
  if (cmsUtl_strcmp(*field, value) != 0) run.changed = true;
  if (!run.store) return;
  if (*field) cmsMem_free(*field);
  *field = cmsMem_strdupFlags(value, mdmLibCtx.allocFlags);
}

// Key texts of the record, numbered from 0 as the key objects are (0 to 3:
// the four slots lie one after the other).
static_assert(offsetof(WifiConfigRecord, wlKey2) == offsetof(WifiConfigRecord, wlKey1) + 32 &&
                  offsetof(WifiConfigRecord, wlKey3) == offsetof(WifiConfigRecord, wlKey1) + 64 &&
                  offsetof(WifiConfigRecord, wlKey4) == offsetof(WifiConfigRecord, wlKey1) + 96 &&
                  sizeof(WifiConfigRecord::wlKey1) == 32,
              "the key slots are one array");
const char *recordKey(const WifiConfigRecord &rec, int n) {
  return reinterpret_cast<const char *>(&rec) + offsetof(WifiConfigRecord, wlKey1) + 32 * n;
}

// The WEP key block: selector, key index of the chosen set and its key
// objects below the interface at intfPath. Key index k names wlKey1..3 for
// 1..3 and wlKey4 for any other value; a key of 5 or 13 characters selects
// key set 1, any other length key set 0.
void applyKeyBlock(cms_wifi_intf_obj *intf, const cms_instance_path &intfPath,
                   const WifiConfigRecord &rec, ApplyRun &run) {
  int32_t k = wifiSlotToInt(rec.wlKeyIndex);
  int named = (k >= 1 && k <= 3) ? k - 1 : 3;
  // Without the index or the key it names the key set cannot be chosen.
  if (!present(run, kSlotKeyIndex) || !present(run, kSlotKey1 + named)) return;

  size_t len = strlen(recordKey(rec, named));
  uint32_t keyOid;
  if (len == 5 || len == 13) {
    setInt(&intf->keySet, 1, run);
    setInt(&intf->keyIndex1, k, run);
    keyOid = CMS_OID_WEP_KEY_SET1;
  } else {
    setInt(&intf->keySet, 0, run);
    setInt(&intf->keyIndex0, k, run);
    keyOid = CMS_OID_WEP_KEY_SET0;
  }

  cms_instance_path keyPath = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  int n = 0;
  while (cmsObj_getNextInSubTree(keyOid, &intfPath, &keyPath, &obj) == 0) {
    auto *key = static_cast<cms_wep_key_obj *>(obj);
    if (n >= 4) {
      if (run.store) SYNC_LOG_AS(CMS_LOG_ERROR, "set_wlIntfCfg", "Not surport wlKey %d", n);
    } else if (present(run, kSlotKey1 + n)) {
      replaceText(&key->key, recordKey(rec, n), run);
    }
    if (run.store) cmsObj_set(key, &keyPath);  // status not used
    cmsObj_free(&obj);
    ++n;
  }
}

// The interface fields the slots 1 to 8 go to, in the order they are applied;
// slot i is applied under mask bit 1 << i. A text field takes the slot's text,
// a number field its decimal value.
struct IntfField {
  uint8_t slot;
  bool text;
  uint16_t offset;  // in cms_wifi_intf_obj
};
constexpr IntfField kIntfFields[] = {
    {1, false, offsetof(cms_wifi_intf_obj, enable)},
    {2, true, offsetof(cms_wifi_intf_obj, ssid)},
    {3, false, offsetof(cms_wifi_intf_obj, hide)},
    {4, true, offsetof(cms_wifi_intf_obj, authMode)},
    {5, false, offsetof(cms_wifi_intf_obj, auth)},
    {6, true, offsetof(cms_wifi_intf_obj, wep)},
    {7, true, offsetof(cms_wifi_intf_obj, wpaPsk)},
    {8, true, offsetof(cms_wifi_intf_obj, wpa)},
};
static_assert(kBitEnable == 1 << 1 && kBitSsid == 1 << 2 && kBitHide == 1 << 3 &&
                  kBitAuthMode == 1 << 4 && kBitAuth == 1 << 5 && kBitWep == 1 << 6 &&
                  kBitWpaPsk == 1 << 7 && kBitWpa == 1 << 8,
              "slot i under mask bit 1 << i");

int applyIntf(const char *ifname, const WifiConfigRecord *rec, ApplyRun &run) {
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  cms_wifi_intf_obj *intf = nullptr;
  while (cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj) == 0) {
    auto *cand = static_cast<cms_wifi_intf_obj *>(obj);
    if (cmsUtl_strcmp(cand->name, ifname) == 0) {
      intf = cand;
      break;
    }
    cmsObj_free(&obj);
  }
  if (!intf) return 0;

  for (const IntfField &f : kIntfFields) {
    if (!wanted(run, int32_t(1) << f.slot)) continue;
    const char *value = reinterpret_cast<const char *>(rec) + kWifiSlots[f.slot].offset;
    char *field = reinterpret_cast<char *>(intf) + f.offset;
    if (f.text) {
      replaceText(reinterpret_cast<char **>(field), value, run);
    } else {
      setInt(reinterpret_cast<int32_t *>(field), wifiSlotToInt(value), run);
    }
  }
  // A WPA3 mode from slots that carry no management-frame protection: at
  // least what the mode needs (required for sae, offered for the transition).
  if (wanted(run, kBitAuthMode)) {
    const int32_t need = cmsUtl_strcmp(intf->authMode, "sae") == 0        ? 2
                         : cmsUtl_strcmp(intf->authMode, "psk2 sae") == 0 ? 1
                                                                          : 0;
    if (intf->mfp < need) setInt(&intf->mfp, need, run);
  }
  if (L2SyncMask & kBitsKeyBlock) applyKeyBlock(intf, path, *rec, run);

  int ret = run.store ? cmsObj_set(intf, &path) : 0;
  cmsObj_free(&obj);
  return ret;
}

int applyRadio(const WifiConfigRecord *rec, ApplyRun &run) {
  cms_instance_path path;
  void *obj;
  int ret = SYNC_GET_RADIO(&path, &obj);
  if (ret != 0) return ret;
  auto *radio = static_cast<cms_radio_obj *>(obj);
  if (wanted(run, kBitRadio)) setInt(&radio->radioSetting, wifiSlotToInt(rec->wlRadio), run);
  ret = run.store ? cmsObj_set(radio, &path) : 0;
  cmsObj_free(&obj);
  if (ret != 0) SYNC_LOG_ERROR("ret=%d", ret);
  return ret;
}

// setAllWifiConfig for the slots present: a received snapshot may lack some.
int applyAll(const char *ifname, WifiConfigRecord *rec, uint32_t slotsPresent) {
  int ret = SYNC_LOCK();
  if (ret != 0) return ret;
  if (g_flashHoldsApplied) {
    // Nothing to change, and flash holds it already: no stores, no save.
    ApplyRun probe = {false, false, slotsPresent};
    const int probeRet = applyIntf(ifname, rec, probe) | applyRadio(rec, probe);
    if (probeRet == 0 && !probe.changed) {
      SYNC_UNLOCK();
      SYNC_LOG_DEBUG("configuration unchanged and saved already, nothing stored");
      return 0;
    }
  }
  g_flashHoldsApplied = false;
  ApplyRun intfRun = {true, false, slotsPresent};
  int intfRet = applyIntf(ifname, rec, intfRun);
  ApplyRun radioRun = {true, false, slotsPresent};
  int radioRet = applyRadio(rec, radioRun);
  ret = intfRet | radioRet;
  if (ret == 0) {
    ret = cmsMgm_saveConfigToFlash();
    if (ret != 0) SYNC_LOG_ERROR("saveConfigToFlash failed, ret=%d", ret);
    g_flashHoldsApplied = ret == 0;
  }
  SYNC_UNLOCK();
  return ret;
}

}  // namespace

// Direct callers hand in a whole record: all fourteen slots present.
int set_wlIntfCfg(const char *ifname, WifiConfigRecord *rec) {
  ApplyRun run = {true, false, kAllSlots};
  return applyIntf(ifname, rec, run);
}

int setWifiRadio(WifiConfigRecord *rec) {
  ApplyRun run = {true, false, kAllSlots};
  return applyRadio(rec, run);
}

void wifi_apply_reset() {
  g_flashHoldsApplied = false;
}

int setAllWifiConfig(const char *ifname, WifiConfigRecord *rec) {
  return applyAll(ifname, rec, kAllSlots);
}

void set_wlconf_paramter(const char *text) {
  WifiConfigRecord rec;
  memset(&rec, 0, sizeof rec);
  char value[JSON_VALUE_BUF];
  memset(value, 0, sizeof value);
  int32_t cfg[2] = {0, 0};

  if (SYNC_LOCK() != 0) return;
  getWlL2SynConfig(cfg);
  SYNC_UNLOCK();

  L2SyncMask = cfg[1];
  if (L2SyncMask < 0) return;

  // Only a snapshot is applied: any other text would overwrite this device's
  // settings with empty values and save them.
  cJSON *root = text ? cJSON_Parse(text) : nullptr;
  if (!root || !jsonIsObject(root)) {
    deleteJsonWiped(root);
    SYNC_LOG_ERROR("received configuration is not a JSON object, nothing applied");
    return;
  }

  uint32_t found = 0;
  uint32_t tooLong = 0;  // values that would be cut to fit their slot
  for (int i = 0; i < 14; ++i) {
    const WifiSlot &slot = kWifiSlots[i];
    if (!getValueFromCjsonObject(root, slot.key, value)) continue;
    // The slot is zero-filled: the value's first size-1 characters and its NUL.
    const size_t cap = size_t(slot.size) - 1;
    const size_t len = strnlen(value, cap + 1);
    memcpy(reinterpret_cast<char *>(&rec) + slot.offset, value, len > cap ? cap : len);
    found |= 1u << i;
    if (len > cap) tooLong |= 1u << i;
  }
  deleteJsonWiped(root);  // parsed once; the tree holds every secret
  explicit_bzero(value, sizeof value);

  // Every slot that would be applied must hold what a radio accepts: one bad
  // slot and nothing is applied, nothing saved. The value is never logged.
  const int bad = wifiRecordFirstBadSlot(rec, L2SyncMask, found, tooLong);
  if (bad >= 0) {
    explicit_bzero(&rec, sizeof rec);
    SYNC_LOG_ERROR("received %s is not a value the radio accepts, nothing applied",
                   kWifiSlots[bad].key);
    return;
  }

  // Nor one whose slots, each acceptable, together name what no access point
  // serves as meant: storing it would take the Wi-Fi down, or serve it open.
  const char *clash = wifiRecordBadCombination(rec, L2SyncMask, found);
  if (clash) {
    explicit_bzero(&rec, sizeof rec);
    SYNC_LOG_ERROR("received %s do not go together on an access point, nothing applied", clash);
    return;
  }

  int ret = applyAll("wl0", &rec, found);
  explicit_bzero(&rec, sizeof rec);
  if (ret != 0) SYNC_LOG_ERROR("setAllWifiConfig fail, ret = %d", ret);
}
