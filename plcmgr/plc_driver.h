/*
 * plc_driver.h - the calls libplcmgr makes into the PLC driver library
 * (libplcmgr_drv) and the records they exchange.
 *
 * libplcmgr does not list the driver as a needed library: these symbols bind
 * at load time to the driver the host process has already loaded
 * (RTLD_GLOBAL). Unit tests link a scripted fake instead.
 *
 * Every Exec_ request except Exec_APCM_STDBY_CMD fills a confirmation block
 * that the caller provides. Each block starts with PlcCnfHeader; the body
 * starts at offset 8 and is valid only when the status is CNF_ARRIVED. A body
 * that holds driver-allocated data is released exactly once, after
 * CNF_ARRIVED, by the matching Free_..._CNF given the address of the body.
 *
 * Offsets in the comments are those with 32-bit pointers (the target); they
 * are checked at compile time there. Integers are in native byte order.
 * l2driver_open makes the named device the target of all later requests
 * until the next open.
 */
#ifndef PLC_DRIVER_H
#define PLC_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__cplusplus)
#define PLC_DRV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PLC_DRV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Confirmation status word (offset 0 of every block). */
#define CNF_NO_RESPONSE 0u /* no answer: link down */
#define CNF_ARRIVED 1u     /* the confirmation arrived; the body is valid */
#define CNF_STA_ERROR 2u   /* the station returned an error (see header) */
/* The driver has no message for this request (a driver that speaks only
 * the standard messages): nothing was sent, and the body is not valid. */
#define CNF_NOT_SUPPORTED 3u
/* Any other value is an internal error of the driver. */

/* Result of the calls without a confirmation block (the QoS rule calls and
 * Exec_APCM_STDBY_CMD) when the driver has no message for them. */
#define PLC_DRV_NOT_SUPPORTED (-95)

typedef struct PlcCnfHeader {
  uint32_t status;     /* 0: CNF_... */
  uint8_t err_reason;  /* 4: with CNF_STA_ERROR, the station's reason */
  uint8_t err_version; /* 5: with CNF_STA_ERROR, message version */
  uint16_t err_mtype;  /* 6: with CNF_STA_ERROR, message type */
} PlcCnfHeader;

/* Block of the requests whose body is one 32-bit word: the set result
 * (0 = success) or, for a query, the value read. Used by the parameter sets,
 * Exec_APFW_TR069_ENABLE_PLC, Exec_APCM_SET_KEY_USE_DEFAULT_NID and
 * Exec_APFW_1905_FOB_CMD. Nothing to release. */
typedef struct PlcResultCnf {
  PlcCnfHeader hdr; /* 0 */
  uint32_t result;  /* 8 */
} PlcResultCnf;

/* ---- Start, stop, target ---------------------------------------------- */

int l2driver_ini(const char *ifname);
int l2driver_close(void);
/* Nonzero: the device named by its MAC text opened and is now the target. */
int l2driver_open(const char *mac_text, const char *device_password);

/* ---- Adapter parameters ------------------------------------------------ */

/* Request of the two parameter sets, passed by value. */
typedef struct ApfwSetParamReq {
  uint16_t param_id; /* 0 */
  uint32_t width;    /* 4: item width in bytes, 1 or 4 */
  uint16_t count;    /* 8: number of items */
  const void *data;  /* 12: count bytes (width 1) or count words (width 4) */
} ApfwSetParamReq;

int Exec_APFW_SET_U8_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf);
int Exec_APFW_SET_U32_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf);

typedef struct ApfwGetParamBody {
  uint32_t width;        /* 8: item width in bytes */
  uint16_t count;        /* 12: number of items */
  uint16_t reserved;     /* 14 */
  const uint32_t *items; /* 16: count words, driver-allocated */
} ApfwGetParamBody;

typedef struct ApfwGetParamCnf {
  PlcCnfHeader hdr;      /* 0 */
  ApfwGetParamBody body; /* 8 */
} ApfwGetParamCnf;

