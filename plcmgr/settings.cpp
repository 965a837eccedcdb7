// settings.cpp - the write side of the library: alias, logical network, LED
// mode and network password of the local adapter, the alias of a remote
// adapter, the network password check, and the UKE, standby and IEEE 1905
// FOB actions passed through to the adapter.
//
// Network passwords and keys only ever live in stack buffers here; they are
// never printed, and the buffers are wiped before returning.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plc_driver.h"
#include "plcmgr.h"
#include "plcmgr_internal.h"

namespace {

// Items of a text parameter block (37, 38, 75), and so the longest text.
constexpr uint16_t kTextItems = 64;

// LED control word (parameter 62); bit 22 set switches all LEDs off.
constexpr uint32_t kLedAllOff = 0x03410105u;
constexpr uint32_t kLedAllOn = 0x03010105u;

// Fill an adapter text block: count 64, character i in the low byte of item
// i, zero items after the text. A text longer than the block is refused
// rather than cut, so the adapter never gets a name the caller did not
// give; so is a missing text.
bool buildTextBlock(const char *text, ApfwParam *block) {
  if (text == nullptr) return false;
  size_t len = strnlen(text, size_t(kTextItems) + 1);
  if (len > kTextItems) return false;
  std::memset(block, 0, sizeof(*block));
  block->count = kTextItems;
  for (size_t i = 0; i < len; ++i) block->items[i] = uint32_t(static_cast<unsigned char>(text[i]));
  return true;
}

// Wipe a buffer that held a key so it does not outlive the call.
void wipe(void *p, size_t n) {
  volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
  while (n--) *b++ = 0;
}

int setLocalText(uint16_t id, const char *text) {
  if (!g_plcLibState.initialised) return -1;
  // The text is checked before anything reaches the driver, so an oversized
  // one leaves the adapter and the driver's target as they were.
  ApfwParam block;
  if (!buildTextBlock(text, &block)) return -1;
  if (!devCtl_homeplugOpenLocal()) return -1;
  return devCtl_homeplugApfwSetParam(1, id, &block);
}

// The remote setters address the remote adapter and leave the driver there;
// the next local operation opens the local adapter again.
int setRemoteText(uint16_t id, const char *mac_text, const char *text) {
  if (!g_plcLibState.initialised) return -1;
  ApfwParam block;
  if (!buildTextBlock(text, &block) || mac_text == nullptr) return -1;
  if (l2driver_open(mac_text, plcmgr_devicePassword()) == 0) return -1;
  return devCtl_homeplugApfwSetParam(1, id, &block);
}

// Status lines of a parameter read that was not confirmed.
void printCnfFailure(const PlcCnfHeader &hdr) {
  if (hdr.status == CNF_NO_RESPONSE) {
    puts("\nNo response from the STA (Link is down)");
  } else if (hdr.status == CNF_STA_ERROR) {
    puts("\nAn error received from the STA: check 'err' field");
    plcmgr_print("Reason: %d\n", int(hdr.err_reason));
    plcmgr_print("L2 Config Message Version Received:%d\n", int(hdr.err_version));
    plcmgr_print("L2 Config MTYPE Received: %d\n", int(hdr.err_mtype));
  } else {
    puts("\nUnknown code: internal error");
  }
}

// Reads the adapter's network membership key (parameter 36) into key.
// Returns the number of key bytes received (0 to 16), -1 when the read was
// not confirmed (the status lines are printed), -2 when the driver has no
// message for it.
int readAdapterNmk(uint8_t key[PLC_NMK_LEN]) {
  std::memset(key, 0, PLC_NMK_LEN);
  ApfwGetParamCnf cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  Exec_APFW_GET_PARAM(APFW_PARAM_NMK, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) {
    if (cnf.hdr.status == CNF_NOT_SUPPORTED) return -2;
    printCnfFailure(cnf.hdr);
    return -1;
  }
  // Width times count bytes, at most a key's worth, and never more items
  // than the driver handed out: each key byte comes from its own word.
  uint64_t n = uint64_t(cnf.body.width) * cnf.body.count;
  if (n > PLC_NMK_LEN) n = PLC_NMK_LEN;
  if (n > cnf.body.count) n = cnf.body.count;
  if (cnf.body.items == nullptr) n = 0;
  for (uint64_t i = 0; i < n; ++i) key[i] = uint8_t(cnf.body.items[i] & 0xFFu);
  Free_APFW_GET_PARAM_CNF(&cnf.body);
  return int(n);
}

}  // namespace

