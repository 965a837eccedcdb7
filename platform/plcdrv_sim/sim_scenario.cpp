// Scenario file: the simulated network as JSON. See scenarios/README.md.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "plcmgr/plc_driver.h"
#include "sim_world.h"

namespace plcsim {

// Turns scenario JSON into the simulated world. parse_scenario reads the password shared by all
// devices, then passes the local adapter and each station to parse_device, whose get_ helpers
// check one member each and leave the default standing when it is absent. The first failure is
// noted in Ctx with the path of the member, and false travels back up, so nothing after it is
// parsed. Files are read whole, only when regular and within a byte limit. The MAC and text
// helpers and the counter order are shared with code outside the parser.
int read_bounded(const std::string &path, size_t max, std::string &out, std::string &why) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
  // can be checked.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    why = std::strerror(e);
    return e;
  }
  struct stat st;
  // The type is checked on the open descriptor, not the path, so it is the type of the very file
  // that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = "not a regular file";
    return EINVAL;
  }
  out.clear();
  char buf[16384];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // errno is saved first because close() may overwrite it.
      int e = errno;
      close(fd);
      why = std::strerror(e);
      return e;
    }
    if (r == 0) break;
    // The limit is tested against the bytes really read, so a file that grows meanwhile is caught
    // too. Exactly max bytes are accepted; after EFBIG, out holds the part read so far.
    if (out.size() + static_cast<size_t>(r) > max) {
      close(fd);
      why = "larger than " + std::to_string(max) + " bytes";
      return EFBIG;
    }
    out.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return 0;
}

// The position of a name is the index into counter_base, counter_rate and the two default tables,
// and Exec_APFW_TR069_GET_STATS reads by the same numbers. Reordering one means reordering all of
// them.
const char *const kCounterNames[kCounterCount] = {
    "bytes_sent",         "bytes_received",     "packets_sent",           "packets_received",
    "errors_sent",        "errors_received",    "unicast_sent",           "unicast_received",
    "discard_sent",       "discard_received",   "multicast_sent",         "multicast_received",
    "broadcast_sent",     "broadcast_received", "unknown_proto_received", "mpdu_tx_acked",
    "mpdu_tx_collisions", "mpdu_tx_failed",     "mpdu_rx_acked",          "mpdu_rx_failed"};

// Counters of a lightly loaded link: base value and growth per second.
static const uint64_t kDefaultBase[kCounterCount] = {
    18500000, 42100000, 21000, 39000, 3, 7,     20000, 38000, 1,     2,
    600,      700,      400,   300,   5, 20500, 40,    12,    38200, 25};
static const uint64_t kDefaultRate[kCounterCount] = {
    125000, 250000, 110, 205, 0, 0, 100, 195, 0, 0, 4, 5, 2, 2, 0, 108, 1, 0, 200, 0};

// Members left out here take the defaults of parse_device. None of the four devices has an nmk,
// for example, so they all share the key of the factory password.
const char *builtin_scenario() {
  return R"({
  "local": {"mac": "00:b0:52:00:00:01", "alias": "Local adapter",
            "logical_network": "HomePlugAV", "firmware": [2, 1, 7], "svn": 12345, "branch": 3},
  "stations": [
    {"mac": "00:b0:52:00:00:11", "alias": "Study", "tx_rate": 412, "rx_rate": 398,
     "attenuation": 21, "tones": {"count": 917, "high": 21, "low": 9, "ripple": 2, "seed": 1}},
    {"mac": "00:b0:52:00:00:12", "alias": "Bedroom", "tx_rate": 233, "rx_rate": 250,
     "attenuation": 34, "end_stations": ["00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5f"],
     "tones": {"count": 1155, "high": 18, "low": 4, "ripple": 3, "seed": 2}},
    {"mac": "00:b0:52:00:00:13", "alias": "Garage", "tx_rate": 0, "rx_rate": 0}
  ]
})";
}

// Accepts exactly six two-digit groups, in either case. out may be partly written when the result
// is false.
bool parse_mac(const std::string &text, Mac &out) {
  unsigned v[6];
  char tail;
  if (text.size() != 17) return false;
  // %2x also takes a single digit, so the length alone is not enough: "0:b0:52:00:00:01x" has 17
  // characters too, but its x lands in tail and makes the count 7.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) {
    // %2x skips leading blanks, so "00:b0:52:00:00: 1" gets past sscanf and is refused here.
    if (text[i * 3] == ' ' || text[i * 3 + 1] == ' ') return false;
    out[i] = static_cast<uint8_t>(v[i]);
  }
  return true;
}

