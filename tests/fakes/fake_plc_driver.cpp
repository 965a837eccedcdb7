// fake_plc_driver.cpp - the scripted driver: records, answers, bookkeeping.
#include "fake_plc_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fakeplc {

// The function-local static is built on the first call, so every caller shares one script, one
// request list and one ledger of blocks. State therefore carries over from test to test until
// reset() is called.
FakePlcDriver &fakePlc() {
  static FakePlcDriver drv;
  return drv;
}

// Clearing the vector after the frees means a second pass over the same Alloc finds nothing left
// to free.
static void freeAlloc(FakePlcDriver::Alloc &a) {
  for (void *p : a.blocks) std::free(p);
  a.blocks.clear();
}

FakePlcDriver::~FakePlcDriver() {
  for (auto &kv : live) freeAlloc(kv.second);
  for (auto &a : orphaned) freeAlloc(a);
}

void FakePlcDriver::reset() {
  // The maps and vectors hold raw pointers, so clearing them alone would lose the blocks; they are
  // freed first, while still reachable.
  for (auto &kv : live) freeAlloc(kv.second);
  for (auto &a : orphaned) freeAlloc(a);
  live.clear();
  orphaned.clear();
  allocated = freed = bad_frees = 0;
  freed_by_call.clear();
  // Assigns only the Script base part, which puts requests, target and every reply back to the
  // defaults in their member initialisers. The allocation counters and containers belong to the
  // derived struct and are not touched by this, so they are cleared by hand above.
  static_cast<Script &>(*this) = Script{};
}

std::vector<std::string> FakePlcDriver::calls() const {
  std::vector<std::string> out;
  for (const auto &r : requests) out.push_back(r.call);
  return out;
}

int FakePlcDriver::count(const std::string &call) const {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [&](const Request &r) { return r.call == call; }));
}

// Returns copies, so the result stays valid when later driver calls grow the request list.
std::vector<Request> FakePlcDriver::of(const std::string &call) const {
  std::vector<Request> out;
  for (const auto &r : requests)
    if (r.call == call) out.push_back(r);
  return out;
}

Mac mac(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  return Mac{a, b, c, d, e, f};
}

std::string macText(const Mac &m) {
  // Six pairs of hex digits, five colons and the terminating zero make 18 characters.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return buf;
}

// Pads or cuts the text to count words: "AB" with count 4 gives 65, 66, 0, 0, and with count 1
// gives just 65. A negative count gives no words at all, and Exec_APFW_GET_PARAM then reports zero
// items.
GetParamReply textParam(const std::string &text, int count) {
  GetParamReply r;
  r.width = 1;
  r.count = count;
  // The clamp to 0 comes before the cast, since a negative count turned into size_t would ask for
  // a huge vector.
  r.words.assign(static_cast<size_t>(std::max(count, 0)), 0);
  // The cast through uint8_t keeps a character above 0x7f from being sign-extended into a large
  // 32-bit word.
  for (size_t i = 0; i < text.size() && i < r.words.size(); ++i)
    r.words[i] = static_cast<uint8_t>(text[i]);
  return r;
}

// ---- helpers ----------------------------------------------------------------

static Request &record(const char *call) {
  // The returned reference points into the requests vector, so it holds only until the next
  // record() call, which may move the elements. Callers fill in their fields before anything else
  // is recorded.
  FakePlcDriver &d = fakePlc();
  d.requests.push_back(Request{});
  Request &r = d.requests.back();
  r.call = call;
  // Copied at the time of the call, so an open, ini or close is logged with the target that was
  // current before it took effect.
  r.target = d.target;
  return r;
}

template <typename T>
static Bytes bytesOf(const T &v) {
  // Copies the object as it lies in memory, padding included, so it suits only plain structs
  // without pointers to follow.
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
  return Bytes(p, p + sizeof v);
}

static void fillStatus(PlcCnfHeader *hdr, const Status &st) {
  hdr->status = st.status;
  hdr->err_reason = st.reason;
  hdr->err_version = st.version;
  hdr->err_mtype = st.mtype;
}

