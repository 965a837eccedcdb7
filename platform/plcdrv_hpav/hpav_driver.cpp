// The driver calls of plc_driver.h over the standard HomePlug AV management
// messages (docs/homeplug-mme.md). What no standard message can do answers
// CNF_NOT_SUPPORTED (or PLC_DRV_NOT_SUPPORTED) and sends nothing; no value
// is ever made up. Nothing here throws: every call is reached from C.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hpav_link.h"
#include "plcmgr/plc_driver.h"

using namespace hpav;

// C linkage keeps the plain symbol name, and default visibility keeps the symbol exported even
// when the library is built with hidden visibility. A call defined without this macro may not be
// found by a C caller.
#define HPAV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Statuses of our own (plc_driver.h: other values are internal errors).
constexpr uint32_t kNoNetwork = 4;  // needs a network the adapter is not in
constexpr uint32_t kNotReady = 5;   // no socket, or no target opened
// Also the status when a set-key request cannot be built, whatever step failed.
constexpr uint32_t kNoMemory = 6;

// The two parameter ids served here: the alias goes out as the HFID user types, the network name
// as the HFID network types. Any other id is answered as not supported.
constexpr uint16_t kParamAlias = 37;
constexpr uint16_t kParamNetworkName = 38;

// State kept between calls. The flags say whether the address after them means anything; the
// target is the adapter that the Exec_ calls talk to, the local one is where discovery starts.
struct Driver {
  Link link;
  bool have_target;
  uint8_t target[6];
  bool have_local;  // found by discovery or named by the setting
  uint8_t local[6];
};

// Every exported call works on this one object and on the one answer buffer in its link, so calls
// must not overlap. l2driver_ini or l2driver_open opens the link and l2driver_open sets the
// target; an exchange with the target needs both.
Driver g;  // zero: no socket, no target

