// The HomePlug AV management messages (MMEs) the standard driver speaks:
// frame header, request bodies, answer bodies, and the reassembly of a
// fragmented answer. Field layouts: docs/homeplug-mme.md.
//
// Everything is encoded and decoded byte by byte (little-endian inside the
// MME, the EtherType big-endian), never by laying a struct over the bytes;
// every read checks the length first. Nothing here touches a socket.
#ifndef PLCDRV_HPAV_MME_CODEC_H
#define PLCDRV_HPAV_MME_CODEC_H

#include <stddef.h>
#include <stdint.h>

namespace hpav {

constexpr uint16_t kEtherType = 0x88E1;
constexpr uint8_t kMmv = 0x01;
constexpr size_t kEthHeaderLen = 14;
constexpr size_t kHeaderLen = 19;  // Ethernet header, MMV, MMTYPE, FMI
constexpr size_t kMinFrameLen = 60;
constexpr size_t kMaxFrameLen = 1514;
constexpr size_t kMaxFragmentBody = kMaxFrameLen - kHeaderLen;
constexpr size_t kMaxFragments = 8;
constexpr size_t kMaxBody = 8192;  // a reassembled answer at most
constexpr size_t kHfidLen = 64;
constexpr size_t kNidLen = 7;
constexpr size_t kNmkLen = 16;

// Requests; the confirmation of each is the request's type plus one.
constexpr uint16_t CM_SET_KEY_REQ = 0x6008;
constexpr uint16_t CM_BRG_INFO_REQ = 0x6020;
constexpr uint16_t CM_STA_CAP_REQ = 0x6034;
constexpr uint16_t CM_NW_INFO_REQ = 0x6038;
constexpr uint16_t CM_HFID_REQ = 0x6040;
constexpr uint16_t CM_MME_ERROR_IND = 0x6046;
constexpr uint16_t CM_NW_STATS_REQ = 0x6048;
constexpr uint16_t cnf_of(uint16_t req) {
  return static_cast<uint16_t>(req + 1);
}
// The vendor range, which this driver never sends.
constexpr bool is_vendor_mmtype(uint16_t t) {
  return t >= 0x8000 && t <= 0xBFFF;
}

// CM_HFID request types; a confirmation answers with the same type or 0xFF.
constexpr uint8_t HFID_GET_MANUFACTURER = 0x00;
constexpr uint8_t HFID_GET_USER = 0x01;
constexpr uint8_t HFID_GET_NETWORK = 0x02;
constexpr uint8_t HFID_SET_USER = 0x03;
constexpr uint8_t HFID_SET_NETWORK = 0x04;
constexpr uint8_t HFID_FAILURE = 0xFF;

// ---- byte helpers -------------------------------------------------------

struct Reader {
  const uint8_t *p;
  size_t len;
  size_t pos;
};

inline Reader reader(const uint8_t *p, size_t len) {
  return Reader{p, len, 0};
}
bool get_u8(Reader &r, uint8_t *v);
bool get_le16(Reader &r, uint16_t *v);
bool get_le32(Reader &r, uint32_t *v);
bool get_bytes(Reader &r, uint8_t *out, size_t n);
bool skip(Reader &r, size_t n);

struct Writer {
  uint8_t *p;
  size_t cap;
  size_t len;
  bool ok;  // false once a write did not fit
};

inline Writer writer(uint8_t *p, size_t cap) {
  return Writer{p, cap, 0, true};
}
void put_u8(Writer &w, uint8_t v);
void put_le16(Writer &w, uint16_t v);
void put_le32(Writer &w, uint32_t v);
void put_bytes(Writer &w, const uint8_t *v, size_t n);
void put_zeros(Writer &w, size_t n);

// ---- frame --------------------------------------------------------------

struct MmeHeader {
  uint8_t dst[6];
  uint8_t src[6];
  uint8_t mmv;
  uint16_t mmtype;
  uint8_t nf_mi;  // number of fragments minus one
  uint8_t fn_mi;  // number of this fragment
  uint8_t fmsn;   // sequence number shared by the fragments of one MME
};

// An unfragmented frame: header, body, zero padding up to 60 bytes. Returns
// the frame length, or 0 when it does not fit cap or a frame.
size_t encode_frame(uint8_t *out, size_t cap, const uint8_t dst[6], const uint8_t src[6],
                    uint16_t mmtype, const uint8_t *body, size_t body_len);

// Reads the header of a received frame; the body is everything after it
// (padding included). False: too short, another EtherType or MMV.
bool decode_frame(const uint8_t *frame, size_t len, MmeHeader *h, const uint8_t **body,
                  size_t *body_len);

// ---- request bodies (the three with a body; the others are empty) --------

// CM_HFID.REQ. nid is needed by the network types, name by the set types
// (name_len at most 64; the name is zero-padded to 64 bytes). Returns the
// body length, or 0 when a needed part is missing or too long.
size_t encode_hfid_req(uint8_t *out, size_t cap, uint8_t type, const uint8_t *nid,
                       const uint8_t *name, size_t name_len);

struct SetKeyReq {
  uint8_t key_type;  // 0x01 NMK
  uint32_t my_nonce;
  uint32_t your_nonce;
  uint8_t pid;  // 0x04 HLE: from the host
  uint16_t prn;
  uint8_t pmn;
  uint8_t cco_cap;
  uint8_t nid[kNidLen];
  uint8_t new_eks;
  uint8_t new_key[kNmkLen];
};
constexpr size_t kSetKeyReqLen = 38;
size_t encode_set_key_req(uint8_t *out, size_t cap, const SetKeyReq &req);

// ---- answer bodies ------------------------------------------------------
// Each decoder takes the whole body (trailing padding is fine) and returns
// false when a field or an announced list entry is not all there.

struct MmeError {
  uint8_t reason;  // 0 not supported, 1 invalid fields, 2 unsupported feature
  uint8_t rx_mmv;
  uint16_t rx_mmtype;
  uint16_t offset;
};
constexpr size_t kMmeErrorLen = 6;
bool decode_mme_error(const uint8_t *body, size_t len, MmeError *out);

struct StaCap {
  uint8_t av_version;  // 0 HomePlug AV 1.1, 1 HomePlug AV 2.0
  uint8_t mac[6];
  bool has_mac;  // the answer was long enough to carry it
};
bool decode_sta_cap(const uint8_t *body, size_t len, StaCap *out);

struct HfidCnf {
  uint8_t type;  // the request's type, or HFID_FAILURE
  uint8_t name[kHfidLen];
};
constexpr size_t kHfidCnfLen = 1 + kHfidLen;
bool decode_hfid_cnf(const uint8_t *body, size_t len, HfidCnf *out);

struct NetworkEntry {
  uint8_t nid[kNidLen];
  uint8_t snid;
  uint8_t tei;
  uint8_t role;  // 0 station, 1 proxy coordinator, 2 CCo
  uint8_t cco_mac[6];
  uint8_t access;
  uint8_t num_coord;
};
constexpr size_t kNetworkEntryLen = 18;
// CM_NW_INFO.CNF: the count, and entry i on demand.
bool decode_nw_info(const uint8_t *body, size_t len, uint8_t *count);
bool nw_info_entry(const uint8_t *body, size_t len, uint8_t i, NetworkEntry *out);

struct StationEntry {
  uint8_t mac[6];
  uint16_t tx_rate;  // average PHY rate towards the station, Mbit/s
  uint16_t rx_rate;  // average PHY rate from the station, Mbit/s
};
constexpr size_t kStationEntryLen = 10;
bool decode_nw_stats(const uint8_t *body, size_t len, uint8_t *count);
bool nw_stats_entry(const uint8_t *body, size_t len, uint8_t i, StationEntry *out);

struct BridgeInfo {
  uint8_t bridging;     // 0: not a bridge, no addresses
  uint8_t btei;         // with bridging
  uint8_t num_bridged;  // 0 without bridging
};
bool decode_brg_info(const uint8_t *body, size_t len, BridgeInfo *out);
bool brg_info_mac(const uint8_t *body, size_t len, uint8_t i, uint8_t mac[6]);

struct SetKeyCnf {
  uint8_t result;  // 0 success
  uint32_t my_nonce;
  uint32_t your_nonce;  // must echo the request's my_nonce
  uint8_t pid;
  uint16_t prn;
  uint8_t pmn;
  uint8_t cco_cap;
};
constexpr size_t kSetKeyCnfLen = 14;
bool decode_set_key_cnf(const uint8_t *body, size_t len, SetKeyCnf *out);

// ---- reassembly ---------------------------------------------------------

// Collects the fragments of one answer. A fragment of another source, type
// or sequence number starts a new set (the old one is dropped); within a set,
// a fragment that disagrees (another NF_MI, a repeated FN_MI) or one that
// could not belong to any answer (too many fragments, too large) drops the
// whole set.
struct Reassembly {
  bool active;
  uint8_t src[6];
  uint16_t mmtype;
  uint8_t nf_mi;
  uint8_t fmsn;
  uint16_t have;  // bit i: fragment i held
  uint16_t part_len[kMaxFragments];
  uint8_t part[kMaxFragments][kMaxFragmentBody];
};

enum class FragStep { kIncomplete, kComplete, kDropped };

void reassembly_reset(Reassembly *r);
// Adds one fragment (h->nf_mi > 0). On kComplete the body is in out, its
// length in *out_len, and the set is reset.
FragStep reassembly_add(Reassembly *r, const MmeHeader &h, const uint8_t *body, size_t len,
                        uint8_t *out, size_t cap, size_t *out_len);

// ---- keys ---------------------------------------------------------------

// NMK from a network password (SHA-256, salt, 1000 passes; libcrypto).
bool nmk_from_password(const char *password, size_t len, uint8_t nmk[kNmkLen]);
// NID from an NMK and a security level 0-3 (SHA-256, 5 passes, 52 bits).
bool nid_from_nmk(const uint8_t nmk[kNmkLen], uint8_t level, uint8_t nid[kNidLen]);
// Security level held in a NID (bits 4 and 5 of byte 6).
inline uint8_t nid_level(const uint8_t nid[kNidLen]) {
  return (nid[6] >> 4) & 0x03;
}
// The 52 key-derived bits of two NIDs are the same.
bool nid_same_key(const uint8_t a[kNidLen], const uint8_t b[kNidLen]);

}  // namespace hpav

#endif  // PLCDRV_HPAV_MME_CODEC_H