static void *blockOf(size_t size) {
  // calloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested. The zero fill matters too: it ends the entry lists with a null next pointer and
  // pads parameter words beyond the script.
  void *p = std::calloc(1, size ? size : 1);
  if (!p) std::abort();
  return p;
}

// Registers driver data handed out in the body at body_addr.
static void track(const void *body_addr, const char *free_call, std::vector<void *> blocks) {
  FakePlcDriver &d = fakePlc();
  // The key is the address of the caller's body. When the same confirmation buffer is filled again
  // before its release, the old blocks move to orphaned, where no Free call can reach them but
  // outstanding() still counts them. Two answers into one buffer followed by one Free give
  // allocated 2, freed 1, outstanding 1.
  auto it = d.live.find(body_addr);
  if (it != d.live.end()) {  // the previous one was never released
    d.orphaned.push_back(std::move(it->second));
    d.live.erase(it);
  }
  d.live[body_addr] = FakePlcDriver::Alloc{free_call, std::move(blocks)};
  ++d.allocated;
}

static void release(const void *body_addr, const char *free_call) {
  FakePlcDriver &d = fakePlc();
  // Recorded before the check, so bad releases appear in the call list as well.
  record(free_call);
  auto it = d.live.find(body_addr);
  // A mismatch frees nothing and leaves the entry live, so the right Free call on that address can
  // still succeed afterwards.
  if (it == d.live.end() || it->second.free_call != free_call) {
    ++d.bad_frees;
    return;
  }
  freeAlloc(it->second);
  // Erasing the entry is what makes a second release of the same body count as bad. It also keeps
  // allocated equal to freed plus outstanding().
  d.live.erase(it);
  ++d.freed;
  ++d.freed_by_call[free_call];
}

template <typename M, typename V>
static const V &byKey(const M &map, const std::string &key, const V &dflt) {
  // Returns a reference to the map's value or to dflt itself, so dflt must outlive the use; the
  // callers here pass members of the fake, not temporaries.
  auto it = map.find(key);
  return it == map.end() ? dflt : it->second;
}

}  // namespace fakeplc

using namespace fakeplc;

extern "C" {

// ---- start, stop, target --------------------------------------------------

int l2driver_ini(const char *ifname) {
  record("l2driver_ini").text = ifname ? ifname : "";
  // Done after record(), so the logged request still shows the device that was open until now.
  fakePlc().target.clear();
  return fakePlc().ini_result;
}

int l2driver_close(void) {
  record("l2driver_close");
  fakePlc().target.clear();
  return fakePlc().close_result;
}

int l2driver_open(const char *mac_text, const char *device_password) {
  FakePlcDriver &d = fakePlc();
  Request &r = record("l2driver_open");
  r.text = mac_text ? mac_text : "";
  r.password = device_password ? device_password : "";
  // Later checks override earlier ones: a MAC in both sets is refused, and a wrong password
  // refuses even an accepted MAC. The MAC text is compared exactly, including letter case.
  bool ok = d.open_default;
  if (d.open_accepted.count(r.text)) ok = true;
  if (d.open_refused.count(r.text)) ok = false;
  if (d.check_password && r.password != d.expected_password) ok = false;
  // A refused open leaves the previous target in place, so later calls are still recorded and
  // answered for that device.
  if (ok) d.target = r.text;
  return ok ? 1 : 0;
}

// ---- parameters -------------------------------------------------------------

static int setParam(const char *call, ApfwSetParamReq req, PlcResultCnf *cnf,
                    const ResultReply &reply) {
  Request &r = record(call);
  r.param_id = req.param_id;
  r.width = req.width;
  r.count = req.count;
  // Width 4 means four bytes per item and any other width one byte, so count 3 gives 12 or 3
  // bytes. The caller's data must be at least that long.
  size_t n = static_cast<size_t>(req.count) * (req.width == 4 ? 4 : 1);
  const uint8_t *p = static_cast<const uint8_t *>(req.data);
  if (p) r.data.assign(p, p + n);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, reply.st);
  cnf->result = reply.result;
  // The return value is 0 whatever the script says; a scripted failure shows only in the header
  // status and the result word.
  return 0;
}

