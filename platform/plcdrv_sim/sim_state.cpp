// State file: what the library wrote to the simulated adapters, kept across
// processes. JSON, replaced atomically (temporary file, fsync, rename).
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim_world.h"

namespace plcsim {
namespace {

// The same three names are used by device_json for writing and by apply_device for reading, so a
// name changed here makes older state files lose that text. Null means the id has no text form.
const char *text_key(uint16_t id) {
  switch (id) {
    case kParamAlias:
      return "alias";
    case kParamNetwork:
      return "logical_network";
    case kParamAltAlias:
      return "alt_alias";
    default:
      return nullptr;
  }
}

// A text parameter that reads back as plain printable text followed by zeros.
bool clean_text(const Param &p) {
  // Exactly 64 one-byte items qualify. "AB" followed by 62 zeros passes, and so do 64 zeros, which
  // are saved as an empty string. "A", 0, "B" fails, because a C string would drop everything
  // after the zero.
  if (p.width != 1 || p.items.size() != 64) return false;
  bool ended = false;
  for (uint32_t w : p.items) {
    if (w == 0) {
      ended = true;
    } else if (ended || w < 0x20 || w > 0x7E) {
      return false;
    }
  }
  return true;
}

// Writes two lowercase digits per byte, high half first, so 0x4f becomes "4f". unhex reverses it.
std::string hex(const uint8_t *b, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[b[i] >> 4]);
    s.push_back(d[b[i] & 15]);
  }
  return s;
}