std::string mac_text(const Mac &m) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                m[5]);
  return buf;
}

// The parameter always has 64 items, padded with zeros, and a longer text is cut. A text of
// exactly 64 characters has no zero at its end; text_param then stops at the last item.
void set_text_param(Device &d, uint16_t id, const std::string &text) {
  Param p;
  p.width = 1;
  p.items.assign(64, 0);
  for (size_t i = 0; i < text.size() && i < 64; ++i) p.items[i] = static_cast<uint8_t>(text[i]);
  d.params[id] = p;
}

// An unknown id gives an empty string, the same as an empty text. Only the low byte of each item
// is used.
std::string text_param(const Device &d, uint16_t id) {
  std::string s;
  auto it = d.params.find(id);
  if (it == d.params.end()) return s;
  for (uint32_t w : it->second.items) {
    if ((w & 0xFF) == 0) break;
    s.push_back(static_cast<char>(w & 0xFF));
  }
  return s;
}

namespace {

// Carries the error and the directory for relative password files through one parse. fail() keeps
// the first message only and returns false, so a helper can report and leave in one statement.
struct Ctx {
  std::string base_dir;
  std::string err;
  bool fail(const std::string &where, const std::string &what) {
    if (err.empty()) err = where + ": " + what;
    return false;
  }
};

// Reads an unsigned number member into out, within [0, max]; absent is fine.
bool get_uint(Ctx &c, const cJSON *obj, const char *key, const std::string &where, uint64_t max,
              uint64_t &out) {
  const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!it) return true;
  // The range is tested before the cast, because converting a double that does not fit the integer
  // type is undefined. The cast there and back finds fractions: 2.5 becomes 2, which differs, and
  // is refused.
  if (!cJSON_IsNumber(it) || it->valuedouble < 0 || it->valuedouble > static_cast<double>(max) ||
      it->valuedouble != static_cast<double>(static_cast<uint64_t>(it->valuedouble)))
    return c.fail(where + "." + key, "must be a whole number from 0 to " + std::to_string(max));
  out = static_cast<uint64_t>(it->valuedouble);
  return true;
}

template <typename T>
bool get_num(Ctx &c, const cJSON *obj, const char *key, const std::string &where, T &out,
             uint64_t max) {
  // Starting from the current value makes an absent member keep its default. max has to fit T,
  // since the cast below does not check.
  uint64_t v = out;
  if (!get_uint(c, obj, key, where, max, v)) return false;
  out = static_cast<T>(v);
  return true;
}

bool get_text(Ctx &c, const cJSON *obj, const char *key, const std::string &where, bool &present,
              std::string &out) {
  const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, key);
  // present tells an absent member from an empty string; when absent, out keeps its value.
  present = false;
  if (!it) return true;
  if (!cJSON_IsString(it)) return c.fail(where + "." + key, "must be a string");
  out = it->valuestring;
  present = true;
  return true;
}

bool get_bytes(Ctx &c, const cJSON *obj, const char *key, const std::string &where, uint8_t *out,
               int n) {
  const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!it) return true;
  if (!cJSON_IsArray(it) || cJSON_GetArraySize(it) != n)
    return c.fail(where + "." + key, "must be an array of " + std::to_string(n) + " bytes");
  // Bytes are written as they are checked, so a bad entry leaves the earlier ones changed. Unlike
  // get_uint, this cuts off a fraction: 2.7 is stored as 2.
  for (int i = 0; i < n; ++i) {
    const cJSON *e = cJSON_GetArrayItem(it, i);
    if (!cJSON_IsNumber(e) || e->valuedouble < 0 || e->valuedouble > 255)
      return c.fail(where + "." + key, "must be an array of " + std::to_string(n) + " bytes");
    out[i] = static_cast<uint8_t>(e->valuedouble);
  }
  return true;
}