int Exec_APFW_SET_U8_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf) {
  return setParam("Exec_APFW_SET_U8_PARAM", req, cnf, fakePlc().set_u8);
}

int Exec_APFW_SET_U32_PARAM(ApfwSetParamReq req, PlcResultCnf *cnf) {
  return setParam("Exec_APFW_SET_U32_PARAM", req, cnf, fakePlc().set_u32);
}

int Exec_APFW_GET_PARAM(uint16_t param_id, ApfwGetParamCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APFW_GET_PARAM").param_id = param_id;
  auto it = d.get_param.find(param_id);
  const GetParamReply &reply = it == d.get_param.end() ? d.get_param_default : it->second;
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, reply.st);
  // Without an arrived confirmation the body stays zero and nothing is tracked, so a Free call for
  // it would count as bad.
  if (reply.st.status != CNF_ARRIVED) return 0;
  size_t count = reply.count < 0 ? reply.words.size() : static_cast<size_t>(reply.count);
  // The block covers the larger of the two sizes. Count 10 with 3 words gives 10 items, the last 7
  // zero; count 1 with 3 words copies all 3 but reports 1.
  size_t words = std::max(count, reply.words.size());
  auto *items = static_cast<uint32_t *>(blockOf(words * sizeof(uint32_t)));
  std::copy(reply.words.begin(), reply.words.end(), items);
  cnf->body.width = reply.width;
  cnf->body.count = static_cast<uint16_t>(count);
  cnf->body.items = items;
  // Tracked under the address of the caller's body, so the release must be given that same body
  // and not a copy of it.
  track(&cnf->body, "Free_APFW_GET_PARAM_CNF", {items});
  return 0;
}

void Free_APFW_GET_PARAM_CNF(ApfwGetParamBody *body) {
  release(body, "Free_APFW_GET_PARAM_CNF");
}

// ---- station information, enable state ------------------------------------

int Exec_APSTA_INFO(ApstaInfoCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APSTA_INFO");
  // Looks up the text handed to the last successful open; with no entry for it, or no device open,
  // the general reply applies unless the map has a matching key.
  const ApstaReply &reply = byKey(d.apsta_by_target, d.target, d.apsta);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, reply.st);
  if (reply.st.status != CNF_ARRIVED) return 0;
  cnf->body.build_word = reply.build_word;
  cnf->body.station_word = reply.station_word;
  cnf->body.fw_first = reply.fw_first;
  cnf->body.fw_second = reply.fw_second;
  cnf->body.fw_third = reply.fw_third;
  cnf->body.hp_version_code = reply.hp_version_code;
  cnf->body.rate_code = reply.rate_code;
  cnf->body.not_reported = reply.not_reported;
  cnf->body.u.drv_data = blockOf(16);
  track(&cnf->body, "Free_APSTA_INFO_CNF", {cnf->body.u.drv_data});
  return 0;
}

void Free_APSTA_INFO_CNF(ApstaInfoBody *body) {
  release(body, "Free_APSTA_INFO_CNF");
}

int Exec_APFW_TR069_ENABLE_PLC(int32_t value, PlcResultCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  // Stored as unsigned, so a value of -1 is recorded as 4294967295.
  record("Exec_APFW_TR069_ENABLE_PLC").value = static_cast<uint32_t>(value);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, d.enable.st);
  cnf->result = d.enable.result;
  return 0;
}

// ---- network statistics and information -----------------------------------

