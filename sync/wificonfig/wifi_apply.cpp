// wifi_apply.cpp - applying a received configuration snapshot to this
// device's radio and its Wi-Fi interface, under the synchronisation mask, and
// saving the data model to flash.
//
// Two separate holds of the platform lock: one to read the mask, one around
// every store and the flash save.

#include <cjson/cJSON.h>

#include <cstring>

#include "config_platform.h"
#include "sync_log.h"
#include "wifi_objects.h"
#include "wifi_config_record.h"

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
uint32_t g_slotsPresent = kAllSlots;

constexpr int kSlotKeyIndex = 9;
constexpr int kSlotKey1 = 10;

bool present(int slot) { return (g_slotsPresent >> slot) & 1u; }

// Bit of the mask is set and the snapshot carried the slot.
bool wanted(int32_t bit) {
  if (!(L2SyncMask & bit)) return false;
  int slot = __builtin_ctz(static_cast<uint32_t>(bit));
  return present(slot);
}

// Replaces a platform text field with a copy of value.
void replaceText(char **field, const char *value) {
  if (*field) cmsMem_free(*field);
  *field = cmsMem_strdupFlags(value, mdmLibCtx.allocFlags);
}

bool isJsonObject(const char *text) {
  cJSON *root = cJSON_Parse(text);
  bool ok = root && cJSON_IsObject(root);
  cJSON_Delete(root);
  return ok;
}

// Key texts of the record, numbered from 0 as the key objects are.
const char *recordKey(const WifiConfigRecord &rec, int n) {
  switch (n) {
    case 0: return rec.wlKey1;
    case 1: return rec.wlKey2;
    case 2: return rec.wlKey3;
    default: return rec.wlKey4;
  }
}

// The WEP key block: selector, key index of the chosen set and its key
// objects below the interface at intfPath. Key index k names wlKey1..3 for
// 1..3 and wlKey4 for any other value; a key of 5 or 13 characters selects
// key set 1, any other length key set 0.
void applyKeyBlock(cms_wifi_intf_obj *intf, const cms_instance_path &intfPath,
                   const WifiConfigRecord &rec) {
  int32_t k = wifiSlotToInt(rec.wlKeyIndex);
  int named = (k >= 1 && k <= 3) ? k - 1 : 3;
  // Without the index or the key it names the key set cannot be chosen.
  if (!present(kSlotKeyIndex) || !present(kSlotKey1 + named)) return;

  size_t len = strlen(recordKey(rec, named));
  uint32_t keyOid;
  if (len == 5 || len == 13) {
    intf->keySet = 1;
    intf->keyIndex1 = k;
    keyOid = CMS_OID_WEP_KEY_SET1;
  } else {
    intf->keySet = 0;
    intf->keyIndex0 = k;
    keyOid = CMS_OID_WEP_KEY_SET0;
  }

  cms_instance_path keyPath = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  int n = 0;
  while (cmsObj_getNextInSubTree(keyOid, &intfPath, &keyPath, &obj) == 0) {
    auto *key = static_cast<cms_wep_key_obj *>(obj);
    if (n >= 4) {
      SYNC_LOG_AS(CMS_LOG_ERROR, "set_wlIntfCfg", "Not surport wlKey %d", n);
    } else if (present(kSlotKey1 + n)) {
      replaceText(&key->key, recordKey(rec, n));
    }
    cmsObj_set(key, &keyPath);   // status not used
    cmsObj_free(&obj);
    ++n;
  }
}

}  // namespace

int set_wlIntfCfg(const char *ifname, WifiConfigRecord *rec) {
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

  if (wanted(kBitEnable)) intf->enable = wifiSlotToInt(rec->wlEnbl);
  if (wanted(kBitSsid)) replaceText(&intf->ssid, rec->wlSsid);
  if (wanted(kBitHide)) intf->hide = wifiSlotToInt(rec->wlHide);
  if (wanted(kBitAuthMode)) replaceText(&intf->authMode, rec->wlAuthMode);
  if (wanted(kBitAuth)) intf->auth = wifiSlotToInt(rec->wlAuth);
  if (wanted(kBitWep)) replaceText(&intf->wep, rec->wlWep);
  if (wanted(kBitWpaPsk)) replaceText(&intf->wpaPsk, rec->wlWpaPsk);
  if (wanted(kBitWpa)) replaceText(&intf->wpa, rec->wlWpa);
  if (L2SyncMask & kBitsKeyBlock) applyKeyBlock(intf, path, *rec);

  int ret = cmsObj_set(intf, &path);
  cmsObj_free(&obj);
  return ret;
}

int setWifiRadio(WifiConfigRecord *rec) {
  cms_instance_path path;
  void *obj;
  int ret = SYNC_GET_RADIO(&path, &obj);
  if (ret != 0) return ret;
  auto *radio = static_cast<cms_radio_obj *>(obj);
  if (wanted(kBitRadio)) radio->radioSetting = wifiSlotToInt(rec->wlRadio);
  ret = cmsObj_set(radio, &path);
  cmsObj_free(&obj);
  if (ret != 0) SYNC_LOG_ERROR("ret=%d", ret);
  return ret;
}

int setAllWifiConfig(const char *ifname, WifiConfigRecord *rec) {
  int ret = SYNC_LOCK();
  if (ret != 0) return ret;
  int intfRet = set_wlIntfCfg(ifname, rec);
  int radioRet = setWifiRadio(rec);
  ret = intfRet | radioRet;
  if (ret == 0) {
    ret = cmsMgm_saveConfigToFlash();
    if (ret != 0) SYNC_LOG_ERROR("saveConfigToFlash failed, ret=%d", ret);
  }
  SYNC_UNLOCK();
  return ret;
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
  if (!text || !isJsonObject(text)) {
    SYNC_LOG_ERROR("received configuration is not a JSON object, nothing applied");
    return;
  }

  uint32_t found = 0;
  for (int i = 0; i < 14; ++i) {
    const WifiSlot &slot = kWifiSlots[i];
    if (!getValueFromCjsonString(text, slot.key, value)) continue;
    char *dst = reinterpret_cast<char *>(&rec) + slot.offset;
    strncpy(dst, value, slot.size - 1);
    dst[slot.size - 1] = '\0';
    found |= 1u << i;
  }
  explicit_bzero(value, sizeof value);

  g_slotsPresent = found;
  int ret = setAllWifiConfig("wl0", &rec);
  g_slotsPresent = kAllSlots;
  explicit_bzero(&rec, sizeof rec);
  if (ret != 0) SYNC_LOG_ERROR("setAllWifiConfig fail, ret = %d", ret);
}