// Device password: "device_password" text or "device_password_file" (first line).
bool get_password(Ctx &c, const cJSON *obj, const std::string &where, bool &has, std::string &pw) {
  // When neither member is given, has and pw stay untouched, which is how a default set by the
  // caller survives. When both are given, the file wins because it is read second.
  bool present = false;
  std::string v;
  if (!get_text(c, obj, "device_password", where, present, v)) return false;
  if (present) {
    has = true;
    pw = v;
  }
  if (!get_text(c, obj, "device_password_file", where, present, v)) return false;
  if (present) {
    // A relative path is taken from the scenario's directory, not from the process's working
    // directory.
    std::string path = (!v.empty() && v[0] == '/') ? v : c.base_dir + "/" + v;
    std::string content, why;
    if (read_bounded(path, kMaxPasswordFileBytes, content, why) != 0)
      return c.fail(where + ".device_password_file", "cannot read " + path + ": " + why);
    // Cutting at the first CR or LF keeps the line end that editors add out of the password, for
    // either line-end style.
    size_t nl = content.find_first_of("\r\n");
    if (nl != std::string::npos) content.resize(nl);
    has = true;
    pw = content;
  }
  return true;
}

// Tones: an array of bytes, or a profile {count, high, low, ripple, seed} that
// falls from high to low across the band with a deterministic ripple.
bool get_tones(Ctx &c, const cJSON *obj, const std::string &where, std::vector<uint8_t> &out) {
  const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, "tones");
  if (!it) return true;
  std::string w = where + ".tones";
  if (cJSON_IsArray(it)) {
    int n = cJSON_GetArraySize(it);
    if (n > int(APFW_TONE_INFO_MAX_TONES)) return c.fail(w, "at most 65535 tones");
    out.clear();
    for (int i = 0; i < n; ++i) {
      const cJSON *e = cJSON_GetArrayItem(it, i);
      if (!cJSON_IsNumber(e) || e->valuedouble < 0 || e->valuedouble > 255)
        return c.fail(w, "tone bytes must be 0 to 255");
      out.push_back(static_cast<uint8_t>(e->valuedouble));
    }
    return true;
  }
  if (!cJSON_IsObject(it)) return c.fail(w, "must be an array of bytes or a profile object");
  // Defaults for a profile that leaves members out. count defaults to 0, so a profile without it
  // gives no tones.
  uint64_t count = 0, high = 20, low = 8, ripple = 2, seed = 1;
  if (!get_uint(c, it, "count", w, APFW_TONE_INFO_MAX_TONES, count) ||
      !get_uint(c, it, "high", w, 255, high) || !get_uint(c, it, "low", w, 255, low) ||
      !get_uint(c, it, "ripple", w, 64, ripple) || !get_uint(c, it, "seed", w, 0xFFFFFFFFu, seed))
    return false;
  out.assign(count, 0);
  // A slow wave of the ripple's height over the fall, plus one step of noise.
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 12345u;
  // Turns the seed into a starting angle from 0 to 6.27 radians, nearly a full turn; seed 1 starts
  // at 0.01.
  double phase = static_cast<double>(seed % 628) / 100.0;
  for (uint64_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same noise sequence
    // on every run.
    x = x * 1103515245u + 12345u;
    // The guard avoids dividing by zero for a single tone, which then sits at high. With count
    // 917, high 21 and low 9, tone 458 is halfway (458/916) and gets 15 before ripple and noise.
    double frac = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.0;
    double v =
        static_cast<double>(high) + (static_cast<double>(low) - static_cast<double>(high)) * frac;
    v += static_cast<double>(ripple) * std::sin(static_cast<double>(i) / 23.0 + phase);
    // Noise is -1, 0 or 1. A ripple of 0 switches it off as well, leaving the plain slope from
    // high to low.
    int noise = ripple ? static_cast<int>((x >> 16) % 3) - 1 : 0;
    int b = static_cast<int>(std::lround(v)) + noise;
    // Ripple and noise can leave the byte range near its ends; without the clamp, -2 would be
    // stored as 254.
    out[i] = static_cast<uint8_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
  }
  return true;
}