int Exec_APCM_NW_STATS(ApcmNwStatsReq req, ApcmNwStatsCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APCM_NW_STATS").data = bytesOf(req);
  const NwStatsReply &reply = d.nw_stats;
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, reply.st);
  if (reply.st.status != CNF_ARRIVED) return 0;
  std::vector<void *> blocks;
  // link holds the address of the pointer to fill next: head at first, then the next field of the
  // newest entry. This keeps the scripted order without a special case for the first entry.
  ApcmStationEntry *head = nullptr, **link = &head;
  for (const Station &s : reply.stations) {
    auto *e = static_cast<ApcmStationEntry *>(blockOf(sizeof(ApcmStationEntry)));
    std::copy(s.mac.begin(), s.mac.end(), e->mac);
    std::copy(s.tx_info.begin(), s.tx_info.end(), e->tx_info);
    std::copy(s.rx_info.begin(), s.rx_info.end(), e->rx_info);
    e->tx_rate = s.tx_rate;
    e->rx_rate = s.rx_rate;
    e->not_reported = s.not_reported;
    *link = e;
    link = &e->next;
    blocks.push_back(e);
  }
  if (blocks.empty()) blocks.push_back(blockOf(1));  // the driver's own data
  // A scripted count is reported as it is, cut to 8 bits, and the list is not adjusted to it:
  // count 5 with 2 stations says 5 while the list ends after 2.
  cnf->body.num_stations = static_cast<uint8_t>(reply.count < 0 ? reply.stations.size()
                                                                : static_cast<size_t>(reply.count));
  cnf->body.stations = head;
  // An empty station list is tracked as well, so the caller owes a release even when the list
  // pointer is null.
  track(&cnf->body, "Free_APCM_NW_STATS_CNF", std::move(blocks));
  return 0;
}

void Free_APCM_NW_STATS_CNF(ApcmNwStatsBody *body) {
  release(body, "Free_APCM_NW_STATS_CNF");
}

int Exec_APCM_NW_INFO(ApcmNwInfoReq req, ApcmNwInfoCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APCM_NW_INFO").data = bytesOf(req);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, d.nw_info.st);
  if (d.nw_info.st.status != CNF_ARRIVED) return 0;
  cnf->body.num_networks = d.nw_info.networks;
  cnf->body.drv_data = blockOf(16);
  track(&cnf->body, "Free_APCM_NW_INFO_CNF", {cnf->body.drv_data});
  return 0;
}

void Free_APCM_NW_INFO_CNF(ApcmNwInfoBody *body) {
  release(body, "Free_APCM_NW_INFO_CNF");
}

// ---- counters, tones, bridged stations -------------------------------------

int Exec_APFW_TR069_GET_STATS(ApfwStatsCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APFW_TR069_GET_STATS");
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, d.stats.st);
  // The body is copied by value and holds no tracked block, so this call has no matching release.
  // In any other status it stays zero.
  if (d.stats.st.status == CNF_ARRIVED) cnf->body = d.stats.body;
  return 0;
}

int Exec_APFW_TR069_GET_TONE_INFO(const uint8_t *station_mac, ApfwToneInfoCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  Request &r = record("Exec_APFW_TR069_GET_TONE_INFO");
  Mac m{};
  // Reads exactly six bytes, so station_mac must not be null.
  std::copy(station_mac, station_mac + 6, m.begin());
  r.data.assign(m.begin(), m.end());
  // macText() writes lowercase, so a tone_by_mac key with uppercase digits is never found.
  r.text = macText(m);
  const ToneReply &reply = byKey(d.tone_by_mac, r.text, d.tone);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, reply.st);
  if (reply.st.status != CNF_ARRIVED) return 0;
  // Caps the copy at the size of the tones array. Without a scripted num_tones, this capped number
  // is also the count reported.
  size_t n = std::min<size_t>(reply.tones.size(), APFW_TONE_INFO_MAX_TONES);
  std::copy(reply.tones.begin(), reply.tones.begin() + n, cnf->tones);
  // The block holds every count the field can express; a scripted count
  // may still differ from the bytes written, to test the reader.
  cnf->num_tones =
      static_cast<uint16_t>(reply.num_tones < 0 ? n : static_cast<size_t>(reply.num_tones));
  cnf->avg_attenuation = reply.attenuation;
  return 0;
}

