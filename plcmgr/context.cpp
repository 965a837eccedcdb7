// context.cpp - the library frame: module state, start and stop, the local
// adapter's MAC, the local preamble and adapter parameter access.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plcmgr_internal.h"

PlcLibState g_plcLibState;
PlcOutcome g_plcOutcome;

void plcmgr_begin(void) {
  g_plcOutcome.outcome = PLCMGR_OUTCOME_DONE;
  g_plcOutcome.not_reported = 0;
  g_plcOutcome.last_status = CNF_ARRIVED;
}

uint32_t plcmgr_note(uint32_t status) {
  g_plcOutcome.last_status = status;
  return status;
}

bool plcmgr_lastNotSupported(void) {
  return g_plcOutcome.last_status == CNF_NOT_SUPPORTED;
}

int plcmgr_end(int rc, bool failed) {
  if (failed)
    g_plcOutcome.outcome =
        plcmgr_lastNotSupported() ? PLCMGR_OUTCOME_NOT_SUPPORTED : PLCMGR_OUTCOME_FAILED;
  return rc;
}

void plcmgr_print(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

void plcmgr_formatMacLower(const uint8_t *mac, char *out) {
  std::snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

extern "C" {

PLCMGR_EXPORT int devCtl_homeplugGetLastOutcome(uint32_t *not_reported) {
  if (not_reported) *not_reported = g_plcOutcome.not_reported;
  return g_plcOutcome.outcome;
}

PLCMGR_EXPORT void devCtrl_homeplugIni(void) {
  plcmgr_begin();
  plcmgr_loadDevicePassword();
  l2driver_ini(PLCMGR_IFNAME);
  g_plcLibState.initialised = 1;
}

PLCMGR_EXPORT void devCtrl_homeplugClose(void) {
  plcmgr_begin();
  if (!g_plcLibState.initialised) return;
  g_plcLibState.initialised = 0;
  l2driver_close();
}

PLCMGR_EXPORT int devCtrl_homeplugSetLocalPlcDeviceMac(const uint8_t *mac) {
  plcmgr_begin();
  std::memset(g_plcLibState.local_mac, 0, sizeof g_plcLibState.local_mac);
  plcmgr_formatMacLower(mac, g_plcLibState.local_mac);
  g_plcLibState.local_mac_known = 1;
  return -1;  // callers have always seen -1 here
}

}  // extern "C"

bool devCtl_homeplugOpenLocal(void) {
  if (!g_plcLibState.initialised || !g_plcLibState.local_mac_known) return true;
  return l2driver_open(g_plcLibState.local_mac, plcmgr_devicePassword()) != 0;
}

bool plcmgr_localPreamble(void) {
  return g_plcLibState.initialised && devCtl_homeplugOpenLocal();
}

int devCtl_homeplugApfwGetParam(uint16_t id, ApfwParam *block) {
  if (!g_plcLibState.initialised) return -1;
  ApfwGetParamCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APFW_GET_PARAM(id, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) return -1;

  const uint16_t count = cnf.body.count;
  block->count = count;  // reported even when it is too large
  if (count > APFW_PARAM_MAX_ITEMS) {
    Free_APFW_GET_PARAM_CNF(&cnf.body);
    return -1;
  }
  std::memset(block->items, 0, sizeof block->items);
  if (cnf.body.items) {
    if (id == APFW_PARAM_ALIAS || id == APFW_PARAM_LOGICAL_NETWORK) {
      for (uint16_t i = 0; i < count; ++i) block->items[i] = cnf.body.items[i] & 0xFFu;
    } else {
      // Other ids: the first count bytes of the data, unchanged.
      std::memcpy(block->items, cnf.body.items, count);
    }
  }
  Free_APFW_GET_PARAM_CNF(&cnf.body);
  return 0;
}

int devCtl_homeplugApfwSetParam(uint32_t width, uint16_t id, ApfwParam *block) {
  if (!g_plcLibState.initialised) return -1;
  if (width != 1 && width != 4) return -1;
  const uint16_t count = block->count;
  if (count > APFW_PARAM_MAX_ITEMS) return -1;  // more than the block holds

  ApfwSetParamReq req;
  std::memset(&req, 0, sizeof req);
  req.param_id = id;
  req.width = width;
  req.count = count;
  PlcResultCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  if (width == 1) {
    // Pack the low byte of each item into the block's own item area; the
    // items are not kept.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(block->items);
    for (uint16_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(block->items[i] & 0xFFu);
    req.data = bytes;
    Exec_APFW_SET_U8_PARAM(req, &cnf);
  } else {
    req.data = block->items;
    Exec_APFW_SET_U32_PARAM(req, &cnf);
  }
  return (plcmgr_note(cnf.hdr.status) == CNF_ARRIVED && cnf.result == 0) ? 0 : -1;
}
