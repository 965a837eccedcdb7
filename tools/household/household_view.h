// The household as wlsyn_server's status file tells it, joined with the
// powerline stations libplcmgr reports, and its renderings: a table for
// people, JSON for scripts, an SVG picture and a Prometheus text exposition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace household {

// A powerline station as libplcmgr lists it.
struct Station {
  std::string mac;  // lowercase, as the library gives it
  uint32_t tx_mbps = 0;
  uint32_t rx_mbps = 0;
};

// What the gateway's powerline library said.
struct PlcView {
  bool available = false;  // the library answered with its station list
  std::string why;         // when not: one line
  std::vector<Station> stations;
};

struct Extender {
  std::string mac, ip, plc_mac, mode, state;  // mode "plain", "secured" or ""
  bool checked = false;
  int64_t first_seen = 0, first_check = 0, last_check = 0, last_seen = 0;
  std::string crc;                     // "0x..." or ""
  uint64_t refused[4] = {0, 0, 0, 0};  // auth, direction, malformed, plain
  // The joined station: rates known only when plc_known.
  bool plc_known = false;   // the library answered (the station may still be absent)
  bool plc_linked = false;  // a station with this extender's plcMac was listed
  uint32_t tx_mbps = 0, rx_mbps = 0;
};

struct Household {
  int64_t written = 0;
  int64_t offline_after = 15;
  std::string gateway_mac, gateway_mode, gateway_crc;
  uint64_t refused[4] = {0, 0, 0, 0};
  std::vector<Extender> extenders;  // by first seen, then MAC
  bool plc_available = false;
  std::string plc_why;
  std::string pairing;  // the gateway's push-button pairing status; "" when not known
};

extern const char *const kRefusalNames[4];  // "auth", "direction", "malformed", "plain"
extern const char *const kStates[5];        // "in step", "behind", "offline", "refused", "unknown"

// Parses the status file's text. False with *err on a text that is not one.
// now: the state of an extender silent for longer than offlineAfterSeconds
// (and the timesRefreshSeconds by which the file's times may lag) is
// "offline", whatever the file says (the server may have stopped writing).
bool parse_status(const std::string &text, int64_t now, Household &out, std::string *err);

// Joins each extender with the station whose MAC is its plcMac (letter case ignored).
void join_stations(Household &h, const PlcView &plc);

std::string render_table(const Household &h, int64_t now);
std::string render_json(const Household &h);
std::string render_svg(const Household &h);
std::string render_metrics(const Household &h);

// "12 s ago", "3 min ago", "never".
std::string ago(bool known, int64_t then, int64_t now);

}  // namespace household