int Exec_APCM_BRG_INFO(ApcmBrgInfoCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APCM_BRG_INFO");
  const BrgReply &reply = byKey(d.brg_by_target, d.target, d.brg);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, reply.st);
  if (reply.st.status != CNF_ARRIVED) return 0;
  std::vector<void *> blocks;
  ApcmBridgeEntry *head = nullptr, **link = &head;
  for (const Mac &m : reply.macs) {
    auto *e = static_cast<ApcmBridgeEntry *>(blockOf(sizeof(ApcmBridgeEntry)));
    std::copy(m.begin(), m.end(), e->mac);
    *link = e;
    link = &e->next;
    blocks.push_back(e);
  }
  // This block is not linked into the list, so head stays null while the confirmation still has
  // data to release.
  if (blocks.empty()) blocks.push_back(blockOf(1));
  cnf->body.num_bridged =
      static_cast<uint8_t>(reply.count < 0 ? reply.macs.size() : static_cast<size_t>(reply.count));
  cnf->body.bridged = head;
  track(&cnf->body, "Free_APCM_BRG_INFO_CNF", std::move(blocks));
  return 0;
}

void Free_APCM_BRG_INFO_CNF(ApcmBrgInfoBody *body) {
  release(body, "Free_APCM_BRG_INFO_CNF");
}

// ---- discovery --------------------------------------------------------------

int l2driver_discoverLocalPLCDevice(const char *ifname, uint32_t value, PlcDiscoveryRecord *rec) {
  FakePlcDriver &d = fakePlc();
  Request &r = record("l2driver_discoverLocalPLCDevice");
  r.text = ifname ? ifname : "";
  r.value = value;
  // A result of 0 leaves the caller's record untouched instead of clearing it.
  if (d.discover_local_result) *rec = d.discover_local_record;
  return d.discover_local_result;
}

int l2driver_discoverRemotePLCDevice(const char *ifname, uint32_t value, PlcDiscoveryRecord *recs) {
  FakePlcDriver &d = fakePlc();
  Request &r = record("l2driver_discoverRemotePLCDevice");
  r.text = ifname ? ifname : "";
  r.value = value;
  size_t n = std::min<size_t>(d.discover_remote_records.size(), PLC_DISCOVERY_BUFFER_RECORDS);
  std::copy(d.discover_remote_records.begin(), d.discover_remote_records.begin() + n, recs);
  // By default returns the number of records copied, after the cap; a scripted result of 0 or more
  // is returned unchanged, even if it differs from that number.
  return d.discover_remote_result < 0 ? static_cast<int>(n) : d.discover_remote_result;
}

// ---- key, UKE, standby, FOB -------------------------------------------------

int l2driver_GenerateNMK(const char *network_password, uint8_t *nmk) {
  FakePlcDriver &d = fakePlc();
  Request &r = record("l2driver_GenerateNMK");
  r.text = network_password ? network_password : "";
  // On failure the key buffer is left as the caller had it. Otherwise PLC_NMK_LEN bytes are
  // written, from the entry for this password or from the default key.
  if (!d.nmk_result) return 0;
  const auto &key = byKey(d.nmk_by_password, r.text, d.nmk_default);
  std::copy(key.begin(), key.end(), nmk);
  return d.nmk_result;
}

int Exec_APCM_SET_KEY_USE_DEFAULT_NID(ApcmSetKeyReq key, PlcResultCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APCM_SET_KEY_USE_DEFAULT_NID").data = bytesOf(key);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, d.set_key.st);
  cnf->result = d.set_key.result;
  return 0;
}

int Exec_APCM_NID_CHECK(const uint8_t *nmk, PlcResultCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APCM_NID_CHECK").data.assign(nmk, nmk + PLC_NMK_LEN);
  std::memset(cnf, 0, sizeof *cnf);
  // The default script answers CNF_NOT_SUPPORTED with a result of 0, so the result word means
  // something only once the status has been checked.
  fillStatus(&cnf->hdr, d.nid_check.st);
  cnf->result = d.nid_check.result;
  return 0;
}