bool parse_mac(const char *text, uint8_t mac[6]) {
  if (!text) return false;
  unsigned v[6];
  char tail;
  // Both tests are needed. The length alone would accept any 17 characters; the scan alone would
  // accept short groups. "0:b0:52:00:00:01x" is 17 long but fills tail as a seventh item, so it is
  // refused. The values go to v first, which leaves mac untouched on failure.
  if (strlen(text) != 17 || sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3],
                                   &v[4], &v[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
  return true;
}

int timeout_setting() {
  const char *s = getenv("PLCDRV_HPAV_TIMEOUT_MS");
  if (!s || !*s) return 1000;
  char *end;
  long v = strtol(s, &end, 10);
  // Trailing text or a value out of range gives the default and is not clamped: "500ms" and "5"
  // both yield 1000. A number too big for long comes back from strtol as its limit and fails the
  // range test too.
  if (*end || v < 10 || v > 60000) return 1000;
  return static_cast<int>(v);
}

// The interface the setting names, else the one the caller names.
bool ensure_link(const char *ifname) {
  // An open link is kept whatever name is passed, so another interface takes effect only after
  // link_close.
  if (link_is_open(&g.link)) return true;
  const char *name = getenv("PLCDRV_HPAV_IFNAME");
  if (!name || !*name) name = ifname && *ifname ? ifname : "plc0";
  // A missing or malformed setting leaves have_local false, and find_local then searches by
  // broadcast.
  if (!g.have_local) g.have_local = parse_mac(getenv("PLCDRV_HPAV_LOCAL_MAC"), g.local);
  return link_open(&g.link, name, timeout_setting());
}

void not_supported(PlcCnfHeader *h) {
  memset(h, 0, sizeof *h);
  h->status = CNF_NOT_SUPPORTED;
}

// True when a request can go out: a socket and a target.
bool ready(PlcCnfHeader *h) {
  // The header is cleared first, so a caller never sees error fields left from an earlier use of
  // the same structure.
  memset(h, 0, sizeof *h);
  if (link_is_open(&g.link) && g.have_target) return true;
  h->status = kNotReady;
  return false;
}

// The status of an exchange; true when the body is to be read.
bool settle(PlcCnfHeader *h, const Answer &a) {
  // Clearing here means the err_ fields are nonzero only for an error answer. True means a.body
  // may be decoded; on false the caller returns -1 with the status already set.
  memset(h, 0, sizeof *h);
  switch (a.outcome) {
    case Outcome::kAnswer:
      h->status = CNF_ARRIVED;
      return true;
    case Outcome::kError:
      h->status = CNF_STA_ERROR;
      h->err_reason = a.err.reason;
      h->err_version = a.err.rx_mmv;
      h->err_mtype = a.err.rx_mmtype;
      return false;
    case Outcome::kNoAnswer:
      break;
  }
  h->status = CNF_NO_RESPONSE;
  return false;
}

// ---- answer checks --------------------------------------------------------

bool check_sta_cap(const uint8_t *b, size_t n, const void *) {
  // Callers decode the accepted body again without testing the result; they may, because the same
  // decoder has already passed it here. The other checks below play the same part, so a check and
  // its later decode must stay in step.
  StaCap c;
  return decode_sta_cap(b, n, &c);
}

bool check_hfid(const uint8_t *b, size_t n, const void *ctx) {
  HfidCnf c;
  // ctx points to the type byte of the request. A failure type is accepted as well, so that a
  // refusal ends the exchange as an answer and the caller can tell it from silence.
  const uint8_t want = *static_cast<const uint8_t *>(ctx);
  return decode_hfid_cnf(b, n, &c) && (c.type == want || c.type == HFID_FAILURE);
}

bool check_nw_info(const uint8_t *b, size_t n, const void *) {
  uint8_t count;
  return decode_nw_info(b, n, &count);
}

bool check_nw_stats(const uint8_t *b, size_t n, const void *) {
  uint8_t count;
  return decode_nw_stats(b, n, &count);
}

bool check_brg_info(const uint8_t *b, size_t n, const void *) {
  BridgeInfo bi;
  return decode_brg_info(b, n, &bi);
}

bool check_set_key(const uint8_t *b, size_t n, const void *ctx) {
  SetKeyCnf c;
  // The confirmation must carry back the nonce we sent; one that belongs to another key request is
  // not taken for ours.
  return decode_set_key_cnf(b, n, &c) && c.your_nonce == *static_cast<const uint32_t *>(ctx);
}

// ---- shared steps -----------------------------------------------------------

Answer ask(const uint8_t dst[6], uint16_t mmtype, const uint8_t *body, size_t len, BodyCheck check,
           const void *ctx) {
  return link_request(&g.link, dst, mmtype, body, len, check, ctx);
}

// The NID of the first network the target is in; false with the status set.
bool target_nid(PlcCnfHeader *h, uint8_t nid[kNidLen], uint8_t *count) {
  Answer a = ask(g.target, CM_NW_INFO_REQ, nullptr, 0, check_nw_info, nullptr);
  if (!settle(h, a)) return false;
  NetworkEntry e;
  decode_nw_info(a.body, a.len, count);
  // Being in no network is not an error: the result is true with *count 0 and nid left as it was,
  // so callers must test the count before using nid.
  if (*count == 0 || !nw_info_entry(a.body, a.len, 0, &e)) {
    *count = 0;
    return true;
  }
  // Copied out because the body lies in the link's buffer, which the name request that follows
  // reuses.
  memcpy(nid, e.nid, kNidLen);
  return true;
}

// A name request to dst; the answer checked for the request's type.
Answer hfid_request(const uint8_t dst[6], uint8_t type, const uint8_t *nid, const uint8_t *name,
                    size_t name_len, HfidCnf *out) {
  uint8_t body[1 + kNidLen + kHfidLen];
  size_t n = encode_hfid_req(body, sizeof body, type, nid, name, name_len);
  // type is this function's own parameter, so the pointer given to check_hfid stays good for the
  // whole exchange.
  Answer a = ask(dst, CM_HFID_REQ, body, n, check_hfid, &type);
  // *out is written only when an answer came. A caller must look at the outcome first, or fill the
  // structure beforehand.
  if (a.outcome == Outcome::kAnswer) decode_hfid_cnf(a.body, a.len, out);
  return a;
}

// The station's alias as a printable text (control bytes shown as '?').
void alias_text(const uint8_t mac[6], char text[65]) {
  memset(text, 0, 65);
  HfidCnf c;
  Answer a = hfid_request(mac, HFID_GET_USER, nullptr, nullptr, 0, &c);
  // No answer or a refusal leaves the text empty, so discovery still reports a station whose alias
  // cannot be read.
  if (a.outcome != Outcome::kAnswer || c.type != HFID_GET_USER) return;
  for (size_t i = 0; i < kHfidLen && c.name[i]; ++i)
    text[i] = (c.name[i] < 0x20 || c.name[i] == 0x7F) ? '?' : static_cast<char>(c.name[i]);
}

// Carries our own address into on_bridge_answer and the adapter's address back out. own is
// borrowed from the link.
struct LocalSearch {
  const uint8_t *own;
  bool found;
  uint8_t mac[6];
};

void on_bridge_answer(const uint8_t src[6], const uint8_t *b, size_t n, void *ctx) {
  LocalSearch *s = static_cast<LocalSearch *>(ctx);
  BridgeInfo bi;
  // The first match wins: later answers are ignored, and so is a body that does not decode.
  if (s->found || !decode_brg_info(b, n, &bi)) return;
  for (uint8_t i = 0; i < bi.num_bridged; ++i) {
    uint8_t m[6];
    // An adapter that lists our interface's address as bridged is the one we are attached to. The
    // address kept is src, the sender of the answer, not the matching entry m, which is our own.
    if (brg_info_mac(b, n, i, m) && memcmp(m, s->own, 6) == 0) {
      s->found = true;
      memcpy(s->mac, src, 6);
      return;
    }
  }
}

// The local adapter: the one named by the setting, else the one whose
// bridge information lists this interface's own address.
bool find_local(uint8_t mac[6]) {
  if (g.have_local) {
    memcpy(mac, g.local, 6);
    return true;
  }
  LocalSearch s = {g.link.own_mac, false, {0}};
  link_broadcast(&g.link, CM_BRG_INFO_REQ, nullptr, 0, check_brg_info, nullptr, on_bridge_answer,
                 &s);
  // Nothing is remembered after a failed search, so the next call broadcasts again.
  if (!s.found) return false;
  memcpy(mac, s.mac, 6);
  // Kept so that later discoveries skip the broadcast and its wait.
  memcpy(g.local, s.mac, 6);
  g.have_local = true;
  return true;
}

template <typename T>
T *alloc_array(size_t n) {
  // calloc may return null for zero elements, so at least one is requested; null then means only
  // that memory ran out. The block is zeroed, and the matching Free_ call releases it with free().
  return static_cast<T *>(calloc(n ? n : 1, sizeof(T)));
}

}  // namespace