int Exec_APFW_GET_PARAM(uint16_t param_id, ApfwGetParamCnf *cnf);
void Free_APFW_GET_PARAM_CNF(ApfwGetParamBody *body);

/* ---- Station information ----------------------------------------------- */

/* Build word: bits 0-19 the SVN revision, bits 20-27 the branch. */
#define APSTA_BUILD_REVISION(w) ((uint32_t)(w)&0xFFFFFu)
#define APSTA_BUILD_BRANCH(w) (((uint32_t)(w) >> 20) & 0xFFu)

/* Parts of the station information the driver has no message for
 * (not_reported): their fields hold no value. A driver that reports
 * everything leaves the byte as the caller zeroed it. */
#define APSTA_NR_FIRMWARE 0x01u     /* firmware numbers and build word */
#define APSTA_NR_STATION_WORD 0x02u /* station word */
#define APSTA_NR_HP_VERSION 0x04u   /* HomePlug version code */
#define APSTA_NR_RATE 0x08u         /* rate code */

typedef struct ApstaInfoBody {
  union { /* 8: driver-owned data, released by Free_ */
    void *drv_data;
    uint64_t drv_data_slot; /* keeps the slot 8 bytes wide everywhere */
  } u;
  uint32_t build_word;     /* 16 */
  uint8_t reserved1[20];   /* 20 */
  uint32_t station_word;   /* 40 */
  uint8_t reserved2[8];    /* 44 */
  uint8_t fw_third;        /* 52: firmware version, third number */
  uint8_t fw_second;       /* 53: second number */
  uint8_t fw_first;        /* 54: first number */
  uint8_t not_reported;    /* 55: APSTA_NR_ bits; 0 = all reported */
  uint8_t reserved3[8];    /* 56 */
  uint8_t hp_version_code; /* 64: 0 = HomePlug AV 1.1, 1 = 2.0 */
  uint8_t rate_code;       /* 65: 0 = 200, 1 = 1000, 2 = 1800 Mbit/s */
  uint8_t reserved4[2];    /* 66 */
} ApstaInfoBody;

typedef struct ApstaInfoCnf {
  PlcCnfHeader hdr;   /* 0 */
  ApstaInfoBody body; /* 8 */
} ApstaInfoCnf;

int Exec_APSTA_INFO(ApstaInfoCnf *cnf);
void Free_APSTA_INFO_CNF(ApstaInfoBody *body);

/* Enable state: value APFW_ENABLE_PLC_QUERY reads it into the result word;
 * any other value is a requested state, passed through unchanged. */
#define APFW_ENABLE_PLC_QUERY 2
int Exec_APFW_TR069_ENABLE_PLC(int32_t value, PlcResultCnf *cnf);

/* ---- Network statistics and information -------------------------------- */

/* One associated station in the list of the network-statistics
 * confirmation. not_reported (a reserved byte: 0 from a driver that reports
 * everything) marks the two 3-byte groups as holding no value. */
#define APCM_NR_INFO 0x01u
typedef struct ApcmStationEntry {
  struct ApcmStationEntry *next; /* 0: null at the end */
  uint8_t mac[6];                /* 4 */
  uint8_t tx_info[3];            /* 10 */
  uint8_t not_reported;          /* 13: APCM_NR_INFO, or 0 */
  uint16_t tx_rate;              /* 14: transmit PHY rate */
  uint8_t rx_info[3];            /* 16 */
  uint8_t reserved1;             /* 19 */
  uint16_t rx_rate;              /* 20: receive PHY rate */
  uint16_t reserved2;            /* 22 */
} ApcmStationEntry;

typedef struct ApcmNwStatsReq { /* passed by value, all zero */
  uint8_t reserved[12];
} ApcmNwStatsReq;

