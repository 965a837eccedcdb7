// The driver calls, answered from the simulated network. Each request goes to
// the device the last l2driver_open named (the local adapter at start).
// Nothing here throws: every call is reached from C.
#include <cstdio>
#include <cstring>
#include <new>

#include "plcmgr/plc_driver.h"
#include "sim_world.h"

using namespace plcsim;

// Answers the driver calls from one shared world: a call picks its device, looks up a scripted
// fault for its own name, then reads or changes that device. Calls that take a confirmation return
// -1 when it is null or no answer arrived, and 0 once it holds an answer, which may still carry a
// refusal in its result. l2driver_ini has to run first, since it loads the world, and
// l2driver_open then moves the target. Changes to a device are followed by world_changed(). Bodies
// handed out come from body_alloc and go back through the matching Free_ call.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Fills the header of a request that is not answered normally. Returns true
// when the body is to be filled (status CNF_ARRIVED).
bool arrive(PlcCnfHeader *h, const Fault *f) {
  std::memset(h, 0, sizeof *h);
  // A broken world is tested before the fault, so no scripted fault can make it answer.
  if (world().broken) {
    h->status = CNF_NO_RESPONSE;
    return false;
  }
  // A fault whose status is CNF_ARRIVED passes through: the answer does arrive, and callers such
  // as set_param then apply the fault's result themselves.
  if (f && f->status != CNF_ARRIVED) {
    h->status = f->status;
    // Only an error answer carries details; for other statuses the three err_ fields stay zero
    // from the memset.
    if (f->status == CNF_STA_ERROR) {
      h->err_reason = f->reason;
      h->err_version = f->version;
      h->err_mtype = f->mtype;
    }
    return false;
  }
  h->status = CNF_ARRIVED;
  return true;
}

// call must be spelled exactly like the exported function, because scenarios key their faults by
// that text.
const Fault *target_fault(const char *call) {
  return fault_for(target_device(), call);
}

// The block is zeroed and no constructor runs, so T must be plain data. For n = 0 body_alloc still
// returns a block of one byte, so null always means failure.
template <typename T>
T *alloc_array(size_t n) {
  return static_cast<T *>(body_alloc(n * sizeof(T)));
}

// Shared by the U8 and U32 calls; width is the item size in bytes, 1 or 4. A refusal still returns
// 0, because the adapter did answer: the caller has to look at cnf->result as well.
int set_param(const char *call, const ApfwSetParamReq &req, uint32_t width, PlcResultCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  const Fault *f = target_fault(call);
  if (!arrive(&cnf->hdr, f)) return -1;
  if (f && f->result != 0) {
    cnf->result = static_cast<uint32_t>(f->result);
    return 0;
  }
  // An empty request may have null data and stores a parameter without items. A U32 call whose
  // req.width says 1 is refused here, before data is read with the wrong item size.
  if (req.width != width || req.count > 256 || (req.count && !req.data)) {
    cnf->result = 1;  // malformed request: refused by the adapter
    return 0;
  }
  // Items are kept as 32-bit values at either width, so the byte 0x41 becomes 0x00000041. The new
  // parameter replaces the old one whole, including its width and length.
  Param p;
  p.width = width;
  for (uint16_t i = 0; i < req.count; ++i) {
    if (width == 1)
      p.items.push_back(static_cast<const uint8_t *>(req.data)[i]);
    else
      p.items.push_back(static_cast<const uint32_t *>(req.data)[i]);
  }
  target_device().params[req.param_id] = p;
  world_changed();
  cnf->result = 0;
  return 0;
}

}  // namespace

// ---- start, stop, target -------------------------------------------------

// Each start reads the scenario and the state file afresh.
SIM_EXPORT int l2driver_ini(const char *ifname) {
  (void)ifname;
  // The reset has to come before broken is read, or the return value would describe the previous
  // start.
  world_reset();
  World &w = world();
  // A negative target means the local adapter; 0 and up index w.stations.
  w.target = -1;
  return w.broken ? 0 : 1;
}

// Only writes the allocation report. The world and the target stay as they are.
SIM_EXPORT int l2driver_close(void) {
  alloc_report();
  return 0;
}