// ---- start, stop, target -------------------------------------------------

HPAV_EXPORT int l2driver_ini(const char *ifname) {
  // Closing comes first because ensure_link returns at once on an open link and would ignore the
  // new name. The target is dropped too, so l2driver_open must follow before any exchange with a
  // target.
  link_close(&g.link);
  g.have_target = false;
  return ensure_link(ifname) ? 1 : 0;
}

HPAV_EXPORT int l2driver_close(void) {
  link_close(&g.link);
  g.have_target = false;
  return 0;
}

// Standard adapters check no device password: it is neither kept nor sent.
HPAV_EXPORT int l2driver_open(const char *mac_text, const char *device_password) {
  (void)device_password;
  uint8_t mac[6];
  // The address is parsed before anything changes, so bad text leaves the earlier target in force.
  // Nothing is sent to the adapter: 1 means the text was valid and the link is open, not that the
  // adapter is there.
  if (!parse_mac(mac_text, mac) || !ensure_link(nullptr)) return 0;
  memcpy(g.target, mac, 6);
  g.have_target = true;
  return 1;
}

// ---- parameters: the two names (CM_HFID) -------------------------------------

HPAV_EXPORT int Exec_APFW_GET_PARAM(uint16_t param_id, ApfwGetParamCnf *cnf) {
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  // Tested before ready(), so an unknown id gets the same answer with or without a socket and
  // target.
  if (param_id != kParamAlias && param_id != kParamNetworkName) {
    not_supported(&cnf->hdr);
    return -1;
  }
  if (!ready(&cnf->hdr)) return -1;
  uint8_t nid[kNidLen] = {0};
  uint8_t type = HFID_GET_USER;
  bool in_network = true;
  if (param_id == kParamNetworkName) {
    uint8_t count = 0;
    // A network name is asked for by NID, so reading it takes two exchanges: network information
    // first, then the name.
    if (!target_nid(&cnf->hdr, nid, &count)) return -1;
    type = HFID_GET_NETWORK;
    in_network = count != 0;
  }
  // In no network there is no network name: it reads empty, nothing is sent.
  HfidCnf c;
  // With no network the request is skipped and c stays as set here: zero name bytes and the
  // expected type, which gets past the failure test below and yields an empty name.
  memset(&c, 0, sizeof c);
  c.type = type;
  if (in_network && !settle(&cnf->hdr, hfid_request(g.target, type, nid, nullptr, 0, &c)))
    return -1;
  cnf->hdr.status = CNF_ARRIVED;
  // The exchange itself succeeded, so settle() reported an arrival. The refusal is rewritten into
  // the form of an error answer, and callers need to handle only one form.
  if (c.type == HFID_FAILURE) {  // the station refused: its failure type
    cnf->hdr.status = CNF_STA_ERROR;
    cnf->hdr.err_reason = HFID_FAILURE;
    cnf->hdr.err_version = kMmv;
    cnf->hdr.err_mtype = cnf_of(CM_HFID_REQ);
    return -1;
  }
  uint32_t *items = alloc_array<uint32_t>(kHfidLen);
  if (!items) {
    cnf->hdr.status = kNoMemory;
    return -1;
  }
  // One 32-bit item for each name byte. The count is the full field length, not the length of the
  // text, so a reader must stop at the first zero item.
  for (size_t i = 0; i < kHfidLen; ++i) items[i] = c.name[i];
  cnf->body.width = 1;
  cnf->body.count = kHfidLen;
  cnf->body.items = items;
  return 0;
}