typedef struct ApcmNwStatsBody {
  uint8_t num_stations;       /* 8 */
  uint8_t reserved[3];        /* 9 */
  ApcmStationEntry *stations; /* 12: driver-allocated list */
} ApcmNwStatsBody;

typedef struct ApcmNwStatsCnf {
  PlcCnfHeader hdr;     /* 0 */
  ApcmNwStatsBody body; /* 8 */
} ApcmNwStatsCnf;

int Exec_APCM_NW_STATS(ApcmNwStatsReq req, ApcmNwStatsCnf *cnf);
void Free_APCM_NW_STATS_CNF(ApcmNwStatsBody *body);

typedef struct ApcmNwInfoReq { /* passed by value: 0, then 1, then zeros */
  uint32_t reserved0;          /* 0 */
  uint8_t query;               /* 4: 1 */
  uint8_t reserved1[3];
} ApcmNwInfoReq;

typedef struct ApcmNwInfoBody {
  uint8_t num_networks; /* 8 */
  uint8_t reserved[3];  /* 9 */
  void *drv_data;       /* 12: driver-owned data, released by Free_ */
} ApcmNwInfoBody;

typedef struct ApcmNwInfoCnf {
  PlcCnfHeader hdr;    /* 0 */
  ApcmNwInfoBody body; /* 8 */
} ApcmNwInfoCnf;

int Exec_APCM_NW_INFO(ApcmNwInfoReq req, ApcmNwInfoCnf *cnf);
void Free_APCM_NW_INFO_CNF(ApcmNwInfoBody *body);

/* ---- Interface counters ------------------------------------------------- */

/* Same layout as HomeplugInterfaceStatsData of plcmgr.h. */
typedef struct ApfwStatsBody {
  uint64_t bytes_sent;                     /* 0 (block offset 8) */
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
  uint32_t reserved;                       /* 100: alignment gap */
  uint64_t mpdu_tx_acked;                  /* 104 */
  uint64_t mpdu_tx_collisions;             /* 112 */
  uint64_t mpdu_tx_failed;                 /* 120 */
  uint64_t mpdu_rx_acked;                  /* 128 */
  uint64_t mpdu_rx_failed;                 /* 136 */
} ApfwStatsBody;

typedef struct ApfwStatsCnf {
  PlcCnfHeader hdr;   /* 0 */
  ApfwStatsBody body; /* 8 */
} ApfwStatsCnf;

int Exec_APFW_TR069_GET_STATS(ApfwStatsCnf *cnf);

/* ---- Per-tone information (everything inline, nothing to release) ----- */

/* Room for tone bytes in the confirmation: as many as the 16-bit count field
 * can express, so that no answer a driver may give writes past the block
 * (about 64 KiB: callers take it from the heap, not from the stack). */
#define APFW_TONE_INFO_MAX_TONES 65535u

typedef struct ApfwToneInfoCnf {
  PlcCnfHeader hdr;                        /* 0 */
  uint16_t reserved;                       /* 8 */
  uint16_t num_tones;                      /* 10 */
  uint16_t avg_attenuation;                /* 12 */
  uint8_t tones[APFW_TONE_INFO_MAX_TONES]; /* 14: one byte per tone */
} ApfwToneInfoCnf;

/* station_mac: the station's 6 MAC bytes; the target answers for it. */
int Exec_APFW_TR069_GET_TONE_INFO(const uint8_t *station_mac, ApfwToneInfoCnf *cnf);

/* ---- Bridged end stations ---------------------------------------------- */

typedef struct ApcmBridgeEntry {
  struct ApcmBridgeEntry *next; /* 0: null at the end */
  uint8_t mac[6];               /* 4 */
  uint8_t reserved[2];          /* 10 */
} ApcmBridgeEntry;

typedef struct ApcmBrgInfoBody {
  uint16_t reserved0;       /* 8 */
  uint8_t num_bridged;      /* 10 */
  uint8_t reserved1;        /* 11 */
  ApcmBridgeEntry *bridged; /* 12: driver-allocated list */
} ApcmBrgInfoBody;

