/*
 * plcmgr.h - libplcmgr, the HomePlug AV control library: the exported
 * operations, result records and data that the platform's data-model
 * handlers use.
 *
 * Results are ints: 0 success, -1 failure, unless an operation says
 * otherwise. The library keeps process-wide state and takes no lock: callers
 * run one operation at a time. The records below cross the library boundary;
 * their layouts are fixed (offsets in bytes, integers in native byte order,
 * pointers native; the offsets given are those of the 32-bit target and are
 * checked at compile time there).
 *
 * Compiles as C (C99 or later) and as C++.
 */
#ifndef PLCMGR_H
#define PLCMGR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PLCMGR_EXPORT __attribute__((visibility("default")))
#define PLCMGR_PACKED __attribute__((packed))
#else
#define PLCMGR_EXPORT
#define PLCMGR_PACKED
#endif

#if defined(__cplusplus)
#define PLCMGR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLCMGR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Records ------------------------------------------------------------ */

/* Identity of the local powerline interface, 416 bytes. */
typedef struct HomeplugInterfaceStatusData {
  uint8_t enable;              /* 0: low byte of the enable state */
  char alias[67];              /* 1: at most 64 characters, zero-filled */
  uint32_t station_word;       /* 68 */
  char mac[64];                /* 72: "xx:xx:xx:xx:xx:xx", lowercase */
  char logical_network[128];   /* 136: at most 64 characters */
  char homeplug_version[16];   /* 264: "1.1", "2.0" or empty */
  char firmware_version[64];   /* 280: "a.b.c (SVN Rev: r branch: b)" */
  char other_networks[64];     /* 344: "HomePlugAV," per network, max 5 */
  uint32_t max_bit_rate;       /* 408: 200, 1000, 1800 (Mbit/s) or 0 */
  uint32_t num_assoc_stations; /* 412 */
} HomeplugInterfaceStatusData;

/* Traffic counters of the local powerline interface, 144 bytes. */
typedef struct HomeplugInterfaceStatsData {
  uint64_t bytes_sent;                     /* 0 */
  uint64_t bytes_received;                 /* 8 */
  uint64_t packets_sent;                   /* 16 */
  uint64_t packets_received;               /* 24 */
  uint32_t errors_sent;                    /* 32 */
  uint32_t errors_received;                /* 36 */
  uint64_t unicast_packets_sent;           /* 40 */
  uint64_t unicast_packets_received;       /* 48 */
  uint32_t discard_packets_sent;           /* 56 */
  uint32_t discard_packets_received;       /* 60 */
  uint64_t multicast_packets_sent;         /* 64 */
  uint64_t multicast_packets_received;     /* 72 */
  uint64_t broadcast_packets_sent;         /* 80 */
  uint64_t broadcast_packets_received;     /* 88 */
  uint32_t unknown_proto_packets_received; /* 96 */
  uint32_t reserved;                       /* 100: alignment gap, never written */
  uint64_t mpdu_tx_acked;                  /* 104 */
  uint64_t mpdu_tx_collisions;             /* 112 */
  uint64_t mpdu_tx_failed;                 /* 120 */
  uint64_t mpdu_rx_acked;                  /* 128 */
  uint64_t mpdu_rx_failed;                 /* 136 */
} HomeplugInterfaceStatsData;

/* Size of the per-tone SNR text, NUL included. */
#define HOMEPLUG_SNR_TEXT_SIZE 27633
/* Part of it that is cleared and written for each tone report. */
#define HOMEPLUG_SNR_TEXT_USED 27632