// Returns 1 when the device becomes the target. Every refusal returns 0 before w.target is
// touched, so the previous target stays selected.
SIM_EXPORT int l2driver_open(const char *mac, const char *device_password) {
  World &w = world();
  if (w.broken || !mac || !device_password) return 0;
  Device *d = find_device_text(mac);
  if (!d || d->refuse_open) return 0;
  const Fault *f = fault_for(*d, "l2driver_open");
  // Only the fault's result counts here: 0 refuses, and any other value goes on to the password
  // check whatever the fault's status is.
  if (f && f->result == 0) return 0;
  // A device without a password accepts any non-null text.
  if (d->has_password && d->password != device_password) return 0;
  // The local adapter is not in w.stations, so when it is the one opened the loop finds nothing
  // and -1 stands.
  w.target = -1;
  for (size_t i = 0; i < w.stations.size(); ++i)
    if (&w.stations[i] == d) w.target = static_cast<int>(i);
  return 1;
}

// ---- parameters --------------------------------------------------------------

SIM_EXPORT int Exec_APFW_SET_U8_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf) {
  return set_param("Exec_APFW_SET_U8_PARAM", req, 1, cnf);
}

SIM_EXPORT int Exec_APFW_SET_U32_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf) {
  return set_param("Exec_APFW_SET_U32_PARAM", req, 4, cnf);
}

// On success the caller owns body.items until Free_APFW_GET_PARAM_CNF. On failure the pointer
// stays null, which that call accepts.
SIM_EXPORT int Exec_APFW_GET_PARAM(uint16_t param_id, ApfwGetParamCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APFW_GET_PARAM"))) return -1;
  Device &d = target_device();
  auto it = d.params.find(param_id);
  if (it == d.params.end()) {
    // An id the adapter does not know: it answers with an error.
    cnf->hdr.status = CNF_STA_ERROR;
    cnf->hdr.err_reason = 1;
    cnf->hdr.err_version = 1;
    return -1;
  }
  const Param &p = it->second;
  uint32_t *items = alloc_array<uint32_t>(p.items.size());
  if (!items) {
    cnf->hdr.status = 3;  // internal error
    return -1;
  }
  // Byte parameters also go out as 32-bit items, with body.width telling the stored size: a
  // 64-byte text gives 64 words and width 1.
  for (size_t i = 0; i < p.items.size(); ++i) items[i] = p.items[i];
  cnf->body.width = p.width;
  cnf->body.count = static_cast<uint16_t>(p.items.size());
  cnf->body.items = items;
  return 0;
}

// The pointer in the body is not cleared, so releasing the same body twice passes the same address
// again; body_free counts that as bad unless the address has been handed out anew.
SIM_EXPORT void Free_APFW_GET_PARAM_CNF(ApfwGetParamBody *body) {
  if (body) body_free(const_cast<uint32_t *>(body->items));
}

// ---- station information, enable state -----------------------------------

SIM_EXPORT int Exec_APSTA_INFO(ApstaInfoCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APSTA_INFO"))) return -1;
  const Device &d = target_device();
  // Counts as outstanding until Free_APSTA_INFO_CNF returns it; its 64 bytes are zero.
  cnf->body.u.drv_data = body_alloc(64);  // the driver's own copy of the answer
  // The low 20 bits hold svn and the next 8 hold branch: svn 12345 (0x3039) with branch 3 gives
  // 0x303039.
  cnf->body.build_word = (d.svn & 0xFFFFFu) | ((d.branch & 0xFFu) << 20);
  cnf->body.station_word = d.station_word;
  cnf->body.fw_first = d.fw[0];
  cnf->body.fw_second = d.fw[1];
  cnf->body.fw_third = d.fw[2];
  cnf->body.hp_version_code = d.homeplug_code;
  cnf->body.rate_code = d.rate_code;
  return 0;
}

SIM_EXPORT void Free_APSTA_INFO_CNF(ApstaInfoBody *body) {
  if (body) body_free(body->u.drv_data);
}