typedef struct ApcmBrgInfoCnf {
  PlcCnfHeader hdr;     /* 0 */
  ApcmBrgInfoBody body; /* 8 */
} ApcmBrgInfoCnf;

int Exec_APCM_BRG_INFO(ApcmBrgInfoCnf *cnf);
void Free_APCM_BRG_INFO_CNF(ApcmBrgInfoBody *body);

/* ---- Discovery ---------------------------------------------------------- */

/* Discovery record, 72 bytes, as the driver fills it. */
typedef struct PlcDiscoveryRecord {
  uint8_t mac[6]; /* 0 */
  char text[65];  /* 6 */
  uint8_t flag;   /* 71 */
} PlcDiscoveryRecord;

/* Records the remote discovery reports at most (more are not taken). */
#define PLC_DISCOVERY_MAX_RECORDS 16
/* Room in the library's record buffer: as many records as the low byte of
 * the result can count, so that no answer writes past it. */
#define PLC_DISCOVERY_BUFFER_RECORDS 255

/* Nonzero: a local device was found and written into *record. */
int l2driver_discoverLocalPLCDevice(const char *ifname, uint32_t value, PlcDiscoveryRecord *record);
/* Fills records (the buffer holds PLC_DISCOVERY_BUFFER_RECORDS); the low
 * byte of the result is the number of records. */
int l2driver_discoverRemotePLCDevice(const char *ifname, uint32_t value,
                                     PlcDiscoveryRecord *records);

/* ---- Network key, UKE, standby, IEEE 1905 FOB -------------------------- */

#define PLC_NMK_LEN 16

/* Writes the 16-byte network membership key derived from the network
 * password into nmk. Nonzero: success. */
int l2driver_GenerateNMK(const char *network_password, uint8_t *nmk);

/* Key block, passed by value. */
typedef struct ApcmSetKeyReq {
  uint8_t nmk[PLC_NMK_LEN]; /* 0 */
  uint32_t reserved;        /* 16: 0 */
} ApcmSetKeyReq;

int Exec_APCM_SET_KEY_USE_DEFAULT_NID(ApcmSetKeyReq key, PlcResultCnf *cnf);

/* Optional call, for drivers that cannot read the adapter's key back: the
 * network ID derived from nmk (16 bytes) is compared with the one of the
 * network the target adapter is in. The result word is one of PLC_NID_...
 * A driver without it does not define the symbol: callers bind it weakly. */
#define PLC_NID_SAME 0u      /* the adapter's network uses this key */
#define PLC_NID_DIFFERENT 1u /* it uses another key */
#define PLC_NID_UNKNOWN 2u   /* the adapter is in no network: nothing to compare */
int Exec_APCM_NID_CHECK(const uint8_t *nmk, PlcResultCnf *cnf);

typedef struct ApcmUkeCnf {
  PlcCnfHeader hdr; /* 0 */
  uint8_t state;    /* 8: upper four bits: the state the adapter reports */
  uint8_t reserved[3];
} ApcmUkeCnf;

int Exec_APCM_UKE_CMD(uint32_t action, ApcmUkeCnf *cnf);

/* No confirmation block; the result carries no meaning for the library. */
int Exec_APCM_STDBY_CMD(uint32_t command);

/* IEEE 1905 FOB request, passed by address. */
typedef struct ApfwFobReq {
  uint32_t arg1; /* 0 */
  uint32_t arg2; /* 4 */
  uint16_t arg3; /* 8 */
  uint16_t reserved;
} ApfwFobReq;

int Exec_APFW_1905_FOB_CMD(const ApfwFobReq *req, PlcResultCnf *cnf);

/* ---- QoS classification rules ------------------------------------------ */

typedef struct QosRulesHeader {
  uint32_t version; /* 0: 1 */
  uint16_t kind;    /* 4: 105 */
  uint8_t reserved[2];
} QosRulesHeader;