HPAV_EXPORT void Free_APFW_GET_PARAM_CNF(ApfwGetParamBody *body) {
  if (!body) return;
  free(const_cast<uint32_t *>(body->items));
  // Clearing the pointer makes a second call harmless, as free() accepts null. The other Free_
  // calls that release memory do the same.
  body->items = nullptr;
}

HPAV_EXPORT int Exec_APFW_SET_U8_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf) {
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  if (req.param_id != kParamAlias && req.param_id != kParamNetworkName) {
    not_supported(&cnf->hdr);
    return -1;
  }
  if (!ready(&cnf->hdr)) return -1;
  // Such a request counts as answered: the call returns 0 and the refusal shows only in result.
  // Callers must check both. An empty name, count 0, needs no data pointer and goes through.
  if (req.width != 1 || req.count > kHfidLen || (req.count && !req.data)) {
    cnf->hdr.status = CNF_ARRIVED;  // refused here, as the adapter would
    cnf->result = 1;
    return 0;
  }
  uint8_t nid[kNidLen] = {0};
  uint8_t type = HFID_SET_USER;
  if (req.param_id == kParamNetworkName) {
    uint8_t count = 0;
    if (!target_nid(&cnf->hdr, nid, &count)) return -1;
    if (count == 0) {
      cnf->hdr.status = kNoNetwork;
      return -1;
    }
    type = HFID_SET_NETWORK;
  }
  HfidCnf c;
  Answer a =
      hfid_request(g.target, type, nid, static_cast<const uint8_t *>(req.data), req.count, &c);
  if (!settle(&cnf->hdr, a)) return -1;
  // check_hfid lets through only the request's type or the failure type, so any other type here is
  // a refusal.
  cnf->result = c.type == type ? 0 : 1;
  return 0;
}

