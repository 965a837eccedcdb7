// device_identity.cpp - the identity a client reports in each CONFIG_CHECK:
// br0's IPv4 address and the powerline interface's MAC text.
#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "sync_io.h"
#include "sync_log.h"
#include "wifi_config_record.h"

namespace {
// Fetched once from the data model and kept for the life of the process;
// asked again while empty.
char g_plcMac[32];

// The last identity text built and the address and MAC it holds: rebuilt
// only when either differs.
struct IdentityMemo {
  bool valid;
  uint32_t addr;
  char plcMac[32];
  char text[128];
};
IdentityMemo g_identity;
}  // namespace

void reset_plc_info_cache() {
  std::memset(g_plcMac, 0, sizeof g_plcMac);
  std::memset(&g_identity, 0, sizeof g_identity);
}

int get_plc_info() {
  int ret = SYNC_LOCK();
  if (ret != CMS_RET_SUCCESS) return ret;

  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  int delivered = 0;
  while ((ret = cmsObj_getNext(CMS_OID_PLC_INTF, &path, &obj)) == CMS_RET_SUCCESS) {
    if (obj == nullptr) {
      ret = CMS_RET_INTERNAL_ERROR;
      break;
    }
    const auto *plc = static_cast<const cms_plc_intf_obj *>(obj);
    std::memset(g_plcMac, 0, sizeof g_plcMac);
    if (plc->macAddress != nullptr) {
      std::snprintf(g_plcMac, sizeof g_plcMac, "%s", plc->macAddress);
    }
    SYNC_LOG_DEBUG("Get PLC MACAddress = %s", g_plcMac);
    cmsObj_free(&obj);
    ++delivered;  // the last one delivered wins
  }
  SYNC_UNLOCK();
  return delivered > 0 ? CMS_RET_SUCCESS : ret;
}

void load_device_basic_info(char *buf) {
  if (g_plcMac[0] == '\0' && get_plc_info() != CMS_RET_SUCCESS) reset_plc_info_cache();

  uint32_t addr = 0;  // stays 0.0.0.0 when the query fails
  (void)syncIo().queryInterface("br0", nullptr, &addr, nullptr);
  if (g_identity.valid && g_identity.addr == addr &&
      std::memcmp(g_identity.plcMac, g_plcMac, sizeof g_plcMac) == 0) {
    std::memcpy(buf, g_identity.text, strnlen(g_identity.text, sizeof g_identity.text) + 1);
    return;
  }
  char ip[16] = {0};
  if (inet_ntop(AF_INET, &addr, ip, sizeof ip) == nullptr) std::snprintf(ip, sizeof ip, "0.0.0.0");

  cJSON *obj = cJSON_CreateObject();
  if (obj == nullptr) return;
  cJSON *ipItem = cJSON_CreateString(ip);
  cJSON *macItem = cJSON_CreateString(g_plcMac);
  if (ipItem == nullptr || macItem == nullptr) {
    cJSON_Delete(ipItem);
    cJSON_Delete(macItem);
    cJSON_Delete(obj);
    return;
  }
  cJSON_AddItemToObject(obj, "plcIp", ipItem);
  cJSON_AddItemToObject(obj, "plcMac", macItem);
  char *text = cJSON_PrintUnformatted(obj);
  cJSON_Delete(obj);
  if (text == nullptr) return;
  // Fits always (a 15-character address and a 31-character MAC, escaped at
  // most six-fold); the bound keeps it inside the caller's buffer regardless.
  const size_t len = strnlen(text, WIFI_SNAPSHOT_MAX - 1);
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  g_identity.valid = len < sizeof g_identity.text;  // longer ones are not kept
  if (g_identity.valid) {
    g_identity.addr = addr;
    std::memcpy(g_identity.plcMac, g_plcMac, sizeof g_plcMac);
    std::memcpy(g_identity.text, text, len + 1);
  }
  cJSON_free(text);
}
