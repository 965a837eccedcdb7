// status.cpp - enable state and identity of the local powerline interface,
// the station-information request and the local firmware version.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plcmgr_internal.h"

extern "C" {
// Switches the local adapter's interface on or off and reports its state, identity and firmware.
// Requests go out through the driver; a reply is used once its status says it arrived, and bodies
// the driver allocated are then released. The full status call chains the smaller queries over one
// zeroed structure and gives up at the first that fails. The exported calls first try to point the
// driver at the local adapter, except the plain state query. The last firmware version read stays
// in a process-wide variable that later reads overwrite.
PLCMGR_EXPORT PlcLocalVersion local_version;
}

static const char kSvnMarker[] = "(SVN Rev: ";
static const char kOtherNetwork[] = "HomePlugAV,";
static const size_t kOtherNetworkLen = sizeof kOtherNetwork - 1;  // 11
// Appending stops once the text reaches this length (five entries).
static const size_t kOtherNetworksLimit = 53;

void plcmgr_formatFirmwareVersion(const ApstaInfoBody *body, char *out, size_t size) {
  std::snprintf(out, size, "%d.%d.%d (SVN Rev: %d branch: %d)", body->fw_first, body->fw_second,
                body->fw_third, static_cast<int>(APSTA_BUILD_REVISION(body->build_word)),
                static_cast<int>(APSTA_BUILD_BRANCH(body->build_word)));
}

int devCtl_homeplugApstaInfo(HomeplugInterfaceStatusData *out) {
  if (!g_plcLibState.initialised) return -1;
  ApstaInfoCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APSTA_INFO(&cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) {
    if (cnf.hdr.status != CNF_NOT_SUPPORTED)
      plcmgr_print("%s() err: %x\n", "devCtl_homeplugApstaInfo", cnf.hdr.status);
    return -1;
  }
  // Parts the driver could not report keep the record's field as it was.
  const uint8_t nr = cnf.body.not_reported;
  if (!(nr & APSTA_NR_HP_VERSION)) {
    if (cnf.body.hp_version_code == 0)
      std::snprintf(out->homeplug_version, sizeof out->homeplug_version, "1.1");
    else if (cnf.body.hp_version_code == 1)
      std::snprintf(out->homeplug_version, sizeof out->homeplug_version, "2.0");
  }
  if (!(nr & APSTA_NR_STATION_WORD)) out->station_word = cnf.body.station_word;
  static const uint32_t kRates[] = {200, 1000, 1800};
  if (!(nr & APSTA_NR_RATE) && cnf.body.rate_code < 3)
    out->max_bit_rate = kRates[cnf.body.rate_code];
  if (!(nr & APSTA_NR_FIRMWARE))
    plcmgr_formatFirmwareVersion(&cnf.body, out->firmware_version, sizeof out->firmware_version);
  g_plcOutcome.not_reported |= plcmgr_apstaNotReported(nr);
  Free_APSTA_INFO_CNF(&cnf.body);
  return 0;
}

uint32_t plcmgr_apstaNotReported(uint8_t nr) {
  uint32_t bits = 0;
  if (nr & APSTA_NR_FIRMWARE) bits |= PLCMGR_NR_FIRMWARE_VERSION;
  if (nr & APSTA_NR_STATION_WORD) bits |= PLCMGR_NR_STATION_WORD;
  if (nr & APSTA_NR_HP_VERSION) bits |= PLCMGR_NR_HOMEPLUG_VERSION;
  if (nr & APSTA_NR_RATE) bits |= PLCMGR_NR_MAX_BIT_RATE;
  return bits;
}

bool plcmgr_requestNwStats(ApcmNwStatsCnf *cnf) {
  ApcmNwStatsReq req;
  std::memset(&req, 0, sizeof req);
  std::memset(cnf, 0, sizeof *cnf);
  Exec_APCM_NW_STATS(req, cnf);
  return plcmgr_note(cnf->hdr.status) == CNF_ARRIVED;
}