HPAV_EXPORT int Exec_APFW_SET_U32_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf) {
  (void)req;
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  not_supported(&cnf->hdr);
  return -1;
}

// ---- station information (CM_STA_CAP) ----------------------------------------

HPAV_EXPORT int Exec_APSTA_INFO(ApstaInfoCnf *cnf) {
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  if (!ready(&cnf->hdr)) return -1;
  Answer a = ask(g.target, CM_STA_CAP_REQ, nullptr, 0, check_sta_cap, nullptr);
  if (!settle(&cnf->hdr, a)) return -1;
  StaCap c;
  decode_sta_cap(a.body, a.len, &c);
  cnf->body.hp_version_code = c.av_version;
  // No standard message carries firmware numbers, station word or rate.
  cnf->body.not_reported = APSTA_NR_FIRMWARE | APSTA_NR_STATION_WORD | APSTA_NR_RATE;
  return 0;
}

HPAV_EXPORT void Free_APSTA_INFO_CNF(ApstaInfoBody *body) {
  if (body) body->u.drv_data = nullptr;  // nothing allocated
}

HPAV_EXPORT int Exec_APFW_TR069_ENABLE_PLC(int32_t value, PlcResultCnf *cnf) {
  (void)value;
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  not_supported(&cnf->hdr);
  return -1;
}

// ---- network statistics and information ----------------------------------------

HPAV_EXPORT int Exec_APCM_NW_STATS(ApcmNwStatsReq req, ApcmNwStatsCnf *cnf) {
  (void)req;
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  if (!ready(&cnf->hdr)) return -1;
  Answer a = ask(g.target, CM_NW_STATS_REQ, nullptr, 0, check_nw_stats, nullptr);
  if (!settle(&cnf->hdr, a)) return -1;
  uint8_t count = 0;
  decode_nw_stats(a.body, a.len, &count);
  ApcmStationEntry *list = nullptr;
  if (count) {
    // All entries share one block and next only links neighbours inside it: with 3 stations, 0
    // points to 1, 1 to 2, and 2 to null. Free_APCM_NW_STATS_CNF frees the head once; an entry
    // must never be freed by itself.
    list = alloc_array<ApcmStationEntry>(count);
    if (!list) {
      cnf->hdr.status = kNoMemory;
      return -1;
    }
    for (uint8_t i = 0; i < count; ++i) {
      StationEntry e;
      nw_stats_entry(a.body, a.len, i, &e);
      memcpy(list[i].mac, e.mac, 6);
      list[i].tx_rate = e.tx_rate;
      list[i].rx_rate = e.rx_rate;
      list[i].not_reported = APCM_NR_INFO;  // the 3-byte groups have no standard source
      list[i].next = i + 1 < count ? &list[i + 1] : nullptr;
    }
  }
  cnf->body.num_stations = count;
  cnf->body.stations = list;
  return 0;
}

HPAV_EXPORT void Free_APCM_NW_STATS_CNF(ApcmNwStatsBody *body) {
  if (!body) return;
  free(body->stations);
  body->stations = nullptr;
}

