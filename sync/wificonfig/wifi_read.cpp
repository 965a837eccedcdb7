// wifi_read.cpp - reads the radio and interface "wl0" with its WEP keys from
// the data model into a record and renders the snapshot.
#include <cstring>

#include "secret_wipe.h"
#include "sync_frame.h"
#include "sync_log.h"
#include "wifi_config_record.h"
#include "wifi_objects.h"

namespace {
const size_t kWifiKeySlots = 4;
// Room for a snapshot whose secret values have been replaced by the mask.
const size_t kMaskedLogBuf = WIFI_SNAPSHOT_MAX + 64;

// Copies a platform text into a slot of cap bytes, cut to cap - 1 characters,
// the rest zero; NULL leaves it empty. No formatted print: this runs for every
// slot of every answer, and a print costs ten times as much.
void copyText(char *slot, size_t cap, const char *text) {
  std::memset(slot, 0, cap);
  if (text != nullptr) copyBounded(slot, cap, text);
}

template <size_t N>
void copySlot(char (&slot)[N], const char *text) {
  copyText(slot, N, text);
}

// The value in decimal, cut to the slot like the texts.
void intText(char *slot, size_t cap, int32_t value) {
  char digits[12];  // "-2147483648"
  char *p = digits + sizeof digits;
  *--p = '\0';
  uint32_t u = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  do {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (value < 0) *--p = '-';
  copyText(slot, cap, p);
}

template <size_t N>
void intSlot(char (&slot)[N], int32_t value) {
  intText(slot, N, value);
}

char *keySlot(WifiConfigRecord *rec, size_t n) {
  char *const slots[kWifiKeySlots] = {rec->wlKey1, rec->wlKey2, rec->wlKey3, rec->wlKey4};
  return slots[n];
}

// Walks the key objects of one key set below the interface at intfPath: the
// first four fill wlKey1..wlKey4. A fifth is reported once and ends the walk:
// the snapshot has no room for it, and a model with thousands of key objects
// must not hold the lock (and fill the log) for every answer. Every
// delivered object is released.
void loadWepKeys(uint32_t keyOid, const cms_instance_path &intfPath, WifiConfigRecord *rec) {
  cms_instance_path keyPath = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  int n = 0;
  while (cmsObj_getNextInSubTree(keyOid, &intfPath, &keyPath, &obj) == CMS_RET_SUCCESS) {
    if (obj == nullptr) break;
    const auto *key = static_cast<const cms_wep_key_obj *>(obj);
    if (size_t(n) >= kWifiKeySlots) {
      SYNC_LOG_AS(CMS_LOG_ERROR, "load_wlIntfCfg", "Not surport wlKey %d", n);
      cmsObj_free(&obj);
      break;
    }
    char *slot = keySlot(rec, size_t(n));
    copyText(slot, sizeof rec->wlKey1, key->key);
    cmsObj_free(&obj);
    ++n;
  }
}

void fillFromInterface(const cms_wifi_intf_obj &intf, const cms_instance_path &path,
                       WifiConfigRecord *rec) {
  intSlot(rec->wlEnbl, intf.enable);
  copySlot(rec->wlSsid, intf.ssid);
  intSlot(rec->wlHide, intf.hide);
  copySlot(rec->wlAuthMode, intf.authMode);
  intSlot(rec->wlAuth, intf.auth);
  copySlot(rec->wlWep, intf.wep);
  copySlot(rec->wlWpaPsk, intf.wpaPsk);
  copySlot(rec->wlWpa, intf.wpa);
  if (intf.keySet == 1) {
    intSlot(rec->wlKeyIndex, intf.keyIndex1);
    loadWepKeys(CMS_OID_WEP_KEY_SET1, path, rec);
  } else if (intf.keySet == 0) {
    intSlot(rec->wlKeyIndex, intf.keyIndex0);
    loadWepKeys(CMS_OID_WEP_KEY_SET0, path, rec);
  }
  // Any other selector names no key set: index and keys stay empty.
}
}  // namespace

int getWifiRadioStatus(WifiConfigRecord *rec) {
  cms_instance_path path;
  void *obj;
  const int ret = SYNC_GET_RADIO(&path, &obj);
  if (ret != CMS_RET_SUCCESS) return ret;
  intSlot(rec->wlRadio, static_cast<const cms_radio_obj *>(obj)->radioSetting);
  cmsObj_free(&obj);
  return CMS_RET_SUCCESS;
}

int load_wlIntfCfg(const char *ifname, WifiConfigRecord *rec) {
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  while (cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj) == CMS_RET_SUCCESS) {
    if (obj == nullptr) break;
    const auto *intf = static_cast<const cms_wifi_intf_obj *>(obj);
    if (cmsUtl_strcmp(intf->name, ifname) != 0) {
      cmsObj_free(&obj);
      continue;
    }
    fillFromInterface(*intf, path, rec);
    cmsObj_free(&obj);
    break;  // the interfaces after the wanted one are not visited
  }
  return 0;
}