extern "C" {

int devCtl_homeplugSetInterfaceAlias(const char *alias) {
  plcmgr_begin();
  return plcmgr_end(setLocalText(APFW_PARAM_ALIAS, alias));
}

int devCtl_homeplugSetInterfaceLogicalNetwork(const char *name) {
  plcmgr_begin();
  return plcmgr_end(setLocalText(APFW_PARAM_LOGICAL_NETWORK, name));
}

int devCtl_homeplugSetRemoteInterfaceAlias(const char *mac_text, const char *alias) {
  plcmgr_begin();
  return plcmgr_end(setRemoteText(APFW_PARAM_ALIAS, mac_text, alias));
}

// Adapters of the alternate chip family keep their alias in parameter 75.
int devCtl_homeplugSetRemoteAltChipInterfaceAlias(const char *mac_text, const char *alias) {
  plcmgr_begin();
  return plcmgr_end(setRemoteText(APFW_PARAM_REMOTE_ALT_ALIAS, mac_text, alias));
}

// A mode text starting with '1' switches all LEDs off; any other text (the
// empty one included) switches them on. The two lines carry fixed numbers,
// not __LINE__: they are the lines the devices' log watchers already match,
// numbers and all, so they stay whatever this file looks like.
int devCtl_homeplugSetLedCtrol(const char *mode) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  ApfwParam block;
  std::memset(&block, 0, sizeof(block));
  block.count = 1;
  if (mode != nullptr && mode[0] == '1') {
    block.items[0] = kLedAllOff;
    plcmgr_print("[%s::%d] PLC LED all off.\n", "devCtl_homeplugSetLedCtrol", 1183);
  } else {
    block.items[0] = kLedAllOn;
    plcmgr_print("[%s::%d] PLC LED all on.\n", "devCtl_homeplugSetLedCtrol", 1187);
  }
  return plcmgr_end(devCtl_homeplugApfwSetParam(4, APFW_PARAM_LED_CTRL, &block));
}

static int setNetworkPassword(const char *network_password) {
  if (!plcmgr_localPreamble()) return -1;
  if (network_password == nullptr) return -1;
  ApcmSetKeyReq key;
  std::memset(&key, 0, sizeof(key));
  if (l2driver_GenerateNMK(network_password, key.nmk) == 0) {
    wipe(&key, sizeof(key));
    return -1;
  }
  PlcResultCnf cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  Exec_APCM_SET_KEY_USE_DEFAULT_NID(key, &cnf);
  wipe(&key, sizeof(key));
  if (plcmgr_note(cnf.hdr.status) == CNF_ARRIVED) return 0;
  if (cnf.hdr.status != CNF_NOT_SUPPORTED)
    plcmgr_print("%s() APCM_SET_KEY_USE_DEFAULT_NID failed\n",
                 "devCtl_homeplugSetInterfaceNetworkPassword");
  return -1;
}

int devCtl_homeplugSetInterfaceNetworkPassword(const char *network_password) {
  plcmgr_begin();
  return plcmgr_end(setNetworkPassword(network_password));
}

// Does the adapter still use the network password in buf? buf keeps the
// text when its key matches the adapter's, else it reads "Private".
// A driver that cannot read the adapter's key back may compare network IDs
// instead; it is optional, so bound weakly (null when the driver lacks it).
extern "C" int Exec_APCM_NID_CHECK(const uint8_t *nmk, PlcResultCnf *cnf) __attribute__((weak));

