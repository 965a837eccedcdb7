// fake_plc_driver.h - a scripted stand-in for the PLC driver library, linked
// into unit tests in place of libplcmgr_drv.
//
// Every driver call of plc_driver.h is recorded in order (name, the device
// that was the target at the time, its arguments and request bytes) and
// answered from the script in fakePlc(). Confirmations that carry
// driver-allocated data get real heap blocks; each Free_..._CNF is checked
// against them, so a missing, double or stray release shows in the counters
// (and to LeakSanitizer).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plc_driver.h"

namespace fakeplc {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// One recorded driver call.
struct Request {
  std::string call;       // e.g. "l2driver_open", "Exec_APFW_SET_U8_PARAM"
  std::string target;     // MAC text of the device opened last ("" = none)
  std::string text;       // open: MAC text; ini/discovery: interface name;
                          // GenerateNMK: the network password
  std::string password;   // open: the device password handed over
  uint16_t param_id = 0;  // parameter sets and reads
  uint32_t width = 0;     // parameter sets
  uint16_t count = 0;     // parameter sets
  uint32_t value = 0;     // enable value, UKE action, standby command,
                          // discovery value, number of QoS rules
  Bytes data;             // set data bytes; request record bytes; tone MAC;
                          // QoS header + rules; FOB request; key block
};

// Status part of a scripted confirmation.
struct Status {
  uint32_t status = CNF_ARRIVED;
  uint8_t reason = 0;
  uint8_t version = 0;
  uint16_t mtype = 0;
};

struct ResultReply {  // sets, enable state, key, FOB
  Status st;
  uint32_t result = 0;  // word at offset 8
};

struct GetParamReply {
  Status st;
  uint32_t width = 1;
  int count = -1;               // -1: words.size()
  std::vector<uint32_t> words;  // item data (at least count words are handed
                                // out, zero beyond words)
};

struct ApstaReply {
  Status st;
  uint32_t build_word = 0;
  uint32_t station_word = 0;
  uint8_t fw_first = 0, fw_second = 0, fw_third = 0;  // bytes 54, 53, 52
  uint8_t hp_version_code = 0;
  uint8_t rate_code = 0;
  uint8_t not_reported = 0;  // APSTA_NR_ bits
};

struct Station {
  Mac mac{};
  std::array<uint8_t, 3> tx_info{};  // entry bytes 10, 11, 12
  uint16_t tx_rate = 0;
  std::array<uint8_t, 3> rx_info{};  // entry bytes 16, 17, 18
  uint16_t rx_rate = 0;
  uint8_t not_reported = 0;  // APCM_NR_ bits
};

struct NwStatsReply {
  Status st;
  int count = -1;                 // -1: stations.size()
  std::vector<Station> stations;  // the list handed out
};

struct NwInfoReply {
  Status st;
  uint8_t networks = 0;
};

struct BrgReply {
  Status st;
  int count = -1;  // -1: macs.size()
  std::vector<Mac> macs;
};

struct ToneReply {
  Status st;
  int num_tones = -1;  // -1: tones.size()
  uint16_t attenuation = 0;
  Bytes tones;
};

struct StatsReply {
  Status st;
  ApfwStatsBody body{};
};

struct UkeReply {
  Status st;
  uint8_t state_byte = 0;
};

struct DebugReply {
  Status st;
  Bytes data;  // the debug data; empty: a null data pointer
};

inline ResultReply notSupportedReply() {
  ResultReply r;
  r.st.status = CNF_NOT_SUPPORTED;
  return r;
}

// The record and the script (plain values; reset by assignment).
struct Script {
  // -- record --
  std::vector<Request> requests;
  std::string target;  // device opened last; "" after ini/close

  // -- opens --
  bool open_default = true;             // accept unknown devices
  std::set<std::string> open_refused;   // MAC texts refused
  std::set<std::string> open_accepted;  // accepted even if default false
  std::string expected_password;        // when set, others are refused
  bool check_password = false;

  // -- confirmations (per target or MAC where noted, else the default) --
  ResultReply set_u8, set_u32, enable, set_key, fob;
  // The optional network ID comparison; by default a driver without it
  // (answers not supported).
  ResultReply nid_check = notSupportedReply();
  std::map<uint16_t, GetParamReply> get_param;  // by id
  GetParamReply get_param_default;
  ApstaReply apsta;
  std::map<std::string, ApstaReply> apsta_by_target;
  NwStatsReply nw_stats;
  NwInfoReply nw_info;
  StatsReply stats;
  ToneReply tone;
  std::map<std::string, ToneReply> tone_by_mac;  // by lowercase MAC text
  BrgReply brg;
  std::map<std::string, BrgReply> brg_by_target;
  UkeReply uke;
  DebugReply debug;

  // -- results of the non-Exec calls --
  int ini_result = 1, close_result = 1, stdby_result = 0;
  int nmk_result = 1;
  std::array<uint8_t, PLC_NMK_LEN> nmk_default{};
  std::map<std::string, std::array<uint8_t, PLC_NMK_LEN>> nmk_by_password;
  int discover_local_result = 1;
  PlcDiscoveryRecord discover_local_record{};
  int discover_remote_result = -1;  // -1: records.size()
  std::vector<PlcDiscoveryRecord> discover_remote_records;
  int set_qos_result = QOS_SET_ACCEPTED;
  int get_qos_result = 1;
  std::vector<QosRule> qos_rules;  // what GetQoSRules returns
  int qos_count = -1;              // -1: qos_rules.size()
  int extract_result = 1;
  int extract_id = -1;  // -1: id from the rule bytes
};

// The fake: the script plus the bookkeeping of driver-allocated data.
// Reset with fakePlc().reset().
struct FakePlcDriver : Script {
  // -- releases --
  // Driver data of one confirmation, keyed by the body address that the
  // matching Free_..._CNF must be given.
  struct Alloc {
    std::string free_call;       // e.g. "Free_APSTA_INFO_CNF"
    std::vector<void *> blocks;  // heap blocks handed out in the body
  };
  int allocated = 0;  // confirmations that arrived with driver data
  int freed = 0;      // Free_..._CNF calls that matched one
  int bad_frees = 0;  // Free_..._CNF calls that matched none (double,
                      // stray, wrong address or wrong Free_ call)
  std::map<std::string, int> freed_by_call;
  std::map<const void *, Alloc> live;  // not yet released
  std::vector<Alloc> orphaned;         // overwritten before their release

  FakePlcDriver() = default;
  FakePlcDriver(const FakePlcDriver &) = delete;
  FakePlcDriver &operator=(const FakePlcDriver &) = delete;
  ~FakePlcDriver();

  // Back to the default script; releases what the code under test left.
  void reset();
  // Confirmations whose driver data were never released.
  int outstanding() const { return static_cast<int>(live.size() + orphaned.size()); }
  // Names of the recorded calls, in order.
  std::vector<std::string> calls() const;
  int count(const std::string &call) const;
  // Recorded calls of one name, in order.
  std::vector<Request> of(const std::string &call) const;
};

FakePlcDriver &fakePlc();

// Helpers for scripts.
Mac mac(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
std::string macText(const Mac &m);  // lowercase, as the library opens it
// A text parameter as the adapter returns it: one character per word.
GetParamReply textParam(const std::string &text, int count = 64);

}  // namespace fakeplc