bool get_mac_list(Ctx &c, const cJSON *obj, const char *key, const std::string &where,
                  std::vector<Mac> &out) {
  const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!it) return true;
  if (!cJSON_IsArray(it)) return c.fail(where + "." + key, "must be an array of MAC texts");
  // A list that is present replaces the old one, and an empty array clears it. Repeated addresses
  // are kept; the caller checks the length.
  out.clear();
  for (const cJSON *e = it->child; e; e = e->next) {
    Mac m;
    if (!cJSON_IsString(e) || !parse_mac(e->valuestring, m))
      return c.fail(where + "." + key, "entries must be MAC texts like 00:1a:2b:3c:4d:5e");
    out.push_back(m);
  }
  return true;
}

bool get_faults(Ctx &c, const cJSON *obj, const std::string &where, Device &d) {
  const cJSON *it = cJSON_GetObjectItemCaseSensitive(obj, "faults");
  if (!it) return true;
  std::string w = where + ".faults";
  if (!cJSON_IsObject(it)) return c.fail(w, "must be an object keyed by driver call");
  for (const cJSON *e = it->child; e; e = e->next) {
    std::string fw = w + "." + e->string;
    if (!cJSON_IsObject(e)) return c.fail(fw, "must be an object");
    Fault f;
    // An empty object is still a fault, with status 1 and result 0. For l2driver_open that result
    // already means a refusal.
    uint64_t status = 1, result = 0;
    const cJSON *res = cJSON_GetObjectItemCaseSensitive(e, "result");
    // Negative results need their own path because get_uint refuses them; calls such as
    // Exec_APCM_STDBY_CMD return the value directly as a signed int.
    if (res && cJSON_IsNumber(res) && res->valuedouble < 0) {
      f.result = static_cast<int32_t>(res->valuedouble);
    } else {
      if (!get_uint(c, e, "result", fw, 0xFFFFFFFFu, result)) return false;
      // Values above 2147483647 are stored as negative numbers and come back when a call casts to
      // uint32_t: 4294967295 is kept as -1 and reported as 4294967295 again.
      f.result = static_cast<int32_t>(static_cast<uint32_t>(result));
    }
    if (!get_uint(c, e, "status", fw, 0xFFFFFFFFu, status) ||
        !get_num(c, e, "reason", fw, f.reason, 255) ||
        !get_num(c, e, "version", fw, f.version, 255) ||
        !get_num(c, e, "mtype", fw, f.mtype, 65535))
      return false;
    f.status = static_cast<uint32_t>(status);
    // The call name is stored without checking that such a call exists. If it appears twice, the
    // later entry replaces the earlier.
    d.faults[e->string] = f;
  }
  return true;
}