/* One associated station, 27832 bytes (with 32-bit pointers). */
typedef struct HomeplugAssocDevice {
  char mac[104];                             /* 0: "xx:xx:xx:xx:xx:xx", lowercase */
  uint32_t tx_phy_rate;                      /* 104 */
  uint8_t tx_info[3];                        /* 108: station entry bytes 12, 11, 10 */
  uint8_t reserved0;                         /* 111: zero */
  uint32_t rx_phy_rate;                      /* 112 */
  uint8_t rx_info[3];                        /* 116: station entry bytes 18, 17, 16 */
  char snr_per_tone[HOMEPLUG_SNR_TEXT_SIZE]; /* 119: "v,v,...,v" */
  uint32_t avg_attenuation;                  /* 27752 */
  char *end_stations;                        /* 27756: "XX:..:XX,XX:..:XX" or NULL;
                                                owned by the caller, free() */
  uint8_t active;                            /* 27760: 1 or 0 */
  char firmware_version[67];                 /* 27761: or empty */
  uint32_t station_word;                     /* 27828: or 0 */
} HomeplugAssocDevice;

/* Associated stations; the array (and every end-station list in it) is
 * allocated by the library and owned by the caller, released with free(). */
typedef struct HomeplugAssocDeviceData {
  uint8_t num_devices;          /* 0 */
  HomeplugAssocDevice *devices; /* 4: num_devices records, or NULL */
} HomeplugAssocDeviceData;

/* Discovery record, 72 bytes, as the driver fills it. */
typedef struct HomeplugPlcDevice {
  uint8_t mac[6]; /* 0 */
  char text[65];  /* 6: passed through */
  uint8_t flag;   /* 71: passed through */
} HomeplugPlcDevice;

#define HOMEPLUG_MAX_DISCOVERED 16

/* Remote discovery result: a count and up to 16 packed records, 1153 bytes. */
typedef struct PLCMGR_PACKED HomeplugDiscoveredDevices {
  uint8_t num_devices;                                /* 0 */
  HomeplugPlcDevice devices[HOMEPLUG_MAX_DISCOVERED]; /* 1 + 72 * i */
} HomeplugDiscoveredDevices;

/* Firmware version of the local adapter, as last read. */
typedef struct PlcLocalVersion {
  char text[64];    /* 0: NUL-padded */
  int32_t revision; /* 64: SVN revision */
} PlcLocalVersion;

#define QOS_RULE_TABLE_SIZE 25

/* ---- Exported data ------------------------------------------------------ */

/* Written only by devCtl_homeplugGetLocalDeviceVersion. */
extern PLCMGR_EXPORT PlcLocalVersion local_version;
/* Names of the QoS classifier types, indexed by classifier id. */
extern PLCMGR_EXPORT const char *const qos_rule_table[QOS_RULE_TABLE_SIZE];

/* ---- Context ------------------------------------------------------------ */

PLCMGR_EXPORT void devCtrl_homeplugIni(void);
PLCMGR_EXPORT void devCtrl_homeplugClose(void);
/* mac: 6 bytes. Always returns -1. Needs no initialisation. */
PLCMGR_EXPORT int devCtrl_homeplugSetLocalPlcDeviceMac(const uint8_t *mac);

/* ---- Status and identity ------------------------------------------------ */

/* out: at least 20 bytes; "1.0" at offset 0, "2.0" at offset 16. */
PLCMGR_EXPORT void devCtrl_homeplugGetVersionInfo(char *out);
PLCMGR_EXPORT int devCtl_homeplugGetInterfaceStatus(int32_t *state);
PLCMGR_EXPORT int devCtl_homeplugSetInterfaceStatus(int32_t value);
PLCMGR_EXPORT int devCtl_homeplugGetInterfaceStatusData(HomeplugInterfaceStatusData *out);
/* out: at least 65 bytes. */
PLCMGR_EXPORT int devCtl_homeplugGetLocalDeviceVersion(char *out);

/* ---- Statistics, associated devices, discovery -------------------------- */