HPAV_EXPORT int Exec_APCM_NW_INFO(ApcmNwInfoReq req, ApcmNwInfoCnf *cnf) {
  (void)req;
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  if (!ready(&cnf->hdr)) return -1;
  Answer a = ask(g.target, CM_NW_INFO_REQ, nullptr, 0, check_nw_info, nullptr);
  if (!settle(&cnf->hdr, a)) return -1;
  uint8_t count = 0;
  decode_nw_info(a.body, a.len, &count);
  NetworkEntry *nets = nullptr;
  if (count) {
    nets = alloc_array<NetworkEntry>(count);
    if (!nets) {
      cnf->hdr.status = kNoMemory;
      return -1;
    }
    for (uint8_t i = 0; i < count; ++i) nw_info_entry(a.body, a.len, i, &nets[i]);
  }
  cnf->body.num_networks = count;
  // The body takes over the array: num_networks entries of NetworkEntry, or null when there are
  // none. It belongs to the caller until Free_APCM_NW_INFO_CNF.
  cnf->body.drv_data = nets;
  return 0;
}

HPAV_EXPORT void Free_APCM_NW_INFO_CNF(ApcmNwInfoBody *body) {
  if (!body) return;
  free(body->drv_data);
  body->drv_data = nullptr;
}

HPAV_EXPORT int Exec_APFW_TR069_GET_STATS(ApfwStatsCnf *cnf) {
  if (!cnf) return -1;
  // Only the header is written; the rest of *cnf stays as the caller passed it, so nothing but hdr
  // may be read.
  memset(&cnf->hdr, 0, sizeof cnf->hdr);
  not_supported(&cnf->hdr);
  return -1;
}

HPAV_EXPORT int Exec_APFW_TR069_GET_TONE_INFO(const uint8_t *station_mac, ApfwToneInfoCnf *cnf) {
  (void)station_mac;
  if (!cnf) return -1;
  not_supported(&cnf->hdr);
  return -1;
}

// ---- bridged end stations (CM_BRG_INFO) ----------------------------------------

HPAV_EXPORT int Exec_APCM_BRG_INFO(ApcmBrgInfoCnf *cnf) {
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  if (!ready(&cnf->hdr)) return -1;
  Answer a = ask(g.target, CM_BRG_INFO_REQ, nullptr, 0, check_brg_info, nullptr);
  if (!settle(&cnf->hdr, a)) return -1;
  BridgeInfo bi;
  decode_brg_info(a.body, a.len, &bi);
  ApcmBridgeEntry *list = nullptr;
  if (bi.num_bridged) {
    // One block linked as in the station list, so freeing the head releases every entry.
    list = alloc_array<ApcmBridgeEntry>(bi.num_bridged);
    if (!list) {
      cnf->hdr.status = kNoMemory;
      return -1;
    }
    for (uint8_t i = 0; i < bi.num_bridged; ++i) {
      brg_info_mac(a.body, a.len, i, list[i].mac);
      list[i].next = i + 1 < bi.num_bridged ? &list[i + 1] : nullptr;
    }
  }
  cnf->body.num_bridged = bi.num_bridged;
  cnf->body.bridged = list;
  return 0;
}

HPAV_EXPORT void Free_APCM_BRG_INFO_CNF(ApcmBrgInfoBody *body) {
  if (!body) return;
  free(body->bridged);
  body->bridged = nullptr;
}

// ---- discovery --------------------------------------------------------------------

HPAV_EXPORT int l2driver_discoverLocalPLCDevice(const char *ifname, uint32_t value,
                                                PlcDiscoveryRecord *record) {
  (void)value;
  uint8_t mac[6];
  // The record is touched only once an adapter is known, so a return of 0 leaves it unchanged.
  if (!record || !ensure_link(ifname) || !find_local(mac)) return 0;
  memset(record, 0, sizeof *record);
  memcpy(record->mac, mac, 6);
  alias_text(mac, record->text);
  return 1;
}