/* Classifier part of a rule (rule bytes 4 to 43). */
typedef struct QosClassifier {
  uint8_t enabled;        /* 4: 1 in every preset rule */
  uint8_t reserved0[3];   /* 5 */
  uint32_t classifier_id; /* 8: index into qos_rule_table */
  uint8_t reserved1[12];  /* 12 */
  uint8_t value_len;      /* 24 */
  uint8_t value[19];      /* 25: most significant byte first */
} QosClassifier;

typedef struct QosRule {
  uint32_t cap;      /* 0: channel access priority 0-3 */
  QosClassifier cls; /* 4 */
} QosRule;

/* Rules the library takes from a read (a larger count is taken as this). */
#define QOS_MAX_RULES 40
/* Room in the library's read block: as many rules as the 8-bit count can
 * name, so that no answer writes past it. */
#define QOS_READ_BLOCK_RULES 255
/* 8-bit result of l2driver_SetQoSRules when the adapter took the rules. */
#define QOS_SET_ACCEPTED 13

int l2driver_SetQoSRules(const QosRulesHeader *hdr, uint32_t num_rules, const QosRule *rules);
/* Fills *num_rules and that many rules (the block holds
 * QOS_READ_BLOCK_RULES). Zero: failure. */
int l2driver_GetQoSRules(const QosRulesHeader *hdr, uint8_t *num_rules, QosRule *rules);
int l2driver_ExtractClassifRule(QosClassifier cls, uint32_t *classifier_id);

/* ---- Debug request (mains zero-crossing measurement) ------------------- */

typedef struct ApfwDebugReq { /* passed by value */
  uint8_t bytes[257];
} ApfwDebugReq;

/* The interface defines only the data pointer: the word at 8 is where the
 * body starts (the address Free_APFW_GET_DEBUG_CNF takes) and holds nothing
 * a reader may rely on. A null pointer is no data. */
typedef struct ApfwDebugBody {
  uint32_t reserved;   /* 8: not defined; never read */
  const uint8_t *data; /* 12: driver-allocated debug data, 12 bytes used */
} ApfwDebugBody;

typedef struct ApfwDebugCnf {
  PlcCnfHeader hdr;   /* 0 */
  ApfwDebugBody body; /* 8 */
} ApfwDebugCnf;

int Exec_APFW_GET_DEBUG(ApfwDebugReq req, ApfwDebugCnf *cnf);
void Free_APFW_GET_DEBUG_CNF(ApfwDebugBody *body);

/* ---- Layout checks ------------------------------------------------------ */

PLC_DRV_STATIC_ASSERT(sizeof(PlcCnfHeader) == 8, "cnf header");
PLC_DRV_STATIC_ASSERT(offsetof(PlcResultCnf, result) == 8, "result word");
PLC_DRV_STATIC_ASSERT(offsetof(ApstaInfoCnf, body.build_word) == 16, "build");
PLC_DRV_STATIC_ASSERT(offsetof(ApstaInfoCnf, body.station_word) == 40, "sta");
PLC_DRV_STATIC_ASSERT(offsetof(ApstaInfoCnf, body.fw_third) == 52, "fw");
PLC_DRV_STATIC_ASSERT(offsetof(ApstaInfoCnf, body.fw_first) == 54, "fw");
PLC_DRV_STATIC_ASSERT(offsetof(ApstaInfoCnf, body.not_reported) == 55, "not reported");
PLC_DRV_STATIC_ASSERT(offsetof(ApstaInfoCnf, body.hp_version_code) == 64, "hp");
PLC_DRV_STATIC_ASSERT(offsetof(ApstaInfoCnf, body.rate_code) == 65, "rate");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwStatsCnf, body) == 8, "stats body");
PLC_DRV_STATIC_ASSERT(sizeof(ApfwStatsBody) == 144, "stats body size");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwStatsBody, unknown_proto_packets_received) == 96, "stats 96");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwStatsBody, mpdu_tx_acked) == 104, "stats");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwToneInfoCnf, num_tones) == 10, "tones");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwToneInfoCnf, avg_attenuation) == 12, "att");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwToneInfoCnf, tones) == 14, "tone bytes");
PLC_DRV_STATIC_ASSERT(sizeof(((ApfwToneInfoCnf *)0)->tones) == UINT16_MAX,
                      "room for every tone count");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmUkeCnf, state) == 8, "uke");