int Exec_APCM_UKE_CMD(uint32_t action, ApcmUkeCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APCM_UKE_CMD").value = action;
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, d.uke.st);
  cnf->state = d.uke.state_byte;
  return 0;
}

// This command has no confirmation struct, so the scripted result is the whole answer.
int Exec_APCM_STDBY_CMD(uint32_t command) {
  record("Exec_APCM_STDBY_CMD").value = command;
  return fakePlc().stdby_result;
}

int Exec_APFW_1905_FOB_CMD(const ApfwFobReq *req, PlcResultCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APFW_1905_FOB_CMD").data = bytesOf(*req);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, d.fob.st);
  cnf->result = d.fob.result;
  return 0;
}

// ---- QoS ----------------------------------------------------------------------

int l2driver_SetQoSRules(const QosRulesHeader *hdr, uint32_t num_rules, const QosRule *rules) {
  Request &r = record("l2driver_SetQoSRules");
  r.value = num_rules;
  r.data = bytesOf(*hdr);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(rules);
  // The rules follow the header directly, so a test finds rule i at sizeof(QosRulesHeader) + i *
  // sizeof(QosRule) in the recorded data.
  r.data.insert(r.data.end(), p, p + num_rules * sizeof(QosRule));
  return fakePlc().set_qos_result;
}

int l2driver_GetQoSRules(const QosRulesHeader *hdr, uint8_t *num_rules, QosRule *rules) {
  FakePlcDriver &d = fakePlc();
  record("l2driver_GetQoSRules").data = bytesOf(*hdr);
  // With a scripted result of 0, neither the rule count nor the rule buffer is written.
  if (!d.get_qos_result) return 0;
  // At most one read block of rules is copied, while the count reported comes from qos_count or
  // the full script, cut to 8 bits.
  size_t n = std::min<size_t>(d.qos_rules.size(), QOS_READ_BLOCK_RULES);
  std::copy(d.qos_rules.begin(), d.qos_rules.begin() + n, rules);
  *num_rules =
      static_cast<uint8_t>(d.qos_count < 0 ? d.qos_rules.size() : static_cast<size_t>(d.qos_count));
  return d.get_qos_result;
}

int l2driver_ExtractClassifRule(QosClassifier cls, uint32_t *classifier_id) {
  FakePlcDriver &d = fakePlc();
  record("l2driver_ExtractClassifRule").data = bytesOf(cls);
  *classifier_id = d.extract_id < 0 ? cls.classifier_id : static_cast<uint32_t>(d.extract_id);
  // The identifier has been written by now even when the scripted result reports failure.
  return d.extract_result;
}

// ---- debug --------------------------------------------------------------------

int Exec_APFW_GET_DEBUG(ApfwDebugReq req, ApfwDebugCnf *cnf) {
  FakePlcDriver &d = fakePlc();
  record("Exec_APFW_GET_DEBUG").data = bytesOf(req);
  std::memset(cnf, 0, sizeof *cnf);
  fillStatus(&cnf->hdr, d.debug.st);
  if (d.debug.st.status != CNF_ARRIVED) return 0;
  // Only the data pointer is filled, as the interface defines it; the word
  // at offset 8 stays zero. No scripted bytes: a null pointer.
  if (d.debug.data.empty()) {
    // The one-byte block is not visible in the body, but tracking it means an empty answer must be
    // released like any other.
    track(&cnf->body, "Free_APFW_GET_DEBUG_CNF", {blockOf(1)});
    return 0;
  }
  auto *data = static_cast<uint8_t *>(blockOf(d.debug.data.size()));
  std::copy(d.debug.data.begin(), d.debug.data.end(), data);
  cnf->body.data = data;
  track(&cnf->body, "Free_APFW_GET_DEBUG_CNF", {data});
  return 0;
}

void Free_APFW_GET_DEBUG_CNF(ApfwDebugBody *body) {
  release(body, "Free_APFW_GET_DEBUG_CNF");
}

}  // extern "C"