// The stations in the local adapter's network, at most
// PLC_DISCOVERY_MAX_RECORDS (the library takes no more).
HPAV_EXPORT int l2driver_discoverRemotePLCDevice(const char *ifname, uint32_t value,
                                                 PlcDiscoveryRecord *records) {
  (void)value;
  uint8_t local[6];
  if (!records || !ensure_link(ifname) || !find_local(local)) return 0;
  // The question goes to the local adapter and not to the target, so discovery works before
  // l2driver_open. Failure to get an answer returns 0, the same as a network with no other
  // stations.
  Answer a = ask(local, CM_NW_STATS_REQ, nullptr, 0, check_nw_stats, nullptr);
  if (a.outcome != Outcome::kAnswer) return 0;
  // The answer lives in the link's buffer, which the alias requests reuse.
  uint8_t count = 0;
  decode_nw_stats(a.body, a.len, &count);
  uint8_t macs[PLC_DISCOVERY_MAX_RECORDS][6];
  int k = 0;
  for (uint8_t i = 0; i < count && k < PLC_DISCOVERY_MAX_RECORDS; ++i) {
    StationEntry e;
    // An entry that does not decode is skipped and leaves no gap: of 5 stations with one
    // unreadable, 4 records are filled. k never passes the size of macs.
    if (nw_stats_entry(a.body, a.len, i, &e)) memcpy(macs[k++], e.mac, 6);
  }
  for (int i = 0; i < k; ++i) {
    memset(&records[i], 0, sizeof records[i]);
    memcpy(records[i].mac, macs[i], 6);
    alias_text(macs[i], records[i].text);
  }
  return k;
}

// ---- network key ----------------------------------------------------------------

HPAV_EXPORT int l2driver_GenerateNMK(const char *network_password, uint8_t *nmk) {
  if (!network_password || !nmk) return 0;
  return nmk_from_password(network_password, strlen(network_password), nmk) ? 1 : 0;
}

// The NMK, with the NID it gives at security level 0, into the target.
HPAV_EXPORT int Exec_APCM_SET_KEY_USE_DEFAULT_NID(ApcmSetKeyReq key, PlcResultCnf *cnf) {
  if (!cnf) {
    // key arrives by value, so this is our own copy of the secret and each way out has to wipe it.
    // The caller's copy stays the caller's to clear.
    OPENSSL_cleanse(&key, sizeof key);
    return -1;
  }
  memset(cnf, 0, sizeof *cnf);
  if (!ready(&cnf->hdr)) {
    OPENSSL_cleanse(&key, sizeof key);
    return -1;
  }
  SetKeyReq q;
  memset(&q, 0, sizeof q);
  q.key_type = 0x01;  // NMK
  q.pid = 0x04;       // HLE: from the host
  q.new_eks = 0x01;
  memcpy(q.new_key, key.nmk, kNmkLen);
  OPENSSL_cleanse(&key, sizeof key);
  uint8_t body[kSetKeyReqLen];
  size_t n = 0;
  // The request is encoded only when the random nonce and the NID were both made; otherwise n
  // stays 0 and nothing is sent.
  if (RAND_bytes(reinterpret_cast<unsigned char *>(&q.my_nonce), sizeof q.my_nonce) == 1 &&
      nid_from_nmk(q.new_key, 0, q.nid))
    n = encode_set_key_req(body, sizeof body, q);
  // Wiped whether or not encoding worked, as q holds the key as well. The nonce goes with it,
  // which is why it is read back from the body below.
  OPENSSL_cleanse(&q, sizeof q);
  if (!n) {
    OPENSSL_cleanse(body, sizeof body);
    cnf->hdr.status = kNoMemory;
    return -1;
  }
  // Bytes 1 to 4 hold the nonce, lowest byte first: 78 56 34 12 gives 0x12345678. The top byte is
  // widened before its shift, because 0x80 or more shifted by 24 would not fit a signed int.
  const uint32_t nonce = static_cast<uint32_t>(body[1] | body[2] << 8 | body[3] << 16) |
                         static_cast<uint32_t>(body[4]) << 24;
  Answer a = ask(g.target, CM_SET_KEY_REQ, body, n, check_set_key, &nonce);
  // Done before the outcome is looked at, so the key bytes are cleared on failure too.
  OPENSSL_cleanse(body, sizeof body);
  OPENSSL_cleanse(g.link.frame, sizeof g.link.frame);  // the last frame sent held the key
  if (!settle(&cnf->hdr, a)) return -1;
  SetKeyCnf c;
  decode_set_key_cnf(a.body, a.len, &c);
  // The adapter's own verdict is passed on as it came. A return of 0 says only that it answered,
  // so the caller must read result to learn whether the key was taken.
  cnf->result = c.result;
  return 0;
}