SIM_EXPORT int Exec_APFW_TR069_ENABLE_PLC(int32_t value, PlcResultCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  const Fault *f = target_fault("Exec_APFW_TR069_ENABLE_PLC");
  if (!arrive(&cnf->hdr, f)) return -1;
  Device &d = target_device();
  // For a query, result carries the enable value itself rather than a success code. A fault's
  // result is therefore not applied to queries, though its status still is, through arrive().
  if (value == APFW_ENABLE_PLC_QUERY) {
    cnf->result = d.enable;
  } else if (f && f->result != 0) {
    cnf->result = static_cast<uint32_t>(f->result);
  } else {
    d.enable = static_cast<uint32_t>(value);
    world_changed();
    cnf->result = 0;
  }
  return 0;
}

// ---- network statistics and information -----------------------------------

SIM_EXPORT int Exec_APCM_NW_STATS(ApcmNwStatsReq req, ApcmNwStatsCnf *cnf) {
  (void)req;
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APCM_NW_STATS"))) return -1;
  World &w = world();
  // The local adapter sees every station; a remote one sees the local adapter.
  std::vector<const Device *> peers;
  bool from_local = w.target < 0;
  if (from_local) {
    for (const Device &d : w.stations) peers.push_back(&d);
  } else {
    peers.push_back(&w.local);
  }
  // No peers is a normal answer: zero stations, a null list and nothing to release.
  if (peers.empty()) return 0;
  ApcmStationEntry *list = alloc_array<ApcmStationEntry>(peers.size());
  if (!list) {
    cnf->hdr.status = 3;
    return -1;
  }
  const Device &self = target_device();
  for (size_t i = 0; i < peers.size(); ++i) {
    // Rates are stored on the station as the local adapter sees them, so a station asked about the
    // local adapter gets them swapped. With tx_rate 412 and rx_rate 398, the local adapter reports
    // 412/398 and the station reports 398/412.
    const Device &p = from_local ? *peers[i] : self;  // rates belong to the link
    ApcmStationEntry &e = list[i];
    // The entries are linked but lie in one block, so the head pointer releases them all and no
    // entry may be freed by itself.
    e.next = i + 1 < peers.size() ? &list[i + 1] : nullptr;
    std::memcpy(e.mac, peers[i]->mac.data(), 6);
    std::memcpy(e.tx_info, from_local ? p.tx_group : p.rx_group, 3);
    std::memcpy(e.rx_info, from_local ? p.rx_group : p.tx_group, 3);
    e.tx_rate = from_local ? p.tx_rate : p.rx_rate;
    e.rx_rate = from_local ? p.rx_rate : p.tx_rate;
  }
  // parse_scenario allows at most 255 stations, so the count fits in the byte.
  cnf->body.num_stations = static_cast<uint8_t>(peers.size());
  cnf->body.stations = list;
  return 0;
}

SIM_EXPORT void Free_APCM_NW_STATS_CNF(ApcmNwStatsBody *body) {
  if (body) body_free(body->stations);
}

SIM_EXPORT int Exec_APCM_NW_INFO(ApcmNwInfoReq req, ApcmNwInfoCnf *cnf) {
  (void)req;
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APCM_NW_INFO"))) return -1;
  // Only the number of networks is reported; drv_data is a zeroed block that the caller has to
  // release.
  cnf->body.num_networks = target_device().networks;
  cnf->body.drv_data = body_alloc(32);
  return 0;
}

SIM_EXPORT void Free_APCM_NW_INFO_CNF(ApcmNwInfoBody *body) {
  if (body) body_free(body->drv_data);
}

// ---- counters, tones, bridged stations -----------------------------------