// d should be newly constructed, since absent members keep what it already holds. where is the
// path put before each message, such as stations[2].
bool parse_device(Ctx &c, const cJSON *obj, const std::string &where, bool is_local,
                  bool default_has_pw, const std::string &default_pw, Device &d) {
  if (!cJSON_IsObject(obj)) return c.fail(where, "must be an object");
  bool present = false;
  std::string text;
  if (!get_text(c, obj, "mac", where, present, text)) return false;
  if (!present || !parse_mac(text, d.mac))
    return c.fail(where + ".mac", "a MAC text like 00:1a:2b:3c:4d:5e is required");
  // The scenario-wide password goes in first so that get_password can replace it with the device's
  // own.
  d.has_password = default_has_pw;
  d.password = default_pw;
  if (!get_password(c, obj, where, d.has_password, d.password)) return false;
  const cJSON *ro = cJSON_GetObjectItemCaseSensitive(obj, "refuse_open");
  if (ro) {
    if (!cJSON_IsBool(ro)) return c.fail(where + ".refuse_open", "must be true or false");
    d.refuse_open = cJSON_IsTrue(ro);
  }
  const cJSON *disc = cJSON_GetObjectItemCaseSensitive(obj, "discoverable");
  if (disc) {
    if (!cJSON_IsBool(disc)) return c.fail(where + ".discoverable", "must be true or false");
    d.discoverable = cJSON_IsTrue(disc);
  }

  std::string alias, network, alt;
  bool has_alias = false, has_network = false, has_alt = false;
  if (!get_text(c, obj, "alias", where, has_alias, alias) ||
      !get_text(c, obj, "logical_network", where, has_network, network) ||
      !get_text(c, obj, "alt_alias", where, has_alt, alt))
    return false;
  // Checked here because set_text_param would cut a longer text without a word.
  if (alias.size() > 64 || network.size() > 64 || alt.size() > 64)
    return c.fail(where, "alias, logical_network and alt_alias hold at most 64 characters");
  // All three are stored even when absent from the JSON, so reading them gives 64 zero bytes
  // instead of the error for an unknown id.
  set_text_param(d, kParamAlias, alias);
  set_text_param(d, kParamNetwork, network);
  set_text_param(d, kParamAltAlias, alt);

  uint32_t led = 0x03010105;
  if (!get_num(c, obj, "led", where, led, 0xFFFFFFFFu)) return false;
  d.params[kParamLed] = Param{4, {led}};

  // Network membership key: "nmk" as 32 hex digits, default the key of the
  // factory network password.
  uint8_t key[16];
  // The default key is derived first and replaced below only when nmk is given.
  derive_nmk("HomePlugAV", 10, key);
  if (!get_text(c, obj, "nmk", where, present, text)) return false;
  if (present) {
    if (text.size() != 32) return c.fail(where + ".nmk", "must be 32 hexadecimal digits");
    for (int i = 0; i < 16; ++i) {
      unsigned v;
      // sscanf alone would also take a blank or a sign as the first character, so both characters
      // are checked to be hex digits.
      if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1 || !isxdigit(text[2 * i]) ||
          !isxdigit(text[2 * i + 1]))
        return c.fail(where + ".nmk", "must be 32 hexadecimal digits");
      key[i] = static_cast<uint8_t>(v);
    }
  }
  Param kp;
  kp.width = 1;
  for (uint8_t b : key) kp.items.push_back(b);
  d.params[kParamKey] = kp;

  // The limits match how the driver packs the values: svn has 20 bits and branch 8 in the build
  // word, and uke_state stops at 15 because it is reported shifted up by four bits in a byte.
  if (!get_bytes(c, obj, "firmware", where, d.fw, 3) ||
      !get_num(c, obj, "svn", where, d.svn, 0xFFFFF) ||
      !get_num(c, obj, "branch", where, d.branch, 0xFF) ||
      !get_num(c, obj, "station_word", where, d.station_word, 0xFFFFFFFFu) ||
      !get_num(c, obj, "homeplug_code", where, d.homeplug_code, 255) ||
      !get_num(c, obj, "rate_code", where, d.rate_code, 255) ||
      !get_num(c, obj, "networks", where, d.networks, 255) ||
      !get_num(c, obj, "tx_rate", where, d.tx_rate, 65535) ||
      !get_num(c, obj, "rx_rate", where, d.rx_rate, 65535) ||
      !get_bytes(c, obj, "tx_group", where, d.tx_group, 3) ||
      !get_bytes(c, obj, "rx_group", where, d.rx_group, 3) ||
      !get_num(c, obj, "attenuation", where, d.attenuation, 65535) ||
      !get_num(c, obj, "enable", where, d.enable, 0xFFFFFFFFu) ||
      !get_num(c, obj, "uke_state", where, d.uke_state, 15) || !get_tones(c, obj, where, d.tones) ||
      !get_mac_list(c, obj, "end_stations", where, d.end_stations) || !get_faults(c, obj, where, d))
    return false;
  // Exec_APCM_BRG_INFO reports the number of bridged stations in one byte.
  if (d.end_stations.size() > 255) return c.fail(where + ".end_stations", "at most 255 entries");

  // Only the local adapter takes stats and zero_crossing; on a station these members are not read,
  // so mistakes in them are not reported either.
  if (is_local) {
    for (int i = 0; i < kCounterCount; ++i) {
      d.counter_base[i] = kDefaultBase[i];
      d.counter_rate[i] = kDefaultRate[i];
    }
    const cJSON *st = cJSON_GetObjectItemCaseSensitive(obj, "stats");
    if (st) {
      if (!cJSON_IsObject(st)) return c.fail(where + ".stats", "must be an object");
      for (const cJSON *e = st->child; e; e = e->next) {
        int idx = -1;
        for (int i = 0; i < kCounterCount; ++i)
          if (std::strcmp(e->string, kCounterNames[i]) == 0) idx = i;
        std::string sw = where + ".stats." + e->string;
        // An unknown name is an error, so a misspelt counter does not quietly keep its default.
        if (idx < 0) return c.fail(sw, "unknown counter");
        if (!cJSON_IsArray(e) || cJSON_GetArraySize(e) != 2 ||
            !cJSON_IsNumber(cJSON_GetArrayItem(e, 0)) ||
            !cJSON_IsNumber(cJSON_GetArrayItem(e, 1)) ||
            cJSON_GetArrayItem(e, 0)->valuedouble < 0 || cJSON_GetArrayItem(e, 1)->valuedouble < 0)
          return c.fail(sw, "must be [base, growth per second]");
        // Replaces only the named counter. An entry [1000, 5] reads as 1050 ten seconds after the
        // epoch.
        d.counter_base[idx] = static_cast<uint64_t>(cJSON_GetArrayItem(e, 0)->valuedouble);
        d.counter_rate[idx] = static_cast<uint64_t>(cJSON_GetArrayItem(e, 1)->valuedouble);
      }
    }
    const cJSON *zc = cJSON_GetObjectItemCaseSensitive(obj, "zero_crossing");
    if (zc) {
      std::string zw = where + ".zero_crossing";
      if (!cJSON_IsObject(zc)) return c.fail(zw, "must be an object");
      if (!get_num(c, zc, "state", zw, d.zero_crossing.state, 255) ||
          !get_num(c, zc, "measured", zw, d.zero_crossing.measured, 0xFFFFFFFFu) ||
          !get_num(c, zc, "reference", zw, d.zero_crossing.reference, 0xFFFFFFFFu))
        return false;
    }
  }
  // An empty text is allowed and makes discovery fall back to the alias.
  if (!get_text(c, obj, "discovery_text", where, present, d.discovery_text) ||
      !get_num(c, obj, "discovery_byte", where, d.discovery_byte, 255))
    return false;
  if (d.discovery_text.size() > 64)
    return c.fail(where + ".discovery_text", "at most 64 characters");
  return true;
}

}  // namespace

