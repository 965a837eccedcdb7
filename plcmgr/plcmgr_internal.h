// plcmgr_internal.h - what the library's own files share: the module state,
// the local preamble, the adapter parameter access and the device password.
// Nothing here is exported from libplcmgr.so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plc_driver.h"
#include "plcmgr.h"

// Interface name handed to l2driver_ini and to the discovery calls.
#define PLCMGR_IFNAME "plc0"

// Module state, one per process, all zero when the library is loaded.
struct PlcLibState {
  int32_t initialised;      // set by devCtrl_homeplugIni, cleared by Close
  int32_t local_mac_known;  // set by SetLocalPlcDeviceMac; survives Close
  char local_mac[20];       // "xx:xx:xx:xx:xx:xx", NUL-padded
};

extern PlcLibState g_plcLibState;

// Adapter parameter block: count items in use, an 8-bit parameter holds one
// byte (one text character) in the low byte of each item.
#define APFW_PARAM_MAX_ITEMS 64
struct ApfwParam {
  uint16_t count;
  uint32_t items[APFW_PARAM_MAX_ITEMS];
};

// APFW parameter ids.
#define APFW_PARAM_NMK 36
#define APFW_PARAM_ALIAS 37
#define APFW_PARAM_LOGICAL_NETWORK 38
#define APFW_PARAM_LED_CTRL 62
#define APFW_PARAM_REMOTE_ALT_ALIAS 75

// Points the driver at the local adapter once the library is initialised
// and the local MAC is known. False only when the open was tried and the
// driver refused it; otherwise nothing is opened and the answer is true.
bool devCtl_homeplugOpenLocal(void);

// True when the caller may proceed: initialised and the local open (if any)
// accepted. Every local operation starts with it.
bool plcmgr_localPreamble(void);

int devCtl_homeplugApfwGetParam(uint16_t id, ApfwParam *block);
// width: item width in bytes, 1 or 4.
int devCtl_homeplugApfwSetParam(uint32_t width, uint16_t id, ApfwParam *block);

// The device password handed to l2driver_open: read at initialisation from
// the file PLCMGR_DEVICE_PASSWORD_FILE names (default
// /etc/plcmgr/device_password), first line. Never print, log or return it
// to a caller of the library. Empty when the setting is missing or invalid.
#define PLCMGR_DEVICE_PASSWORD_SIZE 52
#define PLCMGR_DEVICE_PASSWORD_MAX_LEN 49
struct PlcDevicePassword {
  char text[PLCMGR_DEVICE_PASSWORD_SIZE];  // NUL-terminated; empty if unset
  int32_t warned;                          // the missing-setting line was printed (once a process)
  int32_t warned_readable;                 // the others-can-read line was printed (once)
};
extern PlcDevicePassword g_plcDevicePassword;
const char *plcmgr_devicePassword(void);
// Reads the setting again (done by devCtrl_homeplugIni).
void plcmgr_loadDevicePassword(void);

// printf to standard output, flushed at once (hosts and tests read the lines
// as they come).
void plcmgr_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes the 6 bytes as "%02x:%02x:%02x:%02x:%02x:%02x" into out (>= 18).
void plcmgr_formatMacLower(const uint8_t *mac, char *out);

// Station information (shared with the associated-device listing): fills
// station word, HomePlug version, firmware version and maximum bit rate.
int devCtl_homeplugApstaInfo(HomeplugInterfaceStatusData *out);
// PLCMGR_NR_ bits of a station-information body's APSTA_NR_ bits.
uint32_t plcmgr_apstaNotReported(uint8_t nr);
// "%d.%d.%d (SVN Rev: %d branch: %d)" from a station-information body.
void plcmgr_formatFirmwareVersion(const ApstaInfoBody *body, char *out, size_t size);

// Network statistics (12-byte request of zeros) into a zeroed *cnf; true
// when the confirmation arrived (release it with Free_APCM_NW_STATS_CNF).
bool plcmgr_requestNwStats(ApcmNwStatsCnf *cnf);

// Fills the SNR text and average attenuation of one station record.
int devCtl_homeplugGetToneInfo(HomeplugAssocDevice *dev, const uint8_t *mac);
// Formats the SNR text of tone bytes into out (out_size bytes, NUL
// included): "%d," per tone, "%d" for the last, stopping at the last value
// that fits. Returns the text length.
size_t plcmgr_formatSnrText(const uint8_t *tones, size_t num_tones, char *out, size_t out_size);

// Outcome of the exported operation running now (devCtl_homeplugGetLastOutcome
// reads it): every exported operation starts with plcmgr_begin; each driver
// status the library acts on goes through plcmgr_note; plcmgr_end records
// the failure the operation returns.
struct PlcOutcome {
  int32_t outcome;        // PLCMGR_OUTCOME_...
  uint32_t not_reported;  // PLCMGR_NR_... bits
  uint32_t last_status;   // the last confirmation status noted
};
extern PlcOutcome g_plcOutcome;
void plcmgr_begin(void);
// Notes a confirmation status and returns it.
uint32_t plcmgr_note(uint32_t status);
// True when the last status noted was CNF_NOT_SUPPORTED.
bool plcmgr_lastNotSupported(void);
// rc is the operation's result; failed says whether it is a failure. A
// failure is recorded as not supported when the last status noted says so,
// else as failed. Returns rc.
int plcmgr_end(int rc, bool failed);
inline int plcmgr_end(int rc) {
  return plcmgr_end(rc, rc != 0);
}