SIM_EXPORT int Exec_APFW_TR069_GET_STATS(ApfwStatsCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APFW_TR069_GET_STATS"))) return -1;
  const Device &d = target_device();
  int64_t el = now_seconds() - world().epoch;
  // A clock that stands before the epoch counts as no time elapsed; the unsigned cast would
  // otherwise turn a small negative into a huge number.
  uint64_t elapsed = el > 0 ? static_cast<uint64_t>(el) : 0;
  uint64_t v[kCounterCount];
  // Counters are computed at each call, not stored: base 18500000 with rate 125000 reads 26000000
  // after 60 seconds.
  for (int i = 0; i < kCounterCount; ++i) v[i] = d.counter_base[i] + d.counter_rate[i] * elapsed;
  ApfwStatsBody &b = cnf->body;
  // The indexes follow the order of kCounterNames, so both must change together. The 32-bit fields
  // keep the low half of their counter and wrap.
  b.bytes_sent = v[0];
  b.bytes_received = v[1];
  b.packets_sent = v[2];
  b.packets_received = v[3];
  b.errors_sent = static_cast<uint32_t>(v[4]);
  b.errors_received = static_cast<uint32_t>(v[5]);
  b.unicast_packets_sent = v[6];
  b.unicast_packets_received = v[7];
  b.discard_packets_sent = static_cast<uint32_t>(v[8]);
  b.discard_packets_received = static_cast<uint32_t>(v[9]);
  b.multicast_packets_sent = v[10];
  b.multicast_packets_received = v[11];
  b.broadcast_packets_sent = v[12];
  b.broadcast_packets_received = v[13];
  b.unknown_proto_packets_received = static_cast<uint32_t>(v[14]);
  b.mpdu_tx_acked = v[15];
  b.mpdu_tx_collisions = v[16];
  b.mpdu_tx_failed = v[17];
  b.mpdu_rx_acked = v[18];
  b.mpdu_rx_failed = v[19];
  return 0;
}

SIM_EXPORT int Exec_APFW_TR069_GET_TONE_INFO(const uint8_t *station_mac, ApfwToneInfoCnf *cnf) {
  if (!cnf) return -1;
  // Only the header is cleared. After a failure the other fields keep what the caller had in them,
  // as do tones past num_tones after a success.
  std::memset(&cnf->hdr, 0, sizeof cnf->hdr);
  const char *call = "Exec_APFW_TR069_GET_TONE_INFO";
  Mac m{};
  if (station_mac) std::memcpy(m.data(), station_mac, 6);
  Device *st = station_mac ? find_device(m) : nullptr;
  // The target's own fault wins; the station's is looked at only when the target has none.
  const Fault *f = target_fault(call);
  if (!f && st) f = fault_for(*st, call);  // a station whose tone report fails
  if (!arrive(&cnf->hdr, f)) return -1;
  // A null address, an unknown one and the target's own all end as no response, since the target
  // has no line to itself.
  if (!st || st == &target_device()) {
    cnf->hdr.status = CNF_NO_RESPONSE;  // nobody by that address on the line
    return -1;
  }
  size_t n = st->tones.size();
  if (n > APFW_TONE_INFO_MAX_TONES) n = APFW_TONE_INFO_MAX_TONES;
  cnf->reserved = 0;
  cnf->num_tones = static_cast<uint16_t>(n);
  cnf->avg_attenuation = st->attenuation;
  if (n) std::memcpy(cnf->tones, st->tones.data(), n);
  return 0;
}

SIM_EXPORT int Exec_APCM_BRG_INFO(ApcmBrgInfoCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APCM_BRG_INFO"))) return -1;
  const Device &d = target_device();
  size_t n = d.end_stations.size();
  // parse_device limits end_stations to 255, which is what this byte can count.
  cnf->body.num_bridged = static_cast<uint8_t>(n);
  if (!n) return 0;
  ApcmBridgeEntry *list = alloc_array<ApcmBridgeEntry>(n);
  if (!list) {
    cnf->hdr.status = 3;
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    list[i].next = i + 1 < n ? &list[i + 1] : nullptr;
    std::memcpy(list[i].mac, d.end_stations[i].data(), 6);
  }
  cnf->body.bridged = list;
  return 0;
}

SIM_EXPORT void Free_APCM_BRG_INFO_CNF(ApcmBrgInfoBody *body) {
  if (body) body_free(body->bridged);
}

// ---- discovery ------------------------------------------------------------

namespace {
void fill_record(const Device &d, PlcDiscoveryRecord *r) {
  std::memset(r, 0, sizeof *r);
  std::memcpy(r->mac, d.mac.data(), 6);
  // Without a discovery text of its own the device shows its alias. snprintf cuts a text that is
  // too long for the record and always terminates it.
  std::string text = d.discovery_text.empty() ? text_param(d, kParamAlias) : d.discovery_text;
  std::snprintf(r->text, sizeof r->text, "%s", text.c_str());
  r->flag = d.discovery_byte;
}
}  // namespace