PLCMGR_EXPORT int devCtl_homeplugGetInterfaceStatsData(HomeplugInterfaceStatsData *out);
PLCMGR_EXPORT int devCtl_homeplugGetInterfaceAssocDeviceData(HomeplugAssocDeviceData *out);
PLCMGR_EXPORT int devCtrl_homeplugDiscoverLocalPLCDevice(uint32_t value, HomeplugPlcDevice *out);
/* Always returns 0. */
PLCMGR_EXPORT int devCtl_homeplugGetDiscoveredPLCDevicesData(uint32_t value,
                                                             HomeplugDiscoveredDevices *out);

/* ---- Settings and actions ----------------------------------------------- */

PLCMGR_EXPORT int devCtl_homeplugSetInterfaceAlias(const char *alias);
PLCMGR_EXPORT int devCtl_homeplugSetInterfaceLogicalNetwork(const char *name);
PLCMGR_EXPORT int devCtl_homeplugSetRemoteInterfaceAlias(const char *mac_text, const char *alias);
PLCMGR_EXPORT int devCtl_homeplugSetRemoteAltChipInterfaceAlias(const char *mac_text,
                                                                const char *alias);
PLCMGR_EXPORT int devCtl_homeplugSetLedCtrol(const char *mode);
PLCMGR_EXPORT int devCtl_homeplugSetInterfaceNetworkPassword(const char *network_password);
/* buf: at least 8 bytes; on entry the candidate network password, on return
 * that text or "Private". */
PLCMGR_EXPORT int devCtl_homeplugGetNPW(char *buf);
PLCMGR_EXPORT int devCtl_homeplugUKEAction(uint32_t action, uint32_t *result);
PLCMGR_EXPORT int devCtl_homeplugSTDBYAction(uint32_t command);
PLCMGR_EXPORT int devCtl_homeplugIeee1905FOBAction(uint32_t arg1, uint32_t arg2, uint32_t arg3);

/* ---- QoS presets ---------------------------------------------------------- */

/* qos_type 0 (fast QoS) only; *fast_type 1 to 5 selects the preset. */
PLCMGR_EXPORT int devCtl_homeplugSetQoS(uint32_t qos_type, const uint8_t *fast_type);
PLCMGR_EXPORT int devCtl_homeplugGetQoS(void);
/* 1: the adapter took the rule set; 0: it did not. */
PLCMGR_EXPORT int internet_qos(void);
PLCMGR_EXPORT int games_qos(void);
PLCMGR_EXPORT int iptv_qos(void);
PLCMGR_EXPORT int avo_qos(void);
PLCMGR_EXPORT int voip_qos(void);

/* ---- Mains zero-crossing check ------------------------------------------ */

/* 1: answered (*verdict 1 correct, 0 not); 0: no confirmation; -1: not
 * initialised or the local adapter refused to open. */
PLCMGR_EXPORT int devCtl_homeplugGetDebug(uint32_t *verdict);

/* ---- Outcome of the last operation -------------------------------------- */

/* What the last exported operation (other than this query) came to. The
 * operations keep their results (-1 and so on); this tells a failure apart
 * from a request the adapter's driver has no message for. */
#define PLCMGR_OUTCOME_DONE 0          /* no failure */
#define PLCMGR_OUTCOME_FAILED 1        /* failed: no answer, refused, error */
#define PLCMGR_OUTCOME_NOT_SUPPORTED 2 /* the driver cannot do it */
/* devCtl_homeplugGetNPW only (-1): the adapter cannot tell, being in no
 * network (a driver that compares network IDs, not keys). */
#define PLCMGR_OUTCOME_UNKNOWN 3

/* Fields of the last operation's record that the adapter did not report
 * (the driver has no message for them): they hold 0 or an empty text, not a
 * value. Only records that combine parts set them: the interface identity
 * and the associated stations (for every station alike). */