PLC_DRV_STATIC_ASSERT(sizeof(ApcmNwStatsReq) == 12, "nw stats req");
PLC_DRV_STATIC_ASSERT(sizeof(ApcmNwInfoReq) == 8, "nw info req");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmNwInfoCnf, body.num_networks) == 8, "nets");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmBrgInfoCnf, body.num_bridged) == 10, "brg");
PLC_DRV_STATIC_ASSERT(sizeof(ApcmSetKeyReq) == 20, "key block");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwFobReq, arg3) == 8, "fob");
PLC_DRV_STATIC_ASSERT(sizeof(PlcDiscoveryRecord) == 72, "discovery record");
PLC_DRV_STATIC_ASSERT(offsetof(PlcDiscoveryRecord, flag) == 71, "disc flag");
PLC_DRV_STATIC_ASSERT(sizeof(QosRulesHeader) == 8, "qos header");
PLC_DRV_STATIC_ASSERT(sizeof(QosClassifier) == 40, "qos classifier");
PLC_DRV_STATIC_ASSERT(sizeof(QosRule) == 44, "qos rule");
PLC_DRV_STATIC_ASSERT(offsetof(QosRule, cls.classifier_id) == 8, "qos id");
PLC_DRV_STATIC_ASSERT(offsetof(QosRule, cls.value_len) == 24, "qos len");
PLC_DRV_STATIC_ASSERT(offsetof(QosRule, cls.value) == 25, "qos value");
PLC_DRV_STATIC_ASSERT(sizeof(ApfwDebugReq) == 257, "debug req");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
PLC_DRV_STATIC_ASSERT(offsetof(ApfwSetParamReq, width) == 4, "set width");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwSetParamReq, count) == 8, "set count");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwSetParamReq, data) == 12, "set data");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwGetParamCnf, body.width) == 8, "get width");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwGetParamCnf, body.count) == 12, "get count");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwGetParamCnf, body.items) == 16, "get items");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmNwStatsCnf, body.num_stations) == 8, "n");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmNwStatsCnf, body.stations) == 12, "list");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmStationEntry, mac) == 4, "entry mac");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmStationEntry, tx_info) == 10, "entry tx");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmStationEntry, not_reported) == 13, "entry nr");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmStationEntry, tx_rate) == 14, "tx rate");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmStationEntry, rx_info) == 16, "entry rx");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmStationEntry, rx_rate) == 20, "rx rate");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmBrgInfoCnf, body.bridged) == 12, "brg list");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmBridgeEntry, mac) == 4, "brg mac");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwDebugCnf, body.data) == 12, "debug data");
#elif defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
/* 64-bit hosts: driver pointers at their natural alignment, 16. */
PLC_DRV_STATIC_ASSERT(offsetof(ApfwSetParamReq, data) == 16, "set data");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwGetParamCnf, body.items) == 16, "get items");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmNwStatsCnf, body.stations) == 16, "list");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmNwInfoCnf, body.drv_data) == 16, "nw info");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmBrgInfoCnf, body.bridged) == 16, "brg list");
PLC_DRV_STATIC_ASSERT(offsetof(ApfwDebugCnf, body.data) == 16, "debug data");
PLC_DRV_STATIC_ASSERT(offsetof(ApcmStationEntry, mac) == 8, "entry mac");
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLC_DRIVER_H */