SIM_EXPORT int l2driver_discoverLocalPLCDevice(const char *ifname, uint32_t value,
                                               PlcDiscoveryRecord *record) {
  (void)ifname;
  (void)value;
  World &w = world();
  if (w.broken || !record) return 0;
  const Fault *f = fault_for(w.local, "l2driver_discoverLocalPLCDevice");
  // The fault's result is returned as it is, and the record is left unwritten.
  if (f) return f->result;
  fill_record(w.local, record);
  return 1;
}

SIM_EXPORT int l2driver_discoverRemotePLCDevice(const char *ifname, uint32_t value,
                                                PlcDiscoveryRecord *records) {
  (void)ifname;
  (void)value;
  World &w = world();
  if (w.broken || !records) return 0;
  // Discovery goes out from the local adapter, so its faults are looked up there even when a
  // remote station is the target.
  const Fault *f = fault_for(w.local, "l2driver_discoverRemotePLCDevice");
  if (f) return f->result;
  int n = 0;
  for (const Device &d : w.stations) {
    if (n >= PLC_DISCOVERY_MAX_RECORDS) break;
    // A station with both rates at 0 is not heard, yet Exec_APCM_NW_STATS still lists it. One
    // non-zero direction is enough.
    bool heard = d.discoverable && (d.tx_rate || d.rx_rate);
    if (heard) fill_record(d, &records[n++]);
  }
  return n;
}

// ---- key, UKE, standby, FOB -------------------------------------------------

SIM_EXPORT int l2driver_GenerateNMK(const char *network_password, uint8_t *nmk) {
  if (!network_password || !nmk) return 0;
  const Fault *f = fault_for(world().local, "l2driver_GenerateNMK");
  if (f) return f->result;
  return derive_nmk(network_password, std::strlen(network_password), nmk) ? 1 : 0;
}

SIM_EXPORT int Exec_APCM_SET_KEY_USE_DEFAULT_NID(ApcmSetKeyReq key, PlcResultCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  const Fault *f = target_fault("Exec_APCM_SET_KEY_USE_DEFAULT_NID");
  if (!arrive(&cnf->hdr, f)) return -1;
  if (f && f->result != 0) {
    cnf->result = static_cast<uint32_t>(f->result);
    return 0;
  }
  // Stored in the same form as the parser's key, one byte per item, so Exec_APFW_GET_PARAM reads
  // it back the same way. cnf->result is already 0 from the memset.
  Param p;
  p.width = 1;
  for (int i = 0; i < PLC_NMK_LEN; ++i) p.items.push_back(key.nmk[i]);
  target_device().params[kParamKey] = p;
  world_changed();
  return 0;
}

SIM_EXPORT int Exec_APCM_UKE_CMD(uint32_t action, ApcmUkeCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APCM_UKE_CMD"))) return -1;
  Device &d = target_device();
  // Action 2 asks for the pairing state; any other code becomes the state.
  if (action != 2) {
    d.uke_state = static_cast<uint8_t>(action & 0x0F);
    world_changed();
  }
  // The state is kept in the low four bits and reported in the high four: action 1 is answered
  // with 0x10.
  cnf->state = static_cast<uint8_t>(d.uke_state << 4);
  return 0;
}

SIM_EXPORT int Exec_APCM_STDBY_CMD(uint32_t command) {
  if (world().broken) return -1;
  const Fault *f = target_fault("Exec_APCM_STDBY_CMD");
  // There is no confirmation to carry a status, so the fault's result becomes the return value.
  if (f) return f->result;
  Device &d = target_device();
  d.standby_calls.push_back(command);
  // Keeps the latest 16 commands, oldest first; a 17th pushes out the first.
  if (d.standby_calls.size() > 16) d.standby_calls.erase(d.standby_calls.begin());
  world_changed();
  return 0;
}