#define PLCMGR_NR_ENABLE 0x0001u           /* enable state */
#define PLCMGR_NR_ALIAS 0x0002u            /* alias */
#define PLCMGR_NR_LOGICAL_NETWORK 0x0004u  /* logical network */
#define PLCMGR_NR_STATION_WORD 0x0008u     /* station word */
#define PLCMGR_NR_HOMEPLUG_VERSION 0x0010u /* HomePlug version */
#define PLCMGR_NR_FIRMWARE_VERSION 0x0020u /* firmware version */
#define PLCMGR_NR_OTHER_NETWORKS 0x0040u   /* other networks present */
#define PLCMGR_NR_MAX_BIT_RATE 0x0080u     /* maximum bit rate */
#define PLCMGR_NR_STATION_COUNT 0x0100u    /* number of associated stations */
#define PLCMGR_NR_SNR 0x0200u              /* per-tone SNR and attenuation */
#define PLCMGR_NR_END_STATIONS 0x0400u     /* bridged end stations */
#define PLCMGR_NR_STATION_INFO 0x0800u     /* the two 3-byte groups of a station */

/* Returns a PLCMGR_OUTCOME_ value; *not_reported (when not NULL) receives
 * the PLCMGR_NR_ bits of the fields not reported. Needs no initialisation,
 * makes no driver request. */
PLCMGR_EXPORT int devCtl_homeplugGetLastOutcome(uint32_t *not_reported);

/* ---- Layout checks ------------------------------------------------------ */

PLCMGR_STATIC_ASSERT(sizeof(HomeplugInterfaceStatusData) == 416, "status");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, alias) == 1, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, station_word) == 68, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, mac) == 72, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, logical_network) == 136, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, homeplug_version) == 264, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, firmware_version) == 280, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, other_networks) == 344, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, max_bit_rate) == 408, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatusData, num_assoc_stations) == 412, "");

PLCMGR_STATIC_ASSERT(sizeof(HomeplugInterfaceStatsData) == 144, "stats");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, errors_sent) == 32, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, unicast_packets_sent) == 40, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, discard_packets_sent) == 56, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, multicast_packets_sent) == 64, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, broadcast_packets_received) == 88, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, unknown_proto_packets_received) == 96,
                     "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, reserved) == 100, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, mpdu_tx_acked) == 104, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugInterfaceStatsData, mpdu_rx_failed) == 136, "");

PLCMGR_STATIC_ASSERT(sizeof(HomeplugPlcDevice) == 72, "plc device");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugPlcDevice, text) == 6, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugPlcDevice, flag) == 71, "");
PLCMGR_STATIC_ASSERT(sizeof(HomeplugDiscoveredDevices) == 1153, "discovered");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugDiscoveredDevices, devices) == 1, "");
PLCMGR_STATIC_ASSERT(sizeof(PlcLocalVersion) == 68, "local_version");
PLCMGR_STATIC_ASSERT(offsetof(PlcLocalVersion, revision) == 64, "");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
PLCMGR_STATIC_ASSERT(sizeof(HomeplugAssocDevice) == 27832, "assoc device");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, tx_phy_rate) == 104, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, tx_info) == 108, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, reserved0) == 111, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, rx_phy_rate) == 112, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, rx_info) == 116, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, snr_per_tone) == 119, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, avg_attenuation) == 27752, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, end_stations) == 27756, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, active) == 27760, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, firmware_version) == 27761, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, station_word) == 27828, "");
PLCMGR_STATIC_ASSERT(sizeof(HomeplugAssocDeviceData) == 8, "assoc data");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDeviceData, devices) == 4, "");
PLCMGR_STATIC_ASSERT(sizeof(qos_rule_table) == 25 * 4, "rule table");
#elif defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
/* 64-bit hosts: every pointer at its natural alignment. */
PLCMGR_STATIC_ASSERT(sizeof(HomeplugAssocDevice) == 27840, "assoc device");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, end_stations) == 27760, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, active) == 27768, "");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDevice, station_word) == 27836, "");
PLCMGR_STATIC_ASSERT(sizeof(HomeplugAssocDeviceData) == 16, "assoc data");
PLCMGR_STATIC_ASSERT(offsetof(HomeplugAssocDeviceData, devices) == 8, "");
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLCMGR_H */