// The check by network ID: buf keeps its text when the adapter's network
// uses the key, else reads "Private". -1 when it cannot be told: no such
// call (not supported), the adapter in no network (unknown) or no answer.
static int compareNetworkId(char *buf, const uint8_t generated[PLC_NMK_LEN]) {
  if (Exec_APCM_NID_CHECK == nullptr) return -1;  // the key read said not supported
  PlcResultCnf cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  Exec_APCM_NID_CHECK(generated, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) {
    if (cnf.hdr.status != CNF_NOT_SUPPORTED) printCnfFailure(cnf.hdr);
    return -1;
  }
  if (cnf.result == PLC_NID_SAME) return 0;
  if (cnf.result == PLC_NID_DIFFERENT) {
    std::memcpy(buf, "Private", sizeof("Private"));
    return 0;
  }
  g_plcOutcome.outcome = PLCMGR_OUTCOME_UNKNOWN;  // in no network: nothing to compare
  return -1;
}

static int checkNetworkPassword(char *buf) {
  if (!g_plcLibState.initialised) return -1;
  if (!devCtl_homeplugOpenLocal()) {
    // Answered 0 as callers expect, but nothing was compared.
    g_plcOutcome.outcome = PLCMGR_OUTCOME_FAILED;
    return 0;
  }
  if (buf == nullptr) return -1;
  uint8_t generated[PLC_NMK_LEN] = {0};
  if (l2driver_GenerateNMK(buf, generated) == 0) {
    wipe(generated, sizeof(generated));
    puts("Error generating NMK");
    return -1;
  }
  uint8_t adapter[PLC_NMK_LEN];
  int got = readAdapterNmk(adapter);
  int rc = 0;
  if (got == -2) {
    rc = compareNetworkId(buf, generated);
  } else if (got < 0) {
    puts("Error getting NID");
    puts("Error get nmk!");
    rc = -1;
  } else if (got == 0) {
    puts("Error get nmk!");
    rc = -1;
  } else if (std::memcmp(generated, adapter, PLC_NMK_LEN) != 0) {
    std::memcpy(buf, "Private", sizeof("Private"));
  }
  wipe(generated, sizeof(generated));
  wipe(adapter, sizeof(adapter));
  return rc;
}

int devCtl_homeplugGetNPW(char *buf) {
  plcmgr_begin();
  const int rc = checkNetworkPassword(buf);
  if (g_plcOutcome.outcome == PLCMGR_OUTCOME_UNKNOWN) return rc;
  return plcmgr_end(rc);
}

// Action 2 also reports the adapter's UKE state (0 to 15) in *result.
int devCtl_homeplugUKEAction(uint32_t action, uint32_t *result) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  ApcmUkeCnf cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  Exec_APCM_UKE_CMD(action, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) return plcmgr_end(-1);
  if (action == 2 && result != nullptr) *result = uint32_t(cnf.state >> 4);
  return 0;
}

// The standby command has no confirmation: sent is done. A driver that has
// no message for it sent nothing.
int devCtl_homeplugSTDBYAction(uint32_t command) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  if (Exec_APCM_STDBY_CMD(command) == PLC_DRV_NOT_SUPPORTED) {
    plcmgr_note(CNF_NOT_SUPPORTED);
    return plcmgr_end(-1);
  }
  return 0;
}

int devCtl_homeplugIeee1905FOBAction(uint32_t arg1, uint32_t arg2, uint32_t arg3) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  ApfwFobReq req;
  std::memset(&req, 0, sizeof(req));
  req.arg1 = arg1;
  req.arg2 = arg2;
  req.arg3 = uint16_t(arg3 & 0xFFFFu);
  PlcResultCnf cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  Exec_APFW_1905_FOB_CMD(&req, &cnf);
  return plcmgr_end(plcmgr_note(cnf.hdr.status) == CNF_ARRIVED ? 0 : -1);
}

}  // extern "C"