SIM_EXPORT int Exec_APFW_1905_FOB_CMD(const ApfwFobReq *req, PlcResultCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  const Fault *f = target_fault("Exec_APFW_1905_FOB_CMD");
  if (!arrive(&cnf->hdr, f)) return -1;
  if (!req || (f && f->result != 0)) {
    cnf->result = f ? static_cast<uint32_t>(f->result) : 1;
    return 0;
  }
  Device &d = target_device();
  d.fob_calls.push_back({req->arg1, req->arg2, req->arg3});
  if (d.fob_calls.size() > 16) d.fob_calls.erase(d.fob_calls.begin());
  world_changed();
  return 0;
}

// ---- QoS rules ---------------------------------------------------------------

SIM_EXPORT int l2driver_SetQoSRules(const QosRulesHeader *hdr, uint32_t num_rules,
                                    const QosRule *rules) {
  // Zero rules with a null array is valid and empties the list. The limit of 255 matches the byte
  // in which l2driver_GetQoSRules returns the count.
  if (world().broken || !hdr || (num_rules && !rules) || num_rules > 255) return 0;
  const Fault *f = target_fault("l2driver_SetQoSRules");
  if (f) return f->result;
  Device &d = target_device();
  d.qos.set = true;
  d.qos.header_word = hdr->version;
  d.qos.header_half = hdr->kind;
  d.qos.rules.clear();
  for (uint32_t i = 0; i < num_rules; ++i) {
    // Rules are kept as raw bytes and never interpreted. QosRule must not outgrow these 44 bytes,
    // or the copy would run past the array.
    std::array<uint8_t, 44> r;
    std::memcpy(r.data(), &rules[i], sizeof(QosRule));
    d.qos.rules.push_back(r);
  }
  world_changed();
  return QOS_SET_ACCEPTED;
}

SIM_EXPORT int l2driver_GetQoSRules(const QosRulesHeader *hdr, uint8_t *num_rules, QosRule *rules) {
  if (world().broken || !hdr || !num_rules || !rules) return 0;
  const Fault *f = target_fault("l2driver_GetQoSRules");
  if (f) return f->result;
  const Device &d = target_device();
  // The count tells how many rules are stored, while at most QOS_MAX_RULES are copied; the
  // caller's array needs room for that many.
  size_t n = d.qos.rules.size();
  *num_rules = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n && i < QOS_MAX_RULES; ++i)
    std::memcpy(&rules[i], d.qos.rules[i].data(), sizeof(QosRule));
  return 1;
}

// Works on its argument alone, so it succeeds without a target and even in a broken world.
SIM_EXPORT int l2driver_ExtractClassifRule(QosClassifier cls, uint32_t *classifier_id) {
  if (!classifier_id) return 0;
  *classifier_id = cls.classifier_id;
  return 1;
}

// ---- debug data (zero-crossing measurement) --------------------------------

SIM_EXPORT int Exec_APFW_GET_DEBUG(ApfwDebugReq req, ApfwDebugCnf *cnf) {
  if (!cnf) return -1;
  std::memset(cnf, 0, sizeof *cnf);
  if (!arrive(&cnf->hdr, target_fault("Exec_APFW_GET_DEBUG"))) return -1;
  const ZeroCrossing &z = target_device().zero_crossing;
  uint8_t *data = static_cast<uint8_t *>(body_alloc(16));
  if (!data) {
    cnf->hdr.status = 3;
    return -1;
  }
  std::memcpy(data, req.bytes, 3);  // echo of the request kind
  data[3] = z.state;
  // Both words are written lowest byte first whatever the host's byte order: measured 0x1234
  // becomes 34 12 00 00 at bytes 4 to 7, and reference follows at 8 to 11.
  for (int i = 0; i < 4; ++i) {
    data[4 + i] = static_cast<uint8_t>(z.measured >> (8 * i));
    data[8 + i] = static_cast<uint8_t>(z.reference >> (8 * i));
  }
  cnf->body.data = data;  // the word at offset 8 stays zero: not defined
  return 0;
}

SIM_EXPORT void Free_APFW_GET_DEBUG_CNF(ApfwDebugBody *body) {
  if (body) body_free(const_cast<uint8_t *>(body->data));
}