// Station count into offset 412.
static int devCtl_homeplugGetAssociatedDeviceNumberOfEntries(HomeplugInterfaceStatusData *out) {
  if (!g_plcLibState.initialised) return -1;
  ApcmNwStatsCnf cnf;
  if (!plcmgr_requestNwStats(&cnf)) return -1;
  out->num_assoc_stations = cnf.body.num_stations;
  Free_APCM_NW_STATS_CNF(&cnf.body);
  return 0;
}

// Other networks present: "HomePlugAV," per network, five at most.
static int devCtl_homeplugApcmNwInfo(HomeplugInterfaceStatusData *out) {
  if (!g_plcLibState.initialised) return -1;
  ApcmNwInfoReq req;
  std::memset(&req, 0, sizeof req);
  req.query = 1;
  ApcmNwInfoCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APCM_NW_INFO(req, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) return -1;
  std::memset(out->other_networks, 0, sizeof out->other_networks);
  size_t len = 0;
  for (unsigned i = 0; i < cnf.body.num_networks; ++i) {
    if (len >= kOtherNetworksLimit) break;
    std::memcpy(out->other_networks + len, kOtherNetwork, kOtherNetworkLen);
    len += kOtherNetworkLen;
  }
  Free_APCM_NW_INFO_CNF(&cnf.body);
  return 0;
}

// Copies the low byte of each item of a text parameter into dst.
static void copyTextParam(const ApfwParam &p, char *dst, size_t size) {
  // Stops at the shorter of the item count and the field. No NUL is added, so a shorter text
  // relies on dst being zeroed beforehand.
  for (size_t i = 0; i < p.count && i < size; ++i) dst[i] = static_cast<char>(p.items[i] & 0xFFu);
}

static int readEnableState(int32_t *state) {
  if (!g_plcLibState.initialised) return -1;  // no local open here
  PlcResultCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APFW_TR069_ENABLE_PLC(APFW_ENABLE_PLC_QUERY, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) return -1;
  *state = static_cast<int32_t>(cnf.result);
  return 0;
}