namespace {

// The radio and "wl0" under the lock, traced as getAllWifiConfig (the name the
// lock holder dump has always shown for a read).
int readWifiRecord(WifiConfigRecord *rec, bool quiet = false) {
  std::memset(rec, 0, sizeof *rec);
  int ret = syncLockDataModel("getAllWifiConfig", __LINE__);
  if (ret != CMS_RET_SUCCESS) return ret;
  ret = getWifiRadioStatus(rec);
  ret |= load_wlIntfCfg("wl0", rec);
  cmsLck_releaseLockTraced("getAllWifiConfig");
  if (ret != CMS_RET_SUCCESS) {
    wipeSecret(rec, sizeof *rec);
    if (!quiet) {
      SYNC_LOG_AS(CMS_LOG_ERROR, "getAllWifiConfig", "Get all wifi config failed, ret=%d", ret);
    }
  }
  return ret;
}

// Logs the snapshot of rec with its secrets masked, only when the line would
// be logged.
void logSnapshot(const WifiConfigRecord &rec) {
  if (cmsLog_getLevel() >= CMS_LOG_DEBUG) {
    char masked[kMaskedLogBuf];
    renderMaskedSnapshot(rec, masked, sizeof masked);
    SYNC_LOG_AS(CMS_LOG_DEBUG, "getAllWifiConfig", "wlconfData = %s", masked);
  }
}

// FNV-1a over the record's 64-bit words: tells whether the configuration read
// differs from the one the remembered CRC belongs to, without keeping a copy
// of its keys. A word a step: it runs for every answer.
static_assert(sizeof(WifiConfigRecord) % sizeof(uint64_t) == 0, "the record is whole words");
uint64_t recordDigest(const WifiConfigRecord &rec) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto *p = reinterpret_cast<const unsigned char *>(&rec);
  for (size_t i = 0; i < sizeof rec; i += sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    h = (h ^ w) * 0x100000001b3ull;
  }
  return h;
}

// The snapshot CRC of the last record rendered.
struct SnapshotCrcMemo {
  bool valid;
  uint64_t digest;
  uint32_t crc;
};
SnapshotCrcMemo g_crcMemo;

// Renders rec into buf (zero-filled, WIFI_SNAPSHOT_MAX bytes), logs it and
// remembers its CRC for rec.
int renderAndRemember(const WifiConfigRecord &rec, uint64_t digest, char *buf, bool quiet = false) {
  const int ret = renderWifiConfigSnapshot(rec, buf, WIFI_SNAPSHOT_MAX);
  if (ret != CMS_RET_SUCCESS) return ret;
  g_crcMemo.crc = calc_data_crc(reinterpret_cast<const uint8_t *>(buf), WIFI_SNAPSHOT_MAX);
  g_crcMemo.digest = digest;
  g_crcMemo.valid = true;
  if (!quiet) logSnapshot(rec);
  return CMS_RET_SUCCESS;
}

// Reads the configuration and gives its snapshot's CRC. Renders it into buf
// (WIFI_SNAPSHOT_MAX bytes, zero-filled) when one is given; without one, only
// when the configuration differs from the one rendered last, or to log it
// (not quiet, at debug level). Logged unless quiet. 0, or the read's failure.
int readAndRender(char *buf, uint32_t *crc, bool quiet) {
  WifiConfigRecord rec;
  int ret = readWifiRecord(&rec, quiet);
  if (ret != CMS_RET_SUCCESS) return ret;
  const uint64_t digest = recordDigest(rec);
  const bool logged = !quiet && cmsLog_getLevel() >= CMS_LOG_DEBUG;
  if (buf != nullptr) {
    ret = renderAndRemember(rec, digest, buf, quiet);
  } else if (!g_crcMemo.valid || g_crcMemo.digest != digest || logged) {
    char own[WIFI_SNAPSHOT_MAX] = {0};
    ret = renderAndRemember(rec, digest, own, quiet);
    wipeSecret(own, sizeof own);
  }
  wipeSecret(&rec, sizeof rec);  // the snapshot is the one copy the caller needs
  if (ret == CMS_RET_SUCCESS && crc != nullptr) *crc = g_crcMemo.crc;
  return ret;
}

}  // namespace

int getAllWifiConfig(char *buf) {
  return readAndRender(buf, nullptr, false);
}

int readWifiSnapshot(char *buf, uint32_t *crc) {
  std::memset(buf, 0, WIFI_SNAPSHOT_MAX);
  return readAndRender(buf, crc, true);
}

uint32_t getWifiConfigCrc() {
  uint32_t crc;
  if (readAndRender(nullptr, &crc, false) == CMS_RET_SUCCESS) return crc;
  return emptySnapshotCrc();
}

int readWifiConfigCrc(uint32_t *crc) {
  return readAndRender(nullptr, crc, true);
}