// Needs exactly 2 * n digits, in either case. On failure out may be partly filled, so callers
// decode into a local buffer and store it only after success.
bool unhex(const char *s, uint8_t *out, size_t n) {
  if (std::strlen(s) != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned v;
    // The digit checks are needed because sscanf with %x also skips blanks and takes a sign, so "
    // 5" or "+5" would otherwise pass as a byte.
    if (!isxdigit(s[2 * i]) || !isxdigit(s[2 * i + 1]) || std::sscanf(s + 2 * i, "%2x", &v) != 1)
      return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Builds the saved form of one device, and the caller owns the returned tree. Only the writable
// state goes in; identity, rates and faults come from the scenario again at each load.
cJSON *device_json(const Device &d) {
  cJSON *o = cJSON_CreateObject();
  cJSON_AddNumberToObject(o, "enable", d.enable);
  cJSON *generic = cJSON_CreateObject();
  for (const auto &kv : d.params) {
    const Param &p = kv.second;
    const char *tk = text_key(kv.first);
    // The readable forms are used only when they lose nothing. An alias that fails clean_text
    // drops through to the generic form below, which keeps its width and every item.
    if (tk && clean_text(p)) {
      cJSON_AddStringToObject(o, tk, text_param(d, kv.first).c_str());
    } else if (kv.first == kParamKey && p.width == 1 && p.items.size() == 16) {
      uint8_t k[16];
      for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(p.items[i]);
      cJSON_AddStringToObject(o, "nmk", hex(k, 16).c_str());
    } else if (kv.first == kParamLed && p.width == 4 && p.items.size() == 1) {
      cJSON_AddNumberToObject(o, "led", p.items[0]);
    } else {
      // The generic form is keyed by the decimal id, for example "40": {"width": 1, "items": [7,
      // 9]}. apply_device turns the key back into a number.
      cJSON *po = cJSON_CreateObject();
      cJSON_AddNumberToObject(po, "width", p.width);
      cJSON *items = cJSON_AddArrayToObject(po, "items");
      for (uint32_t w : p.items) cJSON_AddItemToArray(items, cJSON_CreateNumber(w));
      cJSON_AddItemToObject(generic, std::to_string(kv.first).c_str(), po);
    }
  }
  // Until it is attached, generic belongs to no tree, so an empty one has to be deleted here or it
  // would leak.
  if (generic->child)
    cJSON_AddItemToObject(o, "params", generic);
  else
    cJSON_Delete(generic);
  cJSON_AddNumberToObject(o, "uke_state", d.uke_state);
  // Empty call lists are left out. apply_device clears its lists before reading, so a missing list
  // loads as empty.
  if (!d.standby_calls.empty()) {
    cJSON *a = cJSON_AddArrayToObject(o, "standby");
    for (uint32_t v : d.standby_calls) cJSON_AddItemToArray(a, cJSON_CreateNumber(v));
  }
  if (!d.fob_calls.empty()) {
    cJSON *a = cJSON_AddArrayToObject(o, "fob");
    for (const auto &f : d.fob_calls) {
      cJSON *t = cJSON_CreateArray();
      for (uint32_t v : f) cJSON_AddItemToArray(t, cJSON_CreateNumber(v));
      cJSON_AddItemToArray(a, t);
    }
  }
  if (d.qos.set) {
    cJSON *q = cJSON_AddObjectToObject(o, "qos");
    cJSON_AddNumberToObject(q, "header_word", d.qos.header_word);
    cJSON_AddNumberToObject(q, "header_half", d.qos.header_half);
    cJSON *rules = cJSON_AddArrayToObject(q, "rules");
    for (const auto &r : d.qos.rules)
      cJSON_AddItemToArray(rules, cJSON_CreateString(hex(r.data(), r.size()).c_str()));
  }
  return o;
}

// Falls back to dflt when the key is missing, is not a number or is negative. Fractions are cut,
// so 2.9 gives 2.
uint32_t num(const cJSON *o, const char *key, uint32_t dflt) {
  const cJSON *it = cJSON_GetObjectItemCaseSensitive(o, key);
  return (it && cJSON_IsNumber(it) && it->valuedouble >= 0) ? static_cast<uint32_t>(it->valuedouble)
                                                            : dflt;
}

// Lays one saved entry over a device already filled from the scenario. Keys that are absent keep
// the scenario's value, except the two call lists. A false return can leave earlier fields
// changed, which load answers by marking the whole world broken.
bool apply_device(const cJSON *o, Device &d, std::string &err) {
  const std::string where = "device " + mac_text(d.mac);
  if (!cJSON_IsObject(o)) {
    err = where + ": not an object";
    return false;
  }
  d.enable = num(o, "enable", d.enable);
  for (uint16_t id : {kParamAlias, kParamNetwork, kParamAltAlias}) {
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(o, text_key(id));
    if (t && cJSON_IsString(t)) set_text_param(d, id, t->valuestring);
  }
  const cJSON *k = cJSON_GetObjectItemCaseSensitive(o, "nmk");
  if (k && cJSON_IsString(k)) {
    uint8_t key[16];
    if (!unhex(k->valuestring, key, 16)) {
      err = where + ": nmk must be 32 hexadecimal digits";
      return false;
    }
    // A new Param has width 1, so with 16 items device_json recognises it and writes "nmk" again.
    Param p;
    for (uint8_t b : key) p.items.push_back(b);
    d.params[kParamKey] = p;
  }
  if (cJSON_GetObjectItemCaseSensitive(o, "led"))
    d.params[kParamLed] = Param{4, {num(o, "led", 0)}};
  const cJSON *gp = cJSON_GetObjectItemCaseSensitive(o, "params");
  // Runs after the named keys, so a generic entry with the same id replaces what they set.
  for (const cJSON *e = gp ? gp->child : nullptr; e; e = e->next) {
    Param p;
    p.width = num(e, "width", 1);
    const cJSON *items = cJSON_GetObjectItemCaseSensitive(e, "items");
    for (const cJSON *i = items ? items->child : nullptr; i; i = i->next)
      p.items.push_back(static_cast<uint32_t>(i->valuedouble));
    d.params[static_cast<uint16_t>(std::atoi(e->string))] = p;
  }
  // Keeps the low four bits only: 18 is stored as 2.
  d.uke_state = static_cast<uint8_t>(num(o, "uke_state", d.uke_state) & 0x0F);
  d.standby_calls.clear();
  const cJSON *sb = cJSON_GetObjectItemCaseSensitive(o, "standby");
  for (const cJSON *i = sb ? sb->child : nullptr; i; i = i->next)
    d.standby_calls.push_back(static_cast<uint32_t>(i->valuedouble));
  d.fob_calls.clear();
  const cJSON *fob = cJSON_GetObjectItemCaseSensitive(o, "fob");
  for (const cJSON *i = fob ? fob->child : nullptr; i; i = i->next) {
    // Missing trailing values become zero, so [5, 7] loads as 5, 7, 0.
    std::array<uint32_t, 3> f{};
    for (int j = 0; j < 3; ++j) {
      const cJSON *v = cJSON_GetArrayItem(i, j);
      f[j] = v ? static_cast<uint32_t>(v->valuedouble) : 0;
    }
    d.fob_calls.push_back(f);
  }
  // Without a "qos" object the device keeps its scenario QoS; with one, the saved rules replace
  // the old rules completely.
  const cJSON *q = cJSON_GetObjectItemCaseSensitive(o, "qos");
  if (q && cJSON_IsObject(q)) {
    d.qos.set = true;
    d.qos.header_word = num(q, "header_word", 1);
    d.qos.header_half = static_cast<uint16_t>(num(q, "header_half", 105));
    d.qos.rules.clear();
    const cJSON *rules = cJSON_GetObjectItemCaseSensitive(q, "rules");
    for (const cJSON *r = rules ? rules->child : nullptr; r; r = r->next) {
      std::array<uint8_t, 44> rule{};
      if (!cJSON_IsString(r) || !unhex(r->valuestring, rule.data(), rule.size())) {
        err = where + ": a QoS rule must be 88 hexadecimal digits";
        return false;
      }
      d.qos.rules.push_back(rule);
    }
  }
  return true;
}

}  // namespace

// Must run after the scenario is parsed, since entries are matched by MAC to devices that already
// exist and none are created.
bool load_state(World &w, std::string &err) {
  if (w.state_path.empty()) return true;
  std::string text, why;
  int r = read_bounded(w.state_path, kMaxScenarioBytes, text, why);
  if (r == ENOENT) return true;  // nothing written yet
  if (r != 0) {
    err = "state file " + w.state_path + ": cannot be read: " + why;
    return false;
  }
  cJSON *root = cJSON_Parse(text.c_str());
  // cJSON_Delete accepts null, so this branch serves both a parse failure and valid JSON of
  // another kind, such as [1].
  if (!root || !cJSON_IsObject(root)) {
    cJSON_Delete(root);
    err = "state file " + w.state_path + " is not a JSON object";
    return false;
  }
  const cJSON *ep = cJSON_GetObjectItemCaseSensitive(root, "epoch");
  if (ep && cJSON_IsNumber(ep)) w.epoch = static_cast<int64_t>(ep->valuedouble);
  bool ok = true;
  const cJSON *devs = cJSON_GetObjectItemCaseSensitive(root, "devices");
  // The first entry that fails ends the loop, with err already naming the device.
  for (const cJSON *e = devs ? devs->child : nullptr; e && ok; e = e->next) {
    Mac m;
    if (!parse_mac(e->string, m)) continue;
    Device *d = nullptr;
    if (w.local.mac == m) d = &w.local;
    for (Device &s : w.stations)
      if (s.mac == m) d = &s;
    if (d) ok = apply_device(e, *d, err);  // devices no longer in the scenario are dropped
  }
  cJSON_Delete(root);
  return ok;
}

// Writes the complete world each time and merges nothing from the file already there.
bool save_state(const World &w, std::string &err) {
  if (w.state_path.empty()) return true;
  cJSON *root = cJSON_CreateObject();
  cJSON_AddNumberToObject(root, "epoch", static_cast<double>(w.epoch));
  cJSON *devs = cJSON_AddObjectToObject(root, "devices");
  cJSON_AddItemToObject(devs, mac_text(w.local.mac).c_str(), device_json(w.local));
  for (const Device &d : w.stations)
    cJSON_AddItemToObject(devs, mac_text(d.mac).c_str(), device_json(d));
  char *text = cJSON_Print(root);
  cJSON_Delete(root);
  if (!text) {
    err = "out of memory";
    return false;
  }
  // The process id keeps two processes from writing the same temporary file. It sits beside the
  // target because rename cannot cross file systems.
  std::string tmp = w.state_path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    size_t len = std::strlen(text), off = 0;
    // write may take only part of the text, so off advances by what was accepted. An interrupted
    // call is retried, and a return of 0 counts as failure.
    while (ok && off < len) {
      ssize_t n = write(fd, text + off, len - off);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) off += static_cast<size_t>(n);
    }
    if (ok && write(fd, "\n", 1) != 1) ok = false;
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(tmp.c_str(), w.state_path.c_str()) != 0) ok = false;
    if (!ok) unlink(tmp.c_str());
  }
  cJSON_free(text);
  if (!ok) err = "cannot write state file " + w.state_path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace plcsim