// Overwrites w.local and w.stations and touches nothing else in w. On failure err is set and w may
// be half filled, so it should not be used then.
bool parse_scenario(const std::string &text, const std::string &base_dir, World &w,
                    std::string &err) {
  Ctx c;
  c.base_dir = base_dir.empty() ? "." : base_dir;
  cJSON *root = cJSON_Parse(text.c_str());
  if (!root || !cJSON_IsObject(root)) {
    // cJSON_Delete accepts null, so a failed parse and a root that is not an object share this
    // path.
    cJSON_Delete(root);
    err = "not a JSON object";
    return false;
  }
  bool ok = true;
  bool has_pw = false;
  std::string pw;
  // Has to come before the devices, which receive this password as their default.
  ok = get_password(c, root, "scenario", has_pw, pw);
  const cJSON *local = cJSON_GetObjectItemCaseSensitive(root, "local");
  if (ok && !local) ok = c.fail("local", "the local adapter is required");
  w.local = Device();
  if (ok) ok = parse_device(c, local, "local", true, has_pw, pw, w.local);
  w.stations.clear();
  const cJSON *st = cJSON_GetObjectItemCaseSensitive(root, "stations");
  if (ok && st && !cJSON_IsArray(st)) ok = c.fail("stations", "must be an array");
  if (ok && st) {
    int i = 0;
    for (const cJSON *e = st->child; e && ok; e = e->next, ++i) {
      // A new Device for each entry keeps values of one station from carrying over into the next.
      Device d;
      ok = parse_device(c, e, "stations[" + std::to_string(i) + "]", false, has_pw, pw, d);
      if (ok) w.stations.push_back(d);
    }
    // Exec_APCM_NW_STATS returns the number of stations in one byte.
    if (ok && w.stations.size() > 255) ok = c.fail("stations", "at most 255 stations");
  }
  if (ok) {
    // Starts with the local adapter, so a station may not reuse its address either. Devices are
    // looked up by MAC, and a repeated one would make the lookup ambiguous.
    std::vector<Mac> seen{w.local.mac};
    for (const Device &d : w.stations) {
      for (const Mac &m : seen)
        if (m == d.mac) ok = c.fail("stations", "MAC " + mac_text(d.mac) + " appears twice");
      seen.push_back(d.mac);
    }
  }
  // Freed only here because local, st and the loop pointers point into the tree. The devices and
  // c.err hold copies, so they outlive it.
  cJSON_Delete(root);
  if (!ok) err = c.err;
  return ok;
}

}  // namespace plcsim