// Whether the target's network uses the key nmk: the NID derived from it
// (with the security level of the adapter's NID) against the adapter's.
HPAV_EXPORT int Exec_APCM_NID_CHECK(const uint8_t *nmk, PlcResultCnf *cnf) {
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  if (!nmk || !ready(&cnf->hdr)) return -1;
  Answer a = ask(g.target, CM_NW_INFO_REQ, nullptr, 0, check_nw_info, nullptr);
  if (!settle(&cnf->hdr, a)) return -1;
  uint8_t count = 0;
  decode_nw_info(a.body, a.len, &count);
  // Unknown when the target reports no network, otherwise different until an entry matches. An
  // entry that cannot be read or derived changes nothing.
  cnf->result = count ? PLC_NID_DIFFERENT : PLC_NID_UNKNOWN;
  for (uint8_t i = 0; i < count; ++i) {
    NetworkEntry e;
    uint8_t nid[kNidLen];
    // The NID depends on the security level as well as the key, so it is derived afresh with the
    // level taken from each entry; a fixed level could miss a network that uses this very key.
    if (!nw_info_entry(a.body, a.len, i, &e) || !nid_from_nmk(nmk, nid_level(e.nid), nid)) continue;
    // One match is enough, and later entries cannot undo it.
    if (nid_same_key(nid, e.nid)) cnf->result = PLC_NID_SAME;
  }
  return 0;
}

// ---- no standard message -----------------------------------------------------------

HPAV_EXPORT int Exec_APCM_UKE_CMD(uint32_t action, ApcmUkeCnf *cnf) {
  (void)action;
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  not_supported(&cnf->hdr);
  return -1;
}

HPAV_EXPORT int Exec_APCM_STDBY_CMD(uint32_t command) {
  (void)command;
  // With no confirmation structure to fill, the return value itself carries the refusal. The QoS
  // calls below do the same.
  return PLC_DRV_NOT_SUPPORTED;
}

HPAV_EXPORT int Exec_APFW_1905_FOB_CMD(const ApfwFobReq *req, PlcResultCnf *cnf) {
  (void)req;
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  not_supported(&cnf->hdr);
  return -1;
}

HPAV_EXPORT int l2driver_SetQoSRules(const QosRulesHeader *hdr, uint32_t num_rules,
                                     const QosRule *rules) {
  (void)hdr;
  (void)num_rules;
  (void)rules;
  return PLC_DRV_NOT_SUPPORTED;
}

HPAV_EXPORT int l2driver_GetQoSRules(const QosRulesHeader *hdr, uint8_t *num_rules,
                                     QosRule *rules) {
  (void)hdr;
  (void)rules;
  // Set to zero so that a caller looping over the count reads no rules from the untouched array.
  if (num_rules) *num_rules = 0;
  return PLC_DRV_NOT_SUPPORTED;
}

HPAV_EXPORT int l2driver_ExtractClassifRule(QosClassifier cls, uint32_t *classifier_id) {
  (void)cls;
  (void)classifier_id;
  return PLC_DRV_NOT_SUPPORTED;
}

HPAV_EXPORT int Exec_APFW_GET_DEBUG(ApfwDebugReq req, ApfwDebugCnf *cnf) {
  (void)req;
  if (!cnf) return -1;
  memset(cnf, 0, sizeof *cnf);
  not_supported(&cnf->hdr);
  return -1;
}

HPAV_EXPORT void Free_APFW_GET_DEBUG_CNF(ApfwDebugBody *body) {
  // GET_DEBUG never allocates, so the pointer is only cleared and not freed.
  if (body) body->data = nullptr;  // nothing allocated
}
