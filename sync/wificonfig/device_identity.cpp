// device_identity.cpp - the identity a client reports in each CONFIG_CHECK:
// br0's IPv4 address and the powerline interface's MAC text.
#include <cstdio>
#include <cstring>

#include "json_text.h"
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
    if (plc->macAddress != nullptr) copyBounded(g_plcMac, sizeof g_plcMac, plc->macAddress);
    SYNC_LOG_DEBUG("Get PLC MACAddress = %s", g_plcMac);
    cmsObj_free(&obj);
    ++delivered;  // the last one delivered wins
  }
  SYNC_UNLOCK();
  return delivered > 0 ? CMS_RET_SUCCESS : ret;
}

void load_device_basic_info(char *buf) {
  if (g_plcMac[0] == '\0' && get_plc_info() != CMS_RET_SUCCESS) reset_plc_info_cache();

  // br0 is asked for its address unless the kernel told of no change since
  // the last check and that check had one (0.0.0.0 when the query fails).
  const bool unchanged = linkAddressUnchanged();
  uint32_t addr = g_identity.valid ? g_identity.addr : 0;
  if (!unchanged || addr == 0) {
    addr = 0;
    (void)syncIo().queryInterface("br0", nullptr, &addr, nullptr);
  }
  if (g_identity.valid && g_identity.addr == addr &&
      std::strcmp(g_identity.plcMac, g_plcMac) == 0) {
    std::memcpy(buf, g_identity.text, strnlen(g_identity.text, sizeof g_identity.text) + 1);
    return;
  }
  // {"plcIp":"<address>","plcMac":"<MAC text>"}, as a JSON printer writes the
  // object: a 15-character address and a 31-character MAC text escaped at most
  // six-fold fit the text and the caller's buffer.
  char mac[6 * sizeof g_plcMac + 2];
  putJsonString(mac, g_plcMac, sizeof g_plcMac - 1);
  const auto *b = reinterpret_cast<const uint8_t *>(&addr);  // network byte order
  char text[sizeof mac + 40];
  static_assert(sizeof text < WIFI_SNAPSHOT_MAX, "the identity fits the payload");
  const int n = std::snprintf(text, sizeof text, "{\"plcIp\":\"%u.%u.%u.%u\",\"plcMac\":%s}", b[0],
                              b[1], b[2], b[3], mac);
  if (n <= 0 || size_t(n) >= sizeof text) return;
  const size_t len = size_t(n);
  std::memcpy(buf, text, len + 1);
  g_identity.valid = len < sizeof g_identity.text;  // longer ones are not kept
  if (g_identity.valid) {
    g_identity.addr = addr;
    std::memcpy(g_identity.plcMac, g_plcMac, sizeof g_plcMac);
    std::memcpy(g_identity.text, text, len + 1);
  }
}
