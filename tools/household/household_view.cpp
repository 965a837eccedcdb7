/*
 * Turns the gateway's household status JSON into a Household and renders it as a text table, JSON,
 * an SVG drawing or Prometheus metrics. parse_status starts the record afresh and settles each
 * extender's state; join_stations then adds powerline rates by matching station MACs, and the
 * render functions only read the result. The calls must come in that order, and the pairing text
 * has to be set after parse_status, which clears it. The refusal and state name tables tie the
 * parsed input to the JSON keys and metric labels.
 */
#include "household_view.h"

#include <cjson/cJSON.h>

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plcctl_cli.h"
#include "svg_plot.h"

namespace household {

// Position k here is the index into the refused arrays. The texts are both the JSON keys read by
// counts and the keys and labels written out, so a rename changes the input and the outputs
// together.
const char *const kRefusalNames[4] = {"auth", "direction", "malformed", "plain"};
// The closed set of states an extender can have after parse_status. parse_status and render_svg
// also compare against these texts as literals, so a rename must be made there too.
const char *const kStates[5] = {"in step", "behind", "offline", "refused", "unknown"};

namespace {

// A missing, null or non-string member gives "", so callers cannot tell absent from empty. A null
// o works too, because cJSON lookups on null return null; parse_status relies on this when
// "gateway" is missing.
std::string str(const cJSON *o, const char *key) {
  const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
  return cJSON_IsString(v) && v->valuestring != nullptr ? v->valuestring : "";
}

// A number member; false when it is absent or null.
bool num(const cJSON *o, const char *key, int64_t *out) {
  const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
  // Leaving *out alone on failure lets the caller's default stand, as parse_status needs for its
  // optional numbers.
  if (!cJSON_IsNumber(v)) return false;
  *out = int64_t(v->valuedouble);
  return true;
}

// Fills all four slots whatever the input holds: without a "refused" object each lookup fails and
// gives 0, and a negative count is taken as 0. For example {"auth":3,"plain":-1} gives 3, 0, 0, 0.
void counts(const cJSON *o, uint64_t out[4]) {
  const cJSON *r = cJSON_GetObjectItemCaseSensitive(o, "refused");
  for (int k = 0; k < 4; ++k) {
    int64_t n = 0;
    out[k] = num(r, kRefusalNames[k], &n) && n > 0 ? uint64_t(n) : 0;
  }
}

bool known_state(const std::string &s) {
  for (const char *k : kStates)
    if (s == k) return true;
  return false;
}

// The format must hold exactly one conversion for a double: fmt("%.1f", 115) gives "115.0".
std::string fmt(const char *f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// The order of the tests matters: plc_linked is false in both of the first two cases, and the
// rates mean something only once it is true.
std::string rate_text(const Extender &e) {
  if (!e.plc_known) return "unknown";
  if (!e.plc_linked) return "no station";
  return std::to_string(e.tx_mbps) + "/" + std::to_string(e.rx_mbps) + " Mbit/s";
}

uint64_t refused_sum(const Extender &e) {
  return e.refused[0] + e.refused[1] + e.refused[2] + e.refused[3];
}

// A label value as the exposition format takes it: backslash, quote and
// line feed escaped.
std::string label(const std::string &v) {
  // An unescaped quote would end the label value early and spoil the line: a"b has to come out as
  // a\"b.
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string state_label(const std::string &s) {
  std::string out = s;
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

}  // namespace

// A time ahead of now counts as 0 s, so clock differences never show a negative age. Divisions
// round down: 119 gives "119 s ago", 120 "2 min ago", 7199 "119 min ago" and 7200 "2 h ago".
std::string ago(bool known, int64_t then, int64_t now) {
  if (!known) return "never";
  const int64_t d = now > then ? now - then : 0;
  if (d < 120) return std::to_string(d) + " s ago";
  if (d < 7200) return std::to_string(d / 60) + " min ago";
  return std::to_string(d / 3600) + " h ago";
}

// On failure out is untouched and *err is set; on success *err is left as it was.
bool parse_status(const std::string &text, int64_t now, Household &out, std::string *err) {
  cJSON *root = cJSON_Parse(text.c_str());
  const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "extenders");
  // One test covers text that does not parse, a root that is no object and a missing list, since
  // cJSON lookups and cJSON_Delete accept null.
  if (!cJSON_IsObject(root) || !cJSON_IsArray(list)) {
    cJSON_Delete(root);
    *err = "not a household status file";
    return false;
  }
  out = Household{};
  num(root, "written", &out.written);
  num(root, "offlineAfterSeconds", &out.offline_after);
  int64_t refresh = 0;  // the file's times may be this much older than its other content
  num(root, "timesRefreshSeconds", &refresh);
  const cJSON *gw = cJSON_GetObjectItemCaseSensitive(root, "gateway");
  out.gateway_mac = str(gw, "mac");
  out.gateway_mode = str(gw, "mode");
  out.gateway_crc = str(gw, "crc");
  counts(root, out.refused);
  for (const cJSON *o = list->child; o != nullptr; o = o->next) {
    Extender e;
    e.mac = str(o, "mac");
    e.ip = str(o, "ip");
    e.plc_mac = str(o, "plcMac");
    e.mode = str(o, "mode");
    e.state = str(o, "state");
    // Folding unlisted states into "unknown" keeps the per-state counts in render_metrics adding
    // up to the number of extenders.
    if (!known_state(e.state)) e.state = "unknown";
    num(o, "firstSeen", &e.first_seen);
    // Both times must be present for the extender to count as checked; without firstCheck,
    // lastCheck is not even read and last_check keeps its initial value.
    e.checked = num(o, "firstCheck", &e.first_check) && num(o, "lastCheck", &e.last_check);
    if (!num(o, "lastSeen", &e.last_seen)) e.last_seen = e.last_check;
    e.crc = str(o, "crc");
    counts(o, e.refused);
    // Overrides whatever state the file gave, "refused" included. With 180 s allowed and a refresh
    // of 60 s, an age of 240 s keeps the state and 241 s makes it offline. As now moves on, a file
    // that is no longer rewritten drifts to offline as well.
    if (now - e.last_seen > out.offline_after + refresh) e.state = "offline";
    out.extenders.push_back(e);
  }
  // The strings were copied into out, so nothing points into the tree any more.
  cJSON_Delete(root);
  std::stable_sort(
      out.extenders.begin(), out.extenders.end(), [](const Extender &a, const Extender &b) {
        // Oldest acquaintance first, with the MAC breaking ties, so rows and boxes keep their
        // places when the file lists the extenders in another order.
        return a.first_seen != b.first_seen ? a.first_seen < b.first_seen : a.mac < b.mac;
      });
  return true;
}

// Leaves each extender in one of three cases: library unavailable (plc_known false), no matching
// station (known, not linked) or matched (linked, with rates). The flags are set anew on each
// call, but old rates stay when the match is gone, so readers must test plc_linked first.
void join_stations(Household &h, const PlcView &plc) {
  h.plc_available = plc.available;
  h.plc_why = plc.why;
  for (Extender &e : h.extenders) {
    e.plc_known = plc.available;
    e.plc_linked = false;
    // An empty MAC must not be compared, or it would match a station whose MAC is empty too.
    if (!plc.available || e.plc_mac.empty()) continue;
    for (const Station &s : plc.stations) {
      // Hex digits may differ in case between the two sources: aa:bb and AA:BB are the same
      // station. The first match wins.
      if (strcasecmp(s.mac.c_str(), e.plc_mac.c_str()) == 0) {
        e.plc_linked = true;
        e.tx_mbps = s.tx_mbps;
        e.rx_mbps = s.rx_mbps;
        break;
      }
    }
  }
}

std::string render_table(const Household &h, int64_t now) {
  std::string out;
  char line[256];
  // The widths repeat those of the row format below and must change with them. A colon-separated
  // MAC takes 17 characters and the longest dotted IPv4 address 15.
  std::snprintf(line, sizeof line, "%-17s  %-17s  %-15s  %-7s  %-7s  %-12s  %-18s  %s\n",
                "EXTENDER", "PLC MAC", "IP", "STATE", "MODE", "LAST CHECK", "PLC RATE TX/RX",
                "REFUSED");
  out += line;
  for (const Extender &e : h.extenders) {
    // Texts come from the network: shown escaped.
    std::snprintf(line, sizeof line, "%-17s  %-17s  %-15s  %-7s  %-7s  %-12s  %-18s  %llu\n",
                  plcctl::shown(e.mac).c_str(),
                  e.plc_mac.empty() ? "-" : plcctl::shown(e.plc_mac).c_str(),
                  e.ip.empty() ? "-" : plcctl::shown(e.ip).c_str(), e.state.c_str(),
                  e.mode.empty() ? "-" : e.mode.c_str(), ago(e.checked, e.last_check, now).c_str(),
                  rate_text(e).c_str(), static_cast<unsigned long long>(refused_sum(e)));
    out += line;
  }
  if (h.extenders.empty()) out += "(no extender has been heard from)\n";
  // Without a reason to give, the note is left out; the rate column still says "unknown".
  if (!h.plc_available && !h.plc_why.empty())
    out += "powerline rates unknown: " + plcctl::shown(h.plc_why) + "\n";
  if (!h.pairing.empty()) out += "pairing: " + plcctl::shown(h.pairing) + "\n";
  return out;
}

// Unlike the table, which prints "-", a missing mode, check time or pairing text becomes JSON
// null, while an empty MAC or IP stays an empty string.
std::string render_json(const Household &h) {
  cJSON *root = cJSON_CreateObject();
  cJSON *gw = cJSON_AddObjectToObject(root, "gateway");
  cJSON_AddStringToObject(gw, "mac", h.gateway_mac.c_str());
  cJSON_AddStringToObject(gw, "mode", h.gateway_mode.c_str());
  cJSON_AddStringToObject(gw, "crc", h.gateway_crc.c_str());
  cJSON_AddNumberToObject(root, "written", double(h.written));
  cJSON_AddBoolToObject(root, "plcAvailable", h.plc_available);
  if (h.pairing.empty()) {
    cJSON_AddNullToObject(root, "pairing");
  } else {
    cJSON_AddStringToObject(root, "pairing", h.pairing.c_str());
  }
  cJSON *arr = cJSON_AddArrayToObject(root, "extenders");
  for (const Extender &e : h.extenders) {
    // Belongs to nobody until it is added to arr at the end of the loop; from then on deleting
    // root frees it.
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "mac", e.mac.c_str());
    cJSON_AddStringToObject(o, "plcMac", e.plc_mac.c_str());
    cJSON_AddStringToObject(o, "ip", e.ip.c_str());
    cJSON_AddStringToObject(o, "state", e.state.c_str());
    if (e.mode.empty()) {
      cJSON_AddNullToObject(o, "mode");
    } else {
      cJSON_AddStringToObject(o, "mode", e.mode.c_str());
    }
    if (e.checked) {
      cJSON_AddNumberToObject(o, "firstCheck", double(e.first_check));
      cJSON_AddNumberToObject(o, "lastCheck", double(e.last_check));
    } else {
      cJSON_AddNullToObject(o, "firstCheck");
      cJSON_AddNullToObject(o, "lastCheck");
    }
    cJSON *r = cJSON_AddObjectToObject(o, "refused");
    for (int k = 0; k < 4; ++k) cJSON_AddNumberToObject(r, kRefusalNames[k], double(e.refused[k]));
    // Rates: numbers when the station is known, "unknown" without the library.
    if (!e.plc_known) {
      cJSON_AddStringToObject(o, "txRateMbps", "unknown");
      cJSON_AddStringToObject(o, "rxRateMbps", "unknown");
    } else if (!e.plc_linked) {
      // Null means the library answered but listed no station for this extender, which is distinct
      // from "unknown".
      cJSON_AddNullToObject(o, "txRateMbps");
      cJSON_AddNullToObject(o, "rxRateMbps");
    } else {
      cJSON_AddNumberToObject(o, "txRateMbps", e.tx_mbps);
      cJSON_AddNumberToObject(o, "rxRateMbps", e.rx_mbps);
    }
    cJSON_AddItemToArray(arr, o);
  }
  char *text = cJSON_Print(root);
  // cJSON_Print returns null when memory runs out; the caller then still gets valid JSON.
  std::string out = text != nullptr ? std::string(text) + "\n" : "{}\n";
  cJSON_free(text);
  cJSON_Delete(root);
  return out;
}

std::string render_svg(const Household &h) {
  using plcctl::xml_escape;
  const size_t n = h.extenders.size();
  const double boxW = 190, boxH = 64, gap = 20;
  // Each box takes 210 units plus one closing gap: three extenders need 650, while two need only
  // 440 and get the minimum of 480.
  const double width = std::max(480.0, double(n) * (boxW + gap) + gap);
  const double height = 300;
  const double gwX = width / 2, gwY = 50;
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt("%.0f", width) + "\" height=\"" +
       fmt("%.0f", height) + "\" viewBox=\"0 0 " + fmt("%.0f", width) + " " + fmt("%.0f", height) +
       "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<title>Household of " + xml_escape(h.gateway_mac) + "</title>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (size_t i = 0; i < n; ++i) {
    const Extender &e = h.extenders[i];
    // The centre of box i: 115 for the first, 325 for the second. Boxes fill from the left, so the
    // gateway is centred over them only when the width is not the minimum.
    const double x = gap + double(i) * (boxW + gap) + boxW / 2, y = 200;
    // Everything but "in step" gets the red dashed line and the warning sign, "unknown" and
    // "offline" included.
    const bool out_of_step = e.state != "in step";
    s += "<line x1=\"" + fmt("%.1f", gwX) + "\" y1=\"" + fmt("%.1f", gwY + 24) + "\" x2=\"" +
         fmt("%.1f", x) + "\" y2=\"" + fmt("%.1f", y - boxH / 2) + "\" stroke=\"" +
         (out_of_step ? "#c0392b" : "#2e7d32") + "\" stroke-width=\"2\"" +
         (out_of_step ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
    // The rate sits halfway along the line, which runs from the gateway's lower edge at 74 to the
    // box's upper edge at 168, so at height 121.
    const double mx = (gwX + x) / 2, my = (gwY + 24 + y - boxH / 2) / 2;
    s += "<text class=\"rate\" x=\"" + fmt("%.1f", mx) + "\" y=\"" + fmt("%.1f", my) +
         "\" text-anchor=\"middle\" fill=\"#333\">" + xml_escape(rate_text(e)) + "</text>\n";
    // "offline" and "unknown" share the grey fill; the state text tells them apart.
    const char *fill = e.state == "in step"   ? "#e8f5e9"
                       : e.state == "behind"  ? "#fff3e0"
                       : e.state == "refused" ? "#ffebee"
                                              : "#eeeeee";
    s += "<g class=\"extender\" data-state=\"" + xml_escape(e.state) + "\">\n";
    s += "<rect x=\"" + fmt("%.1f", x - boxW / 2) + "\" y=\"" + fmt("%.1f", y - boxH / 2) +
         "\" width=\"" + fmt("%.0f", boxW) + "\" height=\"" + fmt("%.0f", boxH) +
         "\" rx=\"6\" fill=\"" + fill + "\" stroke=\"" + (out_of_step ? "#c0392b" : "#2e7d32") +
         "\"/>\n";
    s += "<text x=\"" + fmt("%.1f", x) + "\" y=\"" + fmt("%.1f", y - 12) +
         "\" text-anchor=\"middle\" font-weight=\"bold\">" + xml_escape(e.mac) + "</text>\n";
    s += "<text x=\"" + fmt("%.1f", x) + "\" y=\"" + fmt("%.1f", y + 4) +
         "\" text-anchor=\"middle\">" + xml_escape(e.ip.empty() ? "-" : e.ip) + "  " +
         xml_escape(e.mode.empty() ? "-" : e.mode) + "</text>\n";
    // The warning sign is markup and is joined on outside xml_escape, which would turn its
    // ampersand into visible text.
    s += "<text x=\"" + fmt("%.1f", x) + "\" y=\"" + fmt("%.1f", y + 20) +
         "\" text-anchor=\"middle\"" + (out_of_step ? " fill=\"#c0392b\"" : "") + ">" +
         (out_of_step ? "&#9888; " : "") + xml_escape(e.state) + "</text>\n";
    s += "</g>\n";
  }
  // 110 and 24 are half the width and height of this box; the connecting lines start at gwY + 24
  // and must move with its height.
  s += "<rect x=\"" + fmt("%.1f", gwX - 110) + "\" y=\"" + fmt("%.1f", gwY - 24) +
       "\" width=\"220\" height=\"48\" rx=\"6\" fill=\"#e3f2fd\" stroke=\"#1565c0\"/>\n";
  s += "<text x=\"" + fmt("%.1f", gwX) + "\" y=\"" + fmt("%.1f", gwY - 4) +
       "\" text-anchor=\"middle\" font-weight=\"bold\">gateway " + xml_escape(h.gateway_mac) +
       "</text>\n";
  s += "<text x=\"" + fmt("%.1f", gwX) + "\" y=\"" + fmt("%.1f", gwY + 12) +
       "\" text-anchor=\"middle\">sync " +
       xml_escape(h.gateway_mode.empty() ? "-" : h.gateway_mode) + "</text>\n";
  if (n == 0) {
    s += "<text x=\"" + fmt("%.1f", gwX) +
         "\" y=\"200\" text-anchor=\"middle\">no extender has been heard from</text>\n";
  }
  s += "</svg>\n";
  return s;
}

std::string render_metrics(const Household &h) {
  std::string s;
  // The exposition format wants a metric's HELP and TYPE lines once, ahead of its samples, with
  // those samples kept together. That is why each metric loops over the extenders separately.
  auto head = [&](const char *name, const char *type, const char *help) {
    s += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  // Only the MAC identifies an extender here, so a new IP or mode does not start new series; those
  // details are in wlsyn_extender_info, to be joined by mac.
  auto ext = [](const Extender &e) { return "mac=\"" + label(e.mac) + "\""; };

  head("wlsyn_household_status_written_timestamp_seconds", "gauge",
       "When the gateway's sync server last wrote its household status.");
  s += "wlsyn_household_status_written_timestamp_seconds " + std::to_string(h.written) + "\n";
  head("wlsyn_household_extenders", "gauge", "Extenders known to the gateway, by state.");
  for (const char *st : kStates) {
    size_t c = 0;
    // The comparison adds 1 or 0, and a state nobody is in still gets its line with 0.
    for (const Extender &e : h.extenders) c += e.state == st;
    s += "wlsyn_household_extenders{state=\"" + state_label(st) + "\"} " + std::to_string(c) + "\n";
  }
  head("wlsyn_household_refused_frames_total", "counter",
       "Frames the gateway's sync server refused, by reason, from any sender.");
  for (int k = 0; k < 4; ++k) {
    s += std::string("wlsyn_household_refused_frames_total{reason=\"") + kRefusalNames[k] + "\"} " +
         std::to_string(h.refused[k]) + "\n";
  }
  head("wlsyn_household_plc_library_up", "gauge",
       "Whether the gateway's powerline library listed its stations (1) or not (0).");
  s += std::string("wlsyn_household_plc_library_up ") + (h.plc_available ? "1" : "0") + "\n";

  head("wlsyn_extender_info", "gauge", "An extender known to the gateway, with its identity.");
  for (const Extender &e : h.extenders) {
    s += "wlsyn_extender_info{" + ext(e) + ",plc_mac=\"" + label(e.plc_mac) + "\",ip=\"" +
         label(e.ip) + "\",mode=\"" + label(e.mode) + "\"} 1\n";
  }
  head("wlsyn_extender_state", "gauge", "1 for the extender's current state, 0 for the others.");
  // Each extender gets one line per entry of kStates, and exactly one reads 1 because parse_status
  // admits no other state.
  for (const Extender &e : h.extenders) {
    for (const char *st : kStates) {
      s += "wlsyn_extender_state{" + ext(e) + ",state=\"" + state_label(st) + "\"} " +
           (e.state == st ? "1" : "0") + "\n";
    }
  }
  head("wlsyn_extender_last_check_timestamp_seconds", "gauge",
       "When the extender last checked in (extenders that never did are left out).");
  for (const Extender &e : h.extenders) {
    // A 0 here would read as a check in 1970.
    if (e.checked) {
      s += "wlsyn_extender_last_check_timestamp_seconds{" + ext(e) + "} " +
           std::to_string(e.last_check) + "\n";
    }
  }
  head("wlsyn_extender_refused_frames_total", "counter",
       "Frames refused from the extender, by reason.");
  for (const Extender &e : h.extenders) {
    for (int k = 0; k < 4; ++k) {
      s += "wlsyn_extender_refused_frames_total{" + ext(e) + ",reason=\"" + kRefusalNames[k] +
           "\"} " + std::to_string(e.refused[k]) + "\n";
    }
  }
  // Rates only where the station is known: an unknown rate is no series, never 0.
  const char *const dirs[2] = {"tx", "rx"};
  for (int d = 0; d < 2; ++d) {
    const std::string name =
        std::string("wlsyn_extender_plc_") + dirs[d] + "_phy_rate_bytes_per_second";
    head(name.c_str(), "gauge",
         d == 0 ? "PHY rate from the gateway's adapter to the extender's powerline station."
                : "PHY rate from the extender's powerline station to the gateway's adapter.");
    for (const Extender &e : h.extenders) {
      // This test is enough by itself, as join_stations sets plc_linked only when the library was
      // available.
      if (!e.plc_linked) continue;
      // Held in 64 bits because a 32-bit product would wrap above 34359 Mbit/s. One Mbit/s is
      // 1000000 / 8 = 125000 bytes per second, so 500 becomes 62500000.
      const uint64_t mbps = d == 0 ? e.tx_mbps : e.rx_mbps;
      s += name + "{" + ext(e) + "} " + std::to_string(mbps * 125000u) + "\n";
    }
  }
  return s;
}

}  // namespace household
