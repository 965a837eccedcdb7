// plcctl: drives libplcmgr from the shell the way the data-model host does.
// It loads the PLC driver library (RTLD_GLOBAL) and libplcmgr, initialises
// the library, tells it the local adapter's MAC, runs one command and closes.
//
// Network passwords are read from standard input only and never printed.
#include <cjson/cJSON.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plcctl_cli.h"
#include "plcctl_lib.h"
#include "plcmgr/plcmgr.h"
#include "replace_file.h"
#include "svg_plot.h"

namespace plcctl {
namespace {

// The commands return these codes and main passes them on as the exit status. 3 means that the
// libraries or a needed symbol could not be had, 4 that the adapter does not support the request.
enum Exit { kOk = 0, kFailed = 1, kBadUsage = 2, kUnusable = 3, kNotSupported = 4 };

// State shared by main and the commands: the parsed options, the loaded libraries and the result
// being built. Commands add keys to out; main creates it, prints it and deletes it.
struct Ctl {
  Options opt;
  Loaded libs;
  std::vector<std::string> messages;  // lines the library printed (JSON mode)
  cJSON *out = nullptr;               // JSON result object
};

Ctl g;

// ---- helpers ----------------------------------------------------------------

std::string field(const char *p, size_t n) {
  // Library text fields are fixed arrays that may be full to the last byte, so the length is
  // bounded by n and no null byte is needed.
  return std::string(p, strnlen(p, n));
}

std::string mac_text(const uint8_t *m) {
  // Six pairs of digits and five colons make 17 characters, and the null byte makes 18.
  char b[18];
  std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}

void wipe(void *p, size_t n) {
  // The volatile pointer keeps the compiler from dropping these writes as dead stores when the
  // buffer is not read again.
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  while (n--) *v++ = 0;
}

// In JSON mode the lines wait in g.messages, since printing them now would put loose text before
// the JSON object. In text mode they appear at once, ahead of the command's own result.
void pass_through(const std::vector<std::string> &lines) {
  for (const std::string &l : lines) {
    if (g.opt.json)
      g.messages.push_back(l);
    else
      std::printf("%s\n", shown(l, true).c_str());
  }
  std::fflush(stdout);
}

// Runs one library operation with its standard output collected.
template <typename F>
auto call(F &&f) -> decltype(f()) {
  // f must return a value, so void functions are wrapped in a lambda returning 0. If the capture
  // cannot begin, the operation runs all the same and its printouts are not collected.
  OutputCapture cap;
  bool capturing = cap.begin();
  auto r = f();
  if (capturing) pass_through(cap.end());
  return r;
}

// T is the function type itself, as in op<int(int32_t *)>, or a data type for an exported
// variable. Callers test for null, which stands for a symbol the library lacks.
template <typename T>
T *op(const char *name) {
  return reinterpret_cast<T *>(lib_symbol(g.libs, name));
}

// Puts nothing into the JSON result; main later adds "ok": false because the code returned is not
// kOk.
int not_available(const char *name) {
  std::fprintf(stderr, "plcctl: %s: not available (%s lacks %s)\n", g.opt.command.c_str(),
               shown(g.libs.lib_path).c_str(), name);
  return kUnusable;
}

// A local operation fails alike when the adapter does not answer and when it
// refuses to open with the library's device password setting.
const char *const kHint = " (no answer from the adapter, or it refused the device password)";

// The library's outcome of the last operation (PLCMGR_OUTCOME_DONE from a
// library too old to tell); *not_reported gets the fields it left empty.
int last_outcome(uint32_t *not_reported = nullptr) {
  // The answer concerns the latest library operation, so ask before starting another one. Without
  // this symbol the outcome reads as done with no field marked as missing, and callers then treat
  // all fields as reported.
  auto fn = op<int(uint32_t *)>("devCtl_homeplugGetLastOutcome");
  uint32_t nr = 0;
  int o = fn ? fn(&nr) : PLCMGR_OUTCOME_DONE;
  if (not_reported) *not_reported = fn ? nr : 0;
  return o;
}

const char kNotSupportedText[] = "not supported by this adapter";

// Writes "ok" itself, so main leaves the result as it is. The message goes to standard error in
// both modes, which keeps standard output to the JSON object.
int not_supported() {
  std::fprintf(stderr, "plcctl: %s: %s\n", g.opt.command.c_str(), kNotSupportedText);
  if (g.opt.json) {
    cJSON_AddBoolToObject(g.out, "ok", false);
    cJSON_AddBoolToObject(g.out, "not_supported", true);
    cJSON_AddStringToObject(g.out, "error", kNotSupportedText);
  }
  return kNotSupported;
}

// An operation that did not succeed: "not supported" when the driver said
// so, else a failure with its reason.
int failed(const std::string &why, bool hint = true) {
  // Asks for the outcome first, so a refusal the driver reported replaces the caller's reason, and
  // the exit code becomes 4 instead of 1. Callers pass hint = false where a silent adapter or its
  // device password would not explain the failure.
  if (last_outcome() == PLCMGR_OUTCOME_NOT_SUPPORTED) return not_supported();
  std::fprintf(stderr, "plcctl: %s: %s%s\n", g.opt.command.c_str(), shown(why).c_str(),
               hint ? kHint : "");
  if (g.opt.json) {
    cJSON_AddBoolToObject(g.out, "ok", false);
    cJSON_AddStringToObject(g.out, "error", why.c_str());
  }
  return kFailed;
}

// jstr and jnum write to the top-level object and do not check the mode; callers use them in JSON
// mode only, as text mode never prints that object.
void jstr(const char *k, const std::string &v) {
  cJSON_AddStringToObject(g.out, k, v.c_str());
}
void jnum(const char *k, double v) {
  cJSON_AddNumberToObject(g.out, k, v);
}

// Prints "label: value" lines in human mode. Texts that come from the
// network (aliases, names, versions) are shown escaped, here and wherever
// text output prints them: no escape sequence or line break reaches the
// terminal. JSON output is escaped by the JSON writer.
void row(const char *label, const std::string &v) {
  std::printf("%-22s %s\n", label, shown(v).c_str());
}

// Looks a symbol up or makes the enclosing function return, so that function must return an exit
// code. It expands to several statements and declares var, so it cannot be the body of an if
// without braces.
#define NEED(var, type, name)             \
  using var##_type = type;                \
  var##_type *var = op<var##_type>(name); \
  if (!var) return not_available(name)

// ---- commands ---------------------------------------------------------------

int cmd_version() {
  NEED(fn, void(char *), "devCtrl_homeplugGetVersionInfo");
  // The library fills one buffer with two fields: the version in bytes 0 to 15 and the HomePlug AV
  // version in bytes 16 to 31. Zeroing it first makes both read as empty if nothing is written.
  char out[64] = {0};
  call([&] {
    fn(out);
    return 0;
  });
  std::string version = field(out, 16), hp = field(out + 16, 16);
  if (g.opt.json) {
    jstr("version", version);
    jstr("homeplug_version", hp);
  } else {
    row("Version:", version);
    row("HomePlug AV version:", hp);
  }
  return kOk;
}

// Values other than 0 and 1 are kept as "other" rather than folded into "on"; cmd_status prints
// the number beside the word.
const char *state_word(int32_t s) {
  return s == 1 ? "on" : s == 0 ? "off" : "other";
}

int cmd_status() {
  NEED(fn, int(int32_t *), "devCtl_homeplugGetInterfaceStatus");
  int32_t state = 0;
  if (call([&] { return fn(&state); }) != 0) return failed("cannot read the enable state");
  if (g.opt.json) {
    jnum("enable", state);
  } else {
    row("Enable:", std::to_string(state) + " (" + state_word(state) + ")");
  }
  return kOk;
}

int cmd_enable() {
  NEED(fn, int(int32_t), "devCtl_homeplugSetInterfaceStatus");
  // Any word but "on" switches the interface off here, so the command line parser has to have
  // checked the argument.
  int32_t v = g.opt.args[0] == "on" ? 1 : 0;
  if (call([&] { return fn(v); }) != 0) return failed("the adapter did not take the enable state");
  if (g.opt.json)
    jnum("enable", v);
  else
    row("Enable:", std::to_string(v) + " (" + state_word(v) + ")");
  return kOk;
}

// Fields the library marked as not reported: JSON null and a list of their
// names; "not reported" in the table.
struct NotReported {
  uint32_t bits = 0;
  cJSON *list = nullptr;  // "not_reported" array (JSON mode), made on first use
  // A bit of 0 is never missing. The MAC row in cmd_info uses that to say it is always shown.
  bool has(uint32_t bit) const { return (bits & bit) != 0; }
  // Sets the key to null in obj, but lists its name once at the top level. With three stations
  // lacking tx_info, each station gets a null and "not_reported" holds "tx_info" a single time.
  void note(cJSON *obj, const char *key) {
    if (!g.opt.json) return;
    // Made on first use, so the array is absent from the JSON when everything was reported.
    if (!list) list = cJSON_AddArrayToObject(g.out, "not_reported");
    cJSON_AddNullToObject(obj, key);
    bool listed = false;
    for (cJSON *e = list->child; e; e = e->next) listed |= std::strcmp(e->valuestring, key) == 0;
    if (!listed) cJSON_AddItemToArray(list, cJSON_CreateString(key));
  }
};

const char kNotReportedText[] = "not reported";

int cmd_info() {
  NEED(fn, int(HomeplugInterfaceStatusData *), "devCtl_homeplugGetInterfaceStatusData");
  HomeplugInterfaceStatusData d;
  std::memset(&d, 0, sizeof d);
  if (call([&] { return fn(&d); }) != 0) return failed("cannot read the interface identity");
  NotReported nr;
  // Must directly follow the call it describes; another library operation in between would change
  // the answer.
  last_outcome(&nr.bits);
  std::string alias = field(d.alias, sizeof d.alias), mac = field(d.mac, sizeof d.mac),
              net = field(d.logical_network, sizeof d.logical_network),
              hp = field(d.homeplug_version, sizeof d.homeplug_version),
              fw = field(d.firmware_version, sizeof d.firmware_version),
              other = field(d.other_networks, sizeof d.other_networks);
  char sw[16];
  // Only text mode shows the hexadecimal form: a station word of 31 prints as 0x0000001f, while
  // JSON carries the number 31.
  std::snprintf(sw, sizeof sw, "0x%08x", d.station_word);
  // One row drives both output modes: text is what people see, and JSON takes num when number is
  // true, else text. A new field needs a row here and, if the library can leave it out, its
  // PLCMGR_NR bit.
  const struct {
    const char *key, *label;
    uint32_t bit;
    bool number;
    double num;
    std::string text;
  } rows[] = {
      {"enable", "Enable:", PLCMGR_NR_ENABLE, true, double(d.enable), std::to_string(d.enable)},
      {"alias", "Alias:", PLCMGR_NR_ALIAS, false, 0, alias},
      {"mac", "MAC address:", 0, false, 0, mac},
      {"logical_network", "Logical network:", PLCMGR_NR_LOGICAL_NETWORK, false, 0, net},
      {"homeplug_version", "HomePlug version:", PLCMGR_NR_HOMEPLUG_VERSION, false, 0, hp},
      {"firmware_version", "Firmware version:", PLCMGR_NR_FIRMWARE_VERSION, false, 0, fw},
      {"other_networks", "Other networks:", PLCMGR_NR_OTHER_NETWORKS, false, 0, other},
      {"max_bit_rate", "Max bit rate:", PLCMGR_NR_MAX_BIT_RATE, true, double(d.max_bit_rate),
       std::to_string(d.max_bit_rate) + " Mbit/s"},
      {"station_count", "Associated stations:", PLCMGR_NR_STATION_COUNT, true,
       double(d.num_assoc_stations), std::to_string(d.num_assoc_stations)},
      {"station_word", "Station word:", PLCMGR_NR_STATION_WORD, true, double(d.station_word), sw},
  };
  for (const auto &r : rows) {
    const bool missing = nr.has(r.bit);
    if (g.opt.json) {
      if (missing)
        nr.note(g.out, r.key);
      else if (r.number)
        jnum(r.key, r.num);
      else
        jstr(r.key, r.text);
    } else {
      row(r.label, missing ? kNotReportedText : r.text);
    }
  }
  return kOk;
}

int cmd_fw() {
  NEED(fn, int(char *), "devCtl_homeplugGetLocalDeviceVersion");
  // This symbol is a variable, not a function. It is optional: when the library lacks it, the SVN
  // revision is left out and the command still succeeds.
  const PlcLocalVersion *lv = op<const PlcLocalVersion>("local_version");
  char out[80] = {0};
  int r = call([&] { return fn(out); });
  std::string text = field(out, 65);
  // A non-zero result with text in the buffer is a partial answer: the version is printed first,
  // and the missing revision is reported as a failure at the end. Only an empty text fails here.
  if (r != 0 && text.empty()) return failed("cannot read the firmware version");
  if (g.opt.json) {
    jstr("firmware_version", text);
    if (r == 0 && lv) jnum("svn_revision", lv->revision);
  } else {
    row("Firmware version:", text);
    if (r == 0 && lv) row("SVN revision:", std::to_string(lv->revision));
  }
  return r == 0 ? kOk : failed("the firmware version carries no SVN revision", false);
}

int cmd_stats() {
  NEED(fn, int(HomeplugInterfaceStatsData *), "devCtl_homeplugGetInterfaceStatsData");
  HomeplugInterfaceStatsData s;
  std::memset(&s, 0, sizeof s);
  // The outcome's missing-field bits are not consulted here, so a counter the library left alone
  // shows the zero set above.
  if (call([&] { return fn(&s); }) != 0) return failed("cannot read the interface counters");
  const struct {
    const char *name;
    unsigned long long v;
  } rows[] = {{"bytes_sent", s.bytes_sent},
              {"bytes_received", s.bytes_received},
              {"packets_sent", s.packets_sent},
              {"packets_received", s.packets_received},
              {"errors_sent", s.errors_sent},
              {"errors_received", s.errors_received},
              {"unicast_packets_sent", s.unicast_packets_sent},
              {"unicast_packets_received", s.unicast_packets_received},
              {"discard_packets_sent", s.discard_packets_sent},
              {"discard_packets_received", s.discard_packets_received},
              {"multicast_packets_sent", s.multicast_packets_sent},
              {"multicast_packets_received", s.multicast_packets_received},
              {"broadcast_packets_sent", s.broadcast_packets_sent},
              {"broadcast_packets_received", s.broadcast_packets_received},
              {"unknown_proto_packets_received", s.unknown_proto_packets_received},
              {"mpdu_tx_acked", s.mpdu_tx_acked},
              {"mpdu_tx_collisions", s.mpdu_tx_collisions},
              {"mpdu_tx_failed", s.mpdu_tx_failed},
              {"mpdu_rx_acked", s.mpdu_rx_acked},
              {"mpdu_rx_failed", s.mpdu_rx_failed}};
  for (const auto &r : rows) {
    // JSON numbers are doubles, exact for whole numbers up to 9007199254740992 (2 to the power
    // 53). The text output prints the full 64-bit integer.
    if (g.opt.json)
      jnum(r.name, static_cast<double>(r.v));
    else
      std::printf("%-32s %llu\n", r.name, r.v);
  }
  return kOk;
}

// Associated stations, freed on scope exit.
struct Stations {
  HomeplugAssocDeviceData d{};
  ~Stations() {
    // The texts are freed before the array that holds their pointers. A list that was never filled
    // has a null array, which the loop skips and std::free accepts.
    for (int i = 0; d.devices && i < d.num_devices; ++i) std::free(d.devices[i].end_stations);
    std::free(d.devices);
  }
};

// Reports its own failure and returns the exit code, so callers pass any result but kOk straight
// on.
int read_stations(Stations &st) {
  NEED(fn, int(HomeplugAssocDeviceData *), "devCtl_homeplugGetInterfaceAssocDeviceData");
  if (call([&] { return fn(&st.d); }) != 0) return failed("cannot read the associated stations");
  // A count without an array is refused here, which lets callers index devices up to num_devices
  // without a null test. No devices at all is a valid, empty list.
  if (st.d.num_devices && !st.d.devices) return failed("the station list is missing", false);
  return kOk;
}

// Reads comma-separated whole numbers, one per tone, and stops at the first piece that is not a
// number. "12,15," gives 12 and 15; "12,,15" gives only 12, because the second comma starts no
// number.
std::vector<int> snr_values(const HomeplugAssocDevice &dev) {
  std::vector<int> v;
  std::string t = field(dev.snr_per_tone, sizeof dev.snr_per_tone);
  const char *p = t.c_str();
  while (*p) {
    char *end = nullptr;
    long x = std::strtol(p, &end, 10);
    // strtol leaves end at p when it finds no digits; without this break the loop would never move
    // on.
    if (end == p) break;
    v.push_back(static_cast<int>(x));
    p = *end == ',' ? end + 1 : end;
  }
  return v;
}

// Keeps empty entries in the middle but drops one at the end: "a,,b," gives "a", "" and "b". Null
// and empty text both give an empty list.
std::vector<std::string> split_list(const char *text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string cur;
  for (const char *p = text; *p; ++p) {
    if (*p == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

int cmd_stations() {
  Stations st;
  int r = read_stations(st);
  if (r != kOk) return r;
  NotReported nr;
  // Read right after the station list, and valid for the whole list: a marked field counts as
  // missing for each station.
  last_outcome(&nr.bits);
  // arr is null in text mode and serves below as the test for the output mode.
  cJSON *arr = g.opt.json ? cJSON_AddArrayToObject(g.out, "stations") : nullptr;
  if (!g.opt.json)
    std::printf("%-17s  %-6s  %5s  %5s  %5s  %5s  %-34s  %s\n", "MAC", "Active", "TX", "RX",
                "Atten", "Tones", "Firmware", "End stations");
  for (int i = 0; i < st.d.num_devices; ++i) {
    const HomeplugAssocDevice &dv = st.d.devices[i];
    std::string mac = field(dv.mac, sizeof dv.mac);
    std::string fw = field(dv.firmware_version, sizeof dv.firmware_version);
    std::vector<std::string> ends = split_list(dv.end_stations);
    size_t tones = snr_values(dv).size();
    if (arr) {
      cJSON *o = cJSON_CreateObject();
      cJSON_AddStringToObject(o, "mac", mac.c_str());
      cJSON_AddBoolToObject(o, "active", dv.active == 1);
      cJSON_AddNumberToObject(o, "tx_rate", dv.tx_phy_rate);
      cJSON_AddNumberToObject(o, "rx_rate", dv.rx_phy_rate);
      if (nr.has(PLCMGR_NR_STATION_INFO)) {
        nr.note(o, "tx_info");
        nr.note(o, "rx_info");
      } else {
        // Copied into int arrays because cJSON_CreateIntArray takes a pointer to int.
        int tx[3] = {dv.tx_info[0], dv.tx_info[1], dv.tx_info[2]};
        int rx[3] = {dv.rx_info[0], dv.rx_info[1], dv.rx_info[2]};
        cJSON_AddItemToObject(o, "tx_info", cJSON_CreateIntArray(tx, 3));
        cJSON_AddItemToObject(o, "rx_info", cJSON_CreateIntArray(rx, 3));
      }
      if (nr.has(PLCMGR_NR_FIRMWARE_VERSION))
        nr.note(o, "firmware_version");
      else
        cJSON_AddStringToObject(o, "firmware_version", fw.c_str());
      if (nr.has(PLCMGR_NR_STATION_WORD))
        nr.note(o, "station_word");
      else
        cJSON_AddNumberToObject(o, "station_word", dv.station_word);
      // The tone count is derived from the SNR text, so the same bit covers it. Without that text
      // a count of 0 would look like a measurement.
      if (nr.has(PLCMGR_NR_SNR)) {
        nr.note(o, "avg_attenuation");
        nr.note(o, "tone_count");
      } else {
        cJSON_AddNumberToObject(o, "avg_attenuation", dv.avg_attenuation);
      }
      if (nr.has(PLCMGR_NR_END_STATIONS)) {
        nr.note(o, "end_stations");
      } else {
        cJSON *e = cJSON_AddArrayToObject(o, "end_stations");
        for (const std::string &s : ends) cJSON_AddItemToArray(e, cJSON_CreateString(s.c_str()));
      }
      if (!nr.has(PLCMGR_NR_SNR))
        cJSON_AddNumberToObject(o, "tone_count", static_cast<double>(tones));
      cJSON_AddItemToArray(arr, o);
    } else {
      std::string endtext;
      for (const std::string &s : ends) endtext += (endtext.empty() ? "" : ",") + s;
      // Not reported: "n/r" in the narrow columns, "not reported" in the wide.
      const bool no_snr = nr.has(PLCMGR_NR_SNR);
      std::string atten = no_snr ? "n/r" : std::to_string(dv.avg_attenuation);
      std::string ntones = no_snr ? "n/r" : std::to_string(tones);
      std::string fwtext = nr.has(PLCMGR_NR_FIRMWARE_VERSION) ? kNotReportedText
                           : fw.empty()                       ? "-"
                                                              : shown(fw);
      std::string endshown = nr.has(PLCMGR_NR_END_STATIONS) ? kNotReportedText
                             : endtext.empty()              ? "-"
                                                            : shown(endtext);
      std::printf("%-17s  %-6s  %5u  %5u  %5s  %5s  %-34s  %s\n", shown(mac).c_str(),
                  dv.active ? "yes" : "no", dv.tx_phy_rate, dv.rx_phy_rate, atten.c_str(),
                  ntones.c_str(), fwtext.c_str(), endshown.c_str());
    }
  }
  if (g.opt.json) jnum("count", st.d.num_devices);
  return kOk;
}

int cmd_snr() {
  Stations st;
  int r = read_stations(st);
  if (r != kOk) return r;
  uint32_t nr = 0;
  last_outcome(&nr);
  // One bit covers the whole list, so without SNR there is nothing to plot for any station.
  if (nr & PLCMGR_NR_SNR) return not_supported();
  std::vector<PlotSeries> series;
  bool found = false;
  for (int i = 0; i < st.d.num_devices; ++i) {
    const HomeplugAssocDevice &dv = st.d.devices[i];
    std::string mac = field(dv.mac, sizeof dv.mac);
    // The argument is compared with the library's text letter for letter, so both must use the
    // same case and separators.
    if (!g.opt.args.empty() && mac != g.opt.args[0]) continue;
    // Set before the activity test, so that a named station that is absent and one that is merely
    // inactive get different messages below.
    found = true;
    if (dv.active != 1) continue;
    PlotSeries s;
    s.label = mac;
    for (int v : snr_values(dv)) s.values.push_back(v);
    series.push_back(s);
  }
  if (!g.opt.args.empty() && !found) return failed("no associated station " + g.opt.args[0], false);
  if (!g.opt.args.empty() && series.empty())
    return failed("station " + g.opt.args[0] + " is inactive", false);
  // The picture is written before any result is printed, so a failed write ends the command
  // without station lines. With no station named, an empty series is not an error and is still
  // handed to the renderer.
  if (!g.opt.svg_path.empty()) {
    std::string why;
    if (!replace_file(g.opt.svg_path, render_snr_svg(series, "SNR per tone"), &why))
      return failed("cannot write " + g.opt.svg_path + ": " + why, false);
  }
  cJSON *arr = g.opt.json ? cJSON_AddArrayToObject(g.out, "stations") : nullptr;
  for (const PlotSeries &s : series) {
    double sum = 0, mn = 0, mx = 0;
    // The first value seeds both limits. For -3, 5 and 10 the sum is 12, giving minimum -3, mean
    // 4.0 and maximum 10; starting from 0 would report a wrong maximum for a list of negative
    // values only.
    for (size_t i = 0; i < s.values.size(); ++i) {
      sum += s.values[i];
      if (i == 0 || s.values[i] < mn) mn = s.values[i];
      if (i == 0 || s.values[i] > mx) mx = s.values[i];
    }
    // A station without tones gets a mean of 0 rather than a division by zero.
    double mean = s.values.empty() ? 0 : sum / static_cast<double>(s.values.size());
    if (arr) {
      cJSON *o = cJSON_CreateObject();
      cJSON_AddStringToObject(o, "mac", s.label.c_str());
      cJSON *v = cJSON_AddArrayToObject(o, "snr_db");
      for (double x : s.values) cJSON_AddItemToArray(v, cJSON_CreateNumber(x));
      cJSON_AddItemToArray(arr, o);
    } else {
      std::printf("%s  %zu tones  min %.0f dB  mean %.1f dB  max %.0f dB\n", shown(s.label).c_str(),
                  s.values.size(), mn, mean, mx);
      // The values per tone, numbered from 0, are printed only when one station was asked for;
      // otherwise each station gets its summary line alone.
      if (!g.opt.args.empty())
        for (size_t i = 0; i < s.values.size(); ++i) std::printf("%zu %.0f\n", i, s.values[i]);
    }
  }
  if (!g.opt.svg_path.empty()) {
    if (g.opt.json)
      jstr("svg", g.opt.svg_path);
    else
      std::printf("SNR plot of %zu station(s) written to %s\n", series.size(),
                  shown(g.opt.svg_path).c_str());
  }
  return kOk;
}

void device_json(cJSON *o, const HomeplugPlcDevice &d) {
  cJSON_AddStringToObject(o, "mac", mac_text(d.mac).c_str());
  cJSON_AddStringToObject(o, "text", field(d.text, sizeof d.text).c_str());
  cJSON_AddNumberToObject(o, "flag", d.flag);
}

// Without the remote option one local adapter is expected, and finding none is a failure. The
// remote search may find nothing and still succeed with a count of 0.
int cmd_discover() {
  if (!g.opt.remote) {
    NEED(fn, int(uint32_t, HomeplugPlcDevice *), "devCtrl_homeplugDiscoverLocalPLCDevice");
    HomeplugPlcDevice d;
    std::memset(&d, 0, sizeof d);
    // g.opt.value goes to the library unchanged, both here and in the remote search.
    if (call([&] { return fn(g.opt.value, &d); }) != 0)
      return failed("no local adapter found", false);
    if (g.opt.json)
      device_json(g.out, d);
    else
      std::printf("%s  %-3u  %s\n", mac_text(d.mac).c_str(), d.flag,
                  shown(field(d.text, sizeof d.text)).c_str());
    return kOk;
  }
  NEED(fn, int(uint32_t, HomeplugDiscoveredDevices *),
       "devCtl_homeplugGetDiscoveredPLCDevicesData");
  HomeplugDiscoveredDevices all;
  std::memset(&all, 0, sizeof all);
  if (call([&] { return fn(g.opt.value, &all); }) != 0) return failed("discovery failed", false);
  // The reply holds a fixed array, so the count it claims is cut to the array's limit before the
  // loop uses it.
  int n = all.num_devices > HOMEPLUG_MAX_DISCOVERED ? HOMEPLUG_MAX_DISCOVERED : all.num_devices;
  cJSON *arr = g.opt.json ? cJSON_AddArrayToObject(g.out, "devices") : nullptr;
  for (int i = 0; i < n; ++i) {
    HomeplugPlcDevice d;
    std::memcpy(&d, &all.devices[i], sizeof d);
    if (arr) {
      cJSON *o = cJSON_CreateObject();
      device_json(o, d);
      cJSON_AddItemToArray(arr, o);
    } else {
      std::printf("%s  %-3u  %s\n", mac_text(d.mac).c_str(), d.flag,
                  shown(field(d.text, sizeof d.text)).c_str());
    }
  }
  if (g.opt.json)
    jnum("count", n);
  else if (n == 0)
    std::printf("no remote devices found\n");
  return kOk;
}

// too_long does not stop a text from being sent; it only picks the explanation once the library
// has refused it. The success line is left out in JSON mode, where callers add their keys
// beforehand.
int simple_result(int r, const std::string &done_line, const std::string &fail_line,
                  bool too_long = false) {
  if (r != 0 && too_long) return failed(fail_line + ": it holds at most 64 characters", false);
  if (r != 0) return failed(fail_line);
  if (!g.opt.json) std::printf("%s\n", shown(done_line).c_str());
  return kOk;
}

// what is both the JSON key and the word in the messages, so the logical network prints as
// "logical_network set". The text is added to the JSON only after the library accepted it.
int cmd_text_setting(const char *name, const char *what) {
  NEED(fn, int(const char *), name);
  const std::string &text = g.opt.args[0];
  int r = call([&] { return fn(text.c_str()); });
  if (g.opt.json && r == 0) jstr(what, text);
  return simple_result(r, std::string(what) + " set",
                       "the adapter did not take the " + std::string(what), text.size() > 64);
}

int cmd_remote_alias() {
  // The alternative chip has its own function with the same parameters, so only the symbol name
  // differs.
  const char *name = g.opt.alt_chip ? "devCtl_homeplugSetRemoteAltChipInterfaceAlias"
                                    : "devCtl_homeplugSetRemoteInterfaceAlias";
  NEED(fn, int(const char *, const char *), name);
  const std::string &mac = g.opt.args[0], &text = g.opt.args[1];
  int r = call([&] { return fn(mac.c_str(), text.c_str()); });
  if (g.opt.json && r == 0) {
    jstr("mac", mac);
    jstr("alias", text);
  }
  return simple_result(r, "alias of " + mac + " set",
                       "the station " + mac + " did not take the alias", text.size() > 64);
}

int cmd_led() {
  NEED(fn, int(const char *), "devCtl_homeplugSetLedCtrol");
  bool off = g.opt.args[0] == "off";
  // The library's switch is inverted: "1" turns the LEDs off and "0" turns them on.
  int r = call([&] { return fn(off ? "1" : "0"); });
  if (g.opt.json && r == 0) jstr("led", off ? "off" : "on");
  return simple_result(r, std::string("LEDs ") + (off ? "off" : "on"),
                       "the adapter did not take the LED mode");
}

// Reads one line from standard input into buf (at most max characters),
// without echo on a terminal. Returns its length, or -1.
int read_secret(char *buf, size_t size, size_t max) {
  // The result is -1 when nothing could be read and -2 when the line is longer than max or than
  // the buffer. An empty line gives 0, which the caller also refuses.
  bool tty = isatty(STDIN_FILENO);
  struct termios old {};
  if (tty && tcgetattr(STDIN_FILENO, &old) == 0) {
    struct termios quiet = old;
    // Only echo is cleared, so line editing still works. TCSAFLUSH also discards input typed
    // before the switch, so the prompt starts with an empty line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "network password: ");
  } else {
    // The old settings were not read, so this stops the code below from restoring an empty
    // termios.
    tty = false;
  }
  bool got = std::fgets(buf, static_cast<int>(size), stdin) != nullptr;
  if (tty) {
    // Restored before any return, as the terminal would otherwise stay without echo after the
    // program ends. The line break replaces the one the user typed unseen.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fprintf(stderr, "\n");
  }
  if (!got) return -1;
  size_t n = std::strcspn(buf, "\r\n");
  // A line is whole if its end is in the buffer or the input ended there. With 256 bytes, fgets
  // takes at most 255 characters: a line of 300 shows neither sign and is refused rather than cut.
  // A last line without a line break is accepted.
  bool whole_line = buf[n] != 0 || std::feof(stdin);
  buf[n] = 0;
  if (!whole_line || n > max) return -2;
  return static_cast<int>(n);
}

int cmd_password() {
  bool set = g.opt.args[0] == "set";
  const char *name = set ? "devCtl_homeplugSetInterfaceNetworkPassword" : "devCtl_homeplugGetNPW";
  void *sym = lib_symbol(g.libs, name);
  // Looked up before the password is read, so nobody types one for a function the library lacks.
  if (!sym) return not_available(name);
  char buf[256];
  std::memset(buf, 0, sizeof buf);
  int n = read_secret(buf, sizeof buf, 64);
  // From here on, each way out of the function wipes buf first; a new return must do the same.
  if (n <= 0) {
    wipe(buf, sizeof buf);
    std::fprintf(stderr, "plcctl: password: %s\n",
                 n == -2 ? "the network password holds at most 64 characters"
                         : "no network password on standard input");
    return kBadUsage;
  }
  int r;
  bool in_use = false;
  if (set) {
    auto fn = reinterpret_cast<int (*)(const char *)>(sym);
    r = call([&] { return fn(buf); });
  } else {
    // The comparison answers 0 with the text unchanged also when the local
    // adapter refused to open, which would read as "in use": make sure it
    // answers first, with a request that changes nothing.
    // A library that reports its outcome says so itself; an older one is
    // asked with a request that changes nothing.
    const bool tells = op<int(uint32_t *)>("devCtl_homeplugGetLastOutcome") != nullptr;
    auto reach = op<int(HomeplugInterfaceStatsData *)>("devCtl_homeplugGetInterfaceStatsData");
    HomeplugInterfaceStatsData stats;
    std::memset(&stats, 0, sizeof stats);
    // Only for a library without the outcome call. Reading the counters shows whether the adapter
    // answers, and a failure ends the command before the comparison.
    if (!tells && reach && call([&] { return reach(&stats); }) != 0) {
      wipe(buf, sizeof buf);
      return failed("the local adapter cannot be reached");
    }
    auto fn = reinterpret_cast<int (*)(char *)>(sym);
    // The library may overwrite its argument, so it works on a copy. An unchanged copy means that
    // the password is in use, and a changed one that it is not. The strings must be compared
    // before the copy is wiped.
    char probe[sizeof buf];
    std::memcpy(probe, buf, sizeof buf);
    r = call([&] { return fn(probe); });
    in_use = std::strcmp(probe, buf) == 0;
    wipe(probe, sizeof probe);
    // A result of 0 with a failed outcome means that no comparison took place. An older library
    // never gets here, as last_outcome then answers done.
    if (r == 0 && last_outcome() == PLCMGR_OUTCOME_FAILED) {
      wipe(buf, sizeof buf);
      return failed("the local adapter cannot be reached");
    }
  }
  // Wiped before any result is reported; nothing below needs the password.
  wipe(buf, sizeof buf);
  if (!set && r != 0 && last_outcome() == PLCMGR_OUTCOME_UNKNOWN) {
    // The adapter compares network IDs and is in no network: no answer
    // either way, which is not a failure.
    if (g.opt.json) {
      cJSON_AddNullToObject(g.out, "in_use");
      jstr("answer", "unknown");
    } else {
      std::printf("network password: unknown (the adapter is in no network)\n");
    }
    return kOk;
  }
  if (r != 0)
    return failed(set ? "the adapter did not take the network password"
                      : "cannot compare with the adapter's key");
  if (set) {
    if (g.opt.json)
      cJSON_AddBoolToObject(g.out, "set", true);
    else
      std::printf("network password set\n");
  } else if (g.opt.json) {
    cJSON_AddBoolToObject(g.out, "in_use", in_use);
    jstr("answer", in_use ? "in use" : "Private");
  } else {
    std::printf("network password: %s\n", in_use ? "in use" : "Private (not the adapter's key)");
  }
  return kOk;
}

int cmd_uke() {
  NEED(fn, int(uint32_t, uint32_t *), "devCtl_homeplugUKEAction");
  // The result starts as all ones, so a state the library did not write shows as 4294967295
  // instead of passing for 0. Only code 2 reports it.
  uint32_t code = g.opt.numbers[0], result = 0xFFFFFFFFu;
  if (call([&] { return fn(code, &result); }) != 0)
    return failed("the UKE action was not confirmed");
  if (g.opt.json) {
    jnum("code", code);
    if (code == 2) jnum("state", result);
  } else if (code == 2) {
    row("UKE state:", std::to_string(result));
  } else {
    std::printf("UKE action %u done\n", code);
  }
  return kOk;
}

int cmd_standby() {
  NEED(fn, int(uint32_t), "devCtl_homeplugSTDBYAction");
  uint32_t code = g.opt.numbers[0];
  int r = call([&] { return fn(code); });
  if (g.opt.json && r == 0) jnum("code", code);
  return simple_result(r, "standby command " + std::to_string(code) + " sent",
                       "standby command not sent");
}

int cmd_fob() {
  NEED(fn, int(uint32_t, uint32_t, uint32_t), "devCtl_homeplugIeee1905FOBAction");
  const uint32_t *n = g.opt.numbers;
  // All three numbers pass through unchanged. Nothing is added to the JSON here, so on success it
  // holds just "ok" and the messages.
  int r = call([&] { return fn(n[0], n[1], n[2]); });
  return simple_result(r, "FOB action done", "the FOB action was not confirmed");
}

int cmd_qos() {
  if (g.opt.args[0] == "show") {
    NEED(fn, int(void), "devCtl_homeplugGetQoS");
    // The library prints the rules itself: call passes them on as text lines, or keeps them for
    // "messages" in JSON mode. That is why this branch prints nothing of its own.
    if (call([&] { return fn(); }) != 0) return failed("cannot read the QoS rules");
    // The library answers 0 also when the rules could not be read.
    if (last_outcome() == PLCMGR_OUTCOME_NOT_SUPPORTED) return not_supported();
    return kOk;
  }
  NEED(fn, int(uint32_t, const uint8_t *), "devCtl_homeplugSetQoS");
  uint8_t type = static_cast<uint8_t>(g.opt.qos_type);
  // The preset goes to the library as a single byte, passed by address.
  int r = call([&] { return fn(0, &type); });
  if (g.opt.json && r == 0) jstr("preset", g.opt.args[1]);
  return r == 0 ? kOk : failed("the adapter did not take the " + g.opt.args[1] + " rules");
}

int cmd_zerocross() {
  NEED(fn, int(uint32_t *), "devCtl_homeplugGetDebug");
  uint32_t verdict = 0;
  // Earlier steps such as finding the adapter may have left messages already, so the count is
  // noted here to tell which lines this call adds.
  size_t before = g.messages.size();
  int r = call([&] { return fn(&verdict); });
  // This function answers differently from the others: 1 is success and 0 is a missing answer, so
  // the usual test against 0 would turn the meaning round.
  if (r == 0) return failed("no answer from the adapter", false);
  if (r != 1) return failed("the adapter cannot be reached");
  if (g.opt.json) {
    cJSON_AddBoolToObject(g.out, "correct", verdict == 1);
    // The frequency is read from the first line this call printed; with two earlier messages that
    // is messages[2]. atof takes the leading number and gives 0 if there is none.
    if (g.messages.size() > before) jnum("frequency_hz", std::atof(g.messages[before].c_str()));
  } else {
    std::printf("zero crossing: %s\n", verdict == 1 ? "correct" : "incorrect");
  }
  return kOk;
}

int run_command() {
  const std::string &c = g.opt.command;
  if (c == "version") return cmd_version();
  if (c == "status") return cmd_status();
  if (c == "enable") return cmd_enable();
  if (c == "info") return cmd_info();
  if (c == "fw") return cmd_fw();
  if (c == "stats") return cmd_stats();
  if (c == "stations") return cmd_stations();
  if (c == "snr") return cmd_snr();
  if (c == "discover") return cmd_discover();
  if (c == "alias") return cmd_text_setting("devCtl_homeplugSetInterfaceAlias", "alias");
  if (c == "network")
    return cmd_text_setting("devCtl_homeplugSetInterfaceLogicalNetwork", "logical_network");
  if (c == "remote-alias") return cmd_remote_alias();
  if (c == "led") return cmd_led();
  if (c == "password") return cmd_password();
  if (c == "uke") return cmd_uke();
  if (c == "standby") return cmd_standby();
  if (c == "fob") return cmd_fob();
  if (c == "qos") return cmd_qos();
  if (c == "zerocross") return cmd_zerocross();
  // Reached when a command name has no branch above; a new command needs a line here as well as in
  // the parser.
  return kBadUsage;
}

// Tells the library the local adapter's MAC: from --local-mac, else from
// local discovery, as the data-model host knows it from its model.
void tell_local_mac() {
  auto set_mac = op<int(const uint8_t *)>("devCtrl_homeplugSetLocalPlcDeviceMac");
  // Without this function the command goes on with the library's own choice of adapter.
  if (!set_mac) return;
  uint8_t mac[6];
  if (!g.opt.local_mac.empty()) {
    unsigned v[6];
    std::sscanf(g.opt.local_mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3],
                &v[4], &v[5]);
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(v[i]);
  } else {
    auto disc = op<int(uint32_t, HomeplugPlcDevice *)>("devCtrl_homeplugDiscoverLocalPLCDevice");
    HomeplugPlcDevice d;
    std::memset(&d, 0, sizeof d);
    // Not finding the adapter is a warning only: the command still runs and reports its own
    // failure if the adapter does not answer.
    if (!disc || call([&] { return disc(0, &d); }) != 0) {
      std::fprintf(stderr,
                   "plcctl: local adapter not found; requests go to the driver's current device\n");
      return;
    }
    std::memcpy(mac, d.mac, 6);
  }
  // The result is ignored, so a refused MAC shows up only through the command that follows.
  call([&] { return set_mac(mac); });
}

}  // namespace
}  // namespace plcctl

// Loads the libraries, opens the library, tells it the adapter, runs one command and closes. The
// result object is printed last, once the command and the close have added all their messages.
int main(int argc, char **argv) {
  using namespace plcctl;
  std::vector<std::string> args(argv, argv + argc);
  ParseResult pr = parse_command_line(args);
  if (!pr.ok) {
    std::fprintf(stderr, "plcctl: %s\n%s", pr.error.c_str(), kUsage);
    return kBadUsage;
  }
  // The helpers and commands read the options from g, so this comes before anything that uses
  // them.
  g.opt = pr.opt;
  if (g.opt.help) {
    std::printf("%s", kUsage);
    return kOk;
  }
  const char *env_drv = std::getenv("PLCCTL_DRIVER");
  const char *env_lib = std::getenv("PLCCTL_LIB");
  std::string drv = !g.opt.driver_path.empty() ? g.opt.driver_path
                    : (env_drv && *env_drv)    ? env_drv
                                               : default_path("libplcmgr_drv.so");
  std::string lib = !g.opt.lib_path.empty() ? g.opt.lib_path
                    : (env_lib && *env_lib) ? env_lib
                                            : default_path("libplcmgr.so");
  std::string err;
  if (!load_libraries(drv, lib, g.libs, err)) {
    std::fprintf(stderr, "plcctl: %s\n", shown(err).c_str());
    return kUnusable;
  }
  auto ini = op<void()>("devCtrl_homeplugIni");
  auto close_fn = op<void()>("devCtrl_homeplugClose");
  if (!ini || !close_fn) {
    std::fprintf(stderr, "plcctl: %s lacks devCtrl_homeplugIni or devCtrl_homeplugClose\n",
                 shown(lib).c_str());
    return kUnusable;
  }
  // Created after the last early return, so none of those has to delete it, and before the first
  // library call. It exists in text mode too but is printed only for JSON.
  g.out = cJSON_CreateObject();
  call([&] {
    ini();
    return 0;
  });
  // The version command asks nothing of a particular adapter, so it skips the discovery and works
  // without one.
  if (g.opt.command != "version") tell_local_mac();
  int rc = run_command();
  // Runs whatever the command returned, so a failed command still closes the library. Lines
  // printed while closing still reach "messages", which is built below.
  call([&] {
    close_fn();
    return 0;
  });
  if (g.opt.json) {
    // Failure helpers may have set "ok" already; adding it again would give the object two keys of
    // the same name.
    if (!cJSON_GetObjectItemCaseSensitive(g.out, "ok"))
      cJSON_AddBoolToObject(g.out, "ok", rc == kOk);
    cJSON *msgs = cJSON_AddArrayToObject(g.out, "messages");
    for (const std::string &m : g.messages)
      cJSON_AddItemToArray(msgs, cJSON_CreateString(m.c_str()));
    char *text = cJSON_Print(g.out);
    // cJSON_Print returns null when it cannot allocate the text; then nothing is printed and the
    // exit code stays the command's own.
    if (text) {
      std::printf("%s\n", text);
      cJSON_free(text);
    }
  }
  cJSON_Delete(g.out);
  std::fflush(stdout);
  return rc;
}