extern "C" {

PLCMGR_EXPORT void devCtrl_homeplugGetVersionInfo(char *out) {
  plcmgr_begin();
  std::memcpy(out, "1.0", 4);
  std::snprintf(out + 16, 4, "%d.%d", 2, 0);
}

PLCMGR_EXPORT int devCtl_homeplugGetInterfaceStatus(int32_t *state) {
  plcmgr_begin();
  return plcmgr_end(readEnableState(state));
}

static int setInterfaceStatus(int32_t value) {
  static const char fn[] = "devCtl_homeplugSetInterfaceStatus";
  if (!plcmgr_localPreamble()) return -1;
  PlcResultCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APFW_TR069_ENABLE_PLC(value, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) {
    if (cnf.hdr.status != CNF_NOT_SUPPORTED) plcmgr_print("%s() ERROR\n", fn);
    return -1;
  }
  if (cnf.result != 0) {
    plcmgr_print("%s() CNF_ARRIVED but not SUCCESS\n", fn);
    return -1;
  }
  plcmgr_print("%s() CNF_ARRIVED and SUCCESS\n", fn);
  return 0;
}

PLCMGR_EXPORT int devCtl_homeplugSetInterfaceStatus(int32_t value) {
  plcmgr_begin();
  return plcmgr_end(setInterfaceStatus(value));
}

// One step of the identity: 0 done; 1 the driver has no message for it (the
// fields stay empty and are marked not reported); -1 failed.
static int stepOutcome(int rc, uint32_t not_reported) {
  if (rc == 0) return 0;
  if (!plcmgr_lastNotSupported()) return -1;
  g_plcOutcome.not_reported |= not_reported;
  return 1;
}

static int interfaceStatusData(HomeplugInterfaceStatusData *out) {
  static const char fn[] = "devCtl_homeplugGetInterfaceStatusData";
  if (!plcmgr_localPreamble()) return -1;
  std::memset(out, 0, sizeof *out);
  // Steps the driver has no message for are skipped; the identity fails
  // only when a step fails, or when the driver can do none of them.
  int skipped = 0, r;

  int32_t state = 0;
  if ((r = stepOutcome(readEnableState(&state), PLCMGR_NR_ENABLE)) < 0) return -1;
  skipped += r;
  out->enable = static_cast<uint8_t>(state & 0xFF);

  ApfwParam param;
  std::memset(&param, 0, sizeof param);
  r = stepOutcome(devCtl_homeplugApfwGetParam(APFW_PARAM_ALIAS, &param), PLCMGR_NR_ALIAS);
  if (r < 0) {
    plcmgr_print("%s() devCtl_homeplugApfwGetParam failed\n", fn);
    return -1;
  }
  skipped += r;
  if (r == 0) copyTextParam(param, out->alias, sizeof out->alias);

  std::memset(&param, 0, sizeof param);
  r = stepOutcome(devCtl_homeplugApfwGetParam(APFW_PARAM_LOGICAL_NETWORK, &param),
                  PLCMGR_NR_LOGICAL_NETWORK);
  if (r < 0) {
    plcmgr_print("%s() devCtl_homeplugApfwGetParam failed\n", fn);
    return -1;
  }
  skipped += r;
  if (r == 0) copyTextParam(param, out->logical_network, sizeof out->logical_network);

  std::memcpy(out->mac, g_plcLibState.local_mac, sizeof g_plcLibState.local_mac);

  r = stepOutcome(devCtl_homeplugApstaInfo(out),
                  PLCMGR_NR_STATION_WORD | PLCMGR_NR_HOMEPLUG_VERSION | PLCMGR_NR_FIRMWARE_VERSION |
                      PLCMGR_NR_MAX_BIT_RATE);
  if (r < 0) {
    plcmgr_print("%s() devCtl_homeplugApstaInfo failed\n", fn);
    return -1;
  }
  skipped += r;
  r = stepOutcome(devCtl_homeplugGetAssociatedDeviceNumberOfEntries(out), PLCMGR_NR_STATION_COUNT);
  if (r < 0) {
    plcmgr_print("%s() devCtl_homeplugGetAssociatedDeviceNumberOfEntries failed\n", fn);
    return -1;
  }
  skipped += r;
  r = stepOutcome(devCtl_homeplugApcmNwInfo(out), PLCMGR_NR_OTHER_NETWORKS);
  if (r < 0) {
    plcmgr_print("%s() devCtl_homeplugApcmNwInfo failed\n", fn);
    return -1;
  }
  skipped += r;
  if (skipped == 6) {
    plcmgr_note(CNF_NOT_SUPPORTED);
    return -1;
  }
  return 0;
}

PLCMGR_EXPORT int devCtl_homeplugGetInterfaceStatusData(HomeplugInterfaceStatusData *out) {
  plcmgr_begin();
  return plcmgr_end(interfaceStatusData(out));
}

static int localDeviceVersion(char *out) {
  (void)devCtl_homeplugOpenLocal();
  HomeplugInterfaceStatusData scratch;
  std::memset(&scratch, 0, sizeof scratch);
  if (devCtl_homeplugApstaInfo(&scratch) != 0) {
    if (!plcmgr_lastNotSupported())
      plcmgr_print("%s() devCtl_homeplugApstaInfo failed\n",
                   "devCtl_homeplugGetLocalDeviceVersion");
    return -1;
  }
  if (g_plcOutcome.not_reported & PLCMGR_NR_FIRMWARE_VERSION) {
    // No version to deliver: an empty text, local_version as it was.
    out[0] = '\0';
    plcmgr_note(CNF_NOT_SUPPORTED);
    return -1;
  }
  // The version text is at most 42 characters: it always ends inside the
  // 64 bytes with room for the NUL.
  std::memset(local_version.text, 0, sizeof local_version.text);
  std::memcpy(local_version.text, scratch.firmware_version,
              strnlen(scratch.firmware_version, sizeof local_version.text - 1));
  std::memcpy(out, local_version.text, std::strlen(local_version.text) + 1);

  const char *mark = std::strstr(local_version.text, kSvnMarker);
  if (!mark) return -1;
  local_version.revision =
      static_cast<int32_t>(std::strtol(mark + sizeof kSvnMarker - 1, nullptr, 10));
  return 0;
}

PLCMGR_EXPORT int devCtl_homeplugGetLocalDeviceVersion(char *out) {
  plcmgr_begin();
  return plcmgr_end(localDeviceVersion(out));
}

}  // extern "C"
