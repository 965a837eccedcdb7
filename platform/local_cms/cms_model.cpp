// cms_model.cpp - model document: strict parse (every member known, typed and
// present) and rendering in a fixed member order.
#include "cms_model.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cmslocal {

// Turns a JSON document into a Model and back, with the checks a model has to pass in between. A
// parse runs through parseModel: cJSON builds a tree, a Checker walks it into a fresh Model, the
// tree is wiped, and the caller's object is assigned only on full success. Rendering goes through
// modelToJson, which shares the table of required Wi-Fi fields with the parser. Text lengths and
// cross-field rules are separate calls, so a model that parsed has not passed them yet. A masked
// export is read by exportedModelFromJson and then needs keepMaskedSecrets to put the stored
// secrets back.
const char *const kSecretMask = "********";

bool isSyncMode(const std::string &mode) {
  return mode == "off" || mode == "mixed" || mode == "strict";
}

// Takes either no key or exactly 64 hex digits and stores lower case, so that one key typed as
// "AB..." or "ab..." ends up as the same text. It works on a copy: *out keeps its value when the
// text is refused.
bool normaliseSyncKey(const std::string &text, std::string *out) {
  if (!text.empty() && text.size() != 64) return false;
  std::string k = text;
  for (char &c : k) {
    if (c >= 'A' && c <= 'F')
      c = char(c - 'A' + 'a');
    else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  *out = k;
  return true;
}

// What bootstrap writes as the flash file when there is none. That text is parsed again at once,
// so whatever is set here must also get through Checker, or a fresh state directory would not
// start.
Model defaultModel() {
  Model m;
  m.radioSetting = 1;
  WifiIntf w;
  w.name = "wl0";
  w.enable = 1;
  w.ssid = "wlsyn";
  w.authMode = "open";
  w.wep = "disabled";
  w.wpa = "aes";
  w.keySet = 1;
  w.keyIndex1 = 1;
  w.keyIndex0 = 1;
  w.keys1.assign(4, "");
  w.keys0.assign(4, "");
  m.wifi.push_back(w);
  m.plc.push_back(PlcIntf{std::string("02:00:00:00:00:01")});
  return m;
}

namespace {

// Each entry ties a JSON member name to the WifiIntf member it fills. The last value of a text
// field marks it as a secret, which wifiToJson consults when it masks the fields of kWifiFields.
const TextField kName{"name", &WifiIntf::name, false};
const IntField kEnable{"enable", &WifiIntf::enable};
const TextField kSsid{"ssid", &WifiIntf::ssid, false};
const IntField kHide{"hide", &WifiIntf::hide};
const TextField kAuthMode{"authMode", &WifiIntf::authMode, false};
const IntField kAuth{"auth", &WifiIntf::auth};
const TextField kWep{"wep", &WifiIntf::wep, false};
const TextField kWpaPsk{"wpaPsk", &WifiIntf::wpaPsk, true};
const TextField kWpa{"wpa", &WifiIntf::wpa, false};
const IntField kKeySet{"keySet", &WifiIntf::keySet};
const IntField kKeyIndex1{"keyIndex1", &WifiIntf::keyIndex1};
const IntField kKeyIndex0{"keyIndex0", &WifiIntf::keyIndex0};
const TextField kSaePassword{"saePassword", &WifiIntf::saePassword, true};
const IntField kMfp{"mfp", &WifiIntf::mfp};
const IntField kRadio{"radio", &WifiIntf::radio};

}  // namespace

// Required members, in the order they are rendered. Exactly one pointer of an entry is set: the
// loops test text and otherwise follow integer without a check. A new name must also go into the
// list in Checker::wifi, and a text one into textLimit, whose 0 for an unknown name would refuse
// all but the empty text.
const WifiField kWifiFields[12] = {
    {&kName, nullptr},     {nullptr, &kEnable}, {&kSsid, nullptr},      {nullptr, &kHide},
    {&kAuthMode, nullptr}, {nullptr, &kAuth},   {&kWep, nullptr},       {&kWpaPsk, nullptr},
    {&kWpa, nullptr},      {nullptr, &kKeySet}, {nullptr, &kKeyIndex1}, {nullptr, &kKeyIndex0},
};

// Members a document may lack. Only the parser loops over this table; wifiToJson and
// checkModelTexts name these fields themselves, so a new entry needs its own lines there.
const WifiField kWifiNewFields[3] = {
    {&kSaePassword, nullptr},
    {nullptr, &kMfp},
    {nullptr, &kRadio},
};

bool isBand(const std::string &band) {
  return band == "2.4" || band == "5" || band == "6";
}

// The rules that span several fields, which parsing does not apply. The first one broken ends the
// check and is the one reported.
bool checkModelRadios(const Model &m, std::string *err) {
  auto fail = [err](const std::string &what) {
    if (err) *err = what;
    return false;
  };
  // Only the first radio may be without a band. The parser also lets a later radio omit it, so the
  // loop below is what refuses that.
  if (!m.radioBand.empty() && !isBand(m.radioBand))
    return fail("radio[0].band: expected 2.4, 5 or 6");
  for (size_t r = 0; r < m.moreRadios.size(); ++r)
    if (!isBand(m.moreRadios[r].band))
      return fail("radio[" + std::to_string(r + 1) + "].band: expected 2.4, 5 or 6");
  // Interfaces count radios from 1, and the first radio lies outside moreRadios: with two entries
  // there, w.radio may be 1 to 3.
  const int32_t radios = int32_t(1 + m.moreRadios.size());
  for (size_t i = 0; i < m.wifi.size(); ++i) {
    const WifiIntf &w = m.wifi[i];
    const std::string at = "wifi[" + std::to_string(i) + "].";
    if (w.radio < 1 || w.radio > radios)
      return fail(at + "radio: the model has radios 1 to " + std::to_string(radios));
    if (w.mfp < 0 || w.mfp > 2) return fail(at + "mfp: expected 0, 1 or 2");
    if (w.authMode == "sae") {
      // Either secret satisfies pure SAE. Management frame protection has to be required here, as
      // WPA3 without a WPA2 fallback demands it.
      if (w.saePassword.empty() && w.wpaPsk.empty())
        return fail(at + "authMode: sae needs a saePassword or a wpaPsk");
      if (w.mfp != 2) return fail(at + "mfp: sae needs 2 (required)");
    } else if (w.authMode == "psk2 sae") {
      if (w.wpaPsk.empty()) return fail(at + "authMode: psk2 sae needs a wpaPsk");
      // The mixed mode also admits WPA2 clients, which may lack management frame protection, so
      // optional is enough. The range check above leaves only 0 to be refused.
      if (w.mfp == 0) return fail(at + "mfp: psk2 sae needs 1 (optional) or 2");
    }
    if ((w.authMode == "sae" || w.authMode == "psk2 sae") && w.wpa != "aes")
      return fail(at + "wpa: " + w.authMode + " is WPA3, whose cipher is aes");
  }
  return true;
}

namespace {

// A member name from the input, safe to show: printable ASCII, bounded.
std::string shownName(const char *s) {
  std::string out;
  for (const char *p = s ? s : ""; *p && out.size() < 32; ++p)
    out += (*p >= 0x20 && *p < 0x7f) ? *p : '?';
  return out;
}

// Walks the cJSON tree into a Model. A method that refuses has already set the message through
// fail, so its callers only hand the false upwards and the innermost reason survives. The target
// may be half filled by then, which is why parseModel gives it a Model of its own. maskedKey
// changes one thing: sync.key may then be the mask.
class Checker {
 public:
  Checker(std::string *err, bool maskedKey) : err_(err), maskedKey_(maskedKey) {}

  // Returns false in every case, so that a check can end with "return fail(...)". An empty place,
  // as for the document root, gets no prefix.
  bool fail(const std::string &where, const std::string &what) {
    if (err_) *err_ = (where.empty() ? std::string() : where + ": ") + what;
    return false;
  }

  // Every member of obj must be in `known`, and appear once.
  bool onlyKnown(const cJSON *obj, const std::string &where,
                 std::initializer_list<const char *> known) {
    for (const cJSON *c = obj->child; c; c = c->next) {
      bool ok = false;
      for (const char *k : known) ok = ok || std::strcmp(k, c->string) == 0;
      if (!ok) return fail(where, "unknown member \"" + shownName(c->string) + "\"");
      // cJSON keeps both members of the same name and a lookup returns the first, so without this
      // a second value would be dropped silently. Comparing with the later siblings only is enough
      // to see each pair once.
      for (const cJSON *d = c->next; d; d = d->next)
        if (std::strcmp(c->string, d->string) == 0)
          return fail(where, "duplicate member \"" + shownName(c->string) + "\"");
    }
    return true;
  }

  // Sets the message itself when the member is absent: callers test for null and return false
  // without calling fail again.
  const cJSON *member(const cJSON *obj, const std::string &where, const char *name) {
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(obj, name);
    if (!m) fail(where, std::string("missing member \"") + name + "\"");
    return m;
  }

  bool integer(const cJSON *v, const std::string &where, int32_t *out) {
    if (!cJSON_IsNumber(v)) return fail(where, "expected an integer");
    // In range first (NaN fails it too), so that the conversion is defined; a fraction does not
    // survive it. No floor(): that alone would make the library need libm.
    double d = v->valuedouble;
    // 1.5 converts to 1, which no longer equals it, and is refused; 2147483648 already fails the
    // range; 1e3 passes as 1000. The double is read because cJSON's own integer value is clamped
    // to the int range and would hide an overflow.
    if (!(d >= -2147483648.0 && d <= 2147483647.0) || double(int32_t(d)) != d)
      return fail(where, "expected a 32-bit integer");
    *out = int32_t(d);
    return true;
  }

  bool text(const cJSON *v, const std::string &where, std::string *out) {
    if (!cJSON_IsString(v)) return fail(where, "expected a string");
    *out = v->valuestring;
    return true;
  }

  bool texts(const cJSON *v, const std::string &where, std::vector<std::string> *out) {
    if (!cJSON_IsArray(v)) return fail(where, "expected an array of strings");
    // clear() destroys the strings without overwriting them, so old keys are wiped first.
    for (std::string &k : *out) wipeText(k);
    out->clear();
    // Each key read straight into its place, in a vector sized once: a vector
    // that grows moves short keys (kept inside the strings) and frees the old
    // block with them, and a temporary would leave one behind as well.
    out->reserve(size_t(cJSON_GetArraySize(v)));
    int i = 0;
    // No number of keys is demanded: an empty array gives an empty list. The index goes into the
    // place, so a bad third key is reported as wifi[0].keys1[2].
    for (const cJSON *c = v->child; c; c = c->next, ++i) {
      out->emplace_back();
      if (!text(c, where + "[" + std::to_string(i) + "]", &out->back())) return false;
    }
    return true;
  }

  bool wifi(const cJSON *v, const std::string &where, WifiIntf *w) {
    if (!cJSON_IsObject(v)) return fail(where, "expected an object");
    // Has to name every entry of both field tables and the two key arrays. A field added to a
    // table but not here is refused as unknown before its loop is reached.
    if (!onlyKnown(
            v, where,
            {"name", "enable", "ssid", "hide", "authMode", "auth", "wep", "wpaPsk", "wpa", "keySet",
             "keyIndex1", "keyIndex0", "keys1", "keys0", "saePassword", "mfp", "radio"}))
      return false;
    for (const WifiField &f : kWifiNewFields) {
      const char *name = f.text ? f.text->name : f.integer->name;
      const cJSON *m = cJSON_GetObjectItemCaseSensitive(v, name);
      if (!m) continue;  // a document from before the field: its default
      std::string at = where + "." + name;
      bool ok = f.text ? text(m, at, &(w->*(f.text->member)))
                       : integer(m, at, &(w->*(f.integer->member)));
      if (!ok) return false;
    }
    // Unlike the loop above, a missing member ends the parse here.
    for (const WifiField &f : kWifiFields) {
      const char *name = f.text ? f.text->name : f.integer->name;
      const cJSON *m = member(v, where, name);
      if (!m) return false;
      std::string at = where + "." + name;
      bool ok = f.text ? text(m, at, &(w->*(f.text->member)))
                       : integer(m, at, &(w->*(f.integer->member)));
      if (!ok) return false;
    }
    const cJSON *k1 = member(v, where, "keys1");
    if (!k1 || !texts(k1, where + ".keys1", &w->keys1)) return false;
    const cJSON *k0 = member(v, where, "keys0");
    return k0 && texts(k0, where + ".keys0", &w->keys0);
  }

  bool plc(const cJSON *v, const std::string &where, PlcIntf *p) {
    if (!cJSON_IsObject(v)) return fail(where, "expected an object");
    if (!onlyKnown(v, where, {"macAddress"})) return false;
    const cJSON *m = cJSON_GetObjectItemCaseSensitive(v, "macAddress");
    if (!m) return true;  // an absent MAC text is allowed
    // Read into a local first, so that macAddress becomes present only when the value is a string.
    // Absent and empty stay different: modelToJson writes no member for the one and "" for the
    // other.
    std::string s;
    if (!text(m, where + ".macAddress", &s)) return false;
    p->macAddress = s;
    return true;
  }

  // Serves both interface lists. The name selects the element type as well as the place in
  // messages, and anything but "wifi" is taken as plc.
  bool list(const cJSON *v, const char *where, Model *m) {
    if (!cJSON_IsArray(v)) return fail(where, "expected an array");
    // Sized once, for the same reason as the key lists: interfaces hold keys.
    if (std::strcmp(where, "wifi") == 0) m->wifi.reserve(size_t(cJSON_GetArraySize(v)));
    int i = 0;
    for (const cJSON *c = v->child; c; c = c->next, ++i) {
      std::string at = std::string(where) + "[" + std::to_string(i) + "]";
      if (std::strcmp(where, "wifi") == 0) {
        // Appended before it is parsed, so that the keys are read straight into their final place.
        // A refusal leaves the unfinished entry behind in a model that parseModel then drops.
        m->wifi.emplace_back();
        if (!wifi(c, at, &m->wifi.back())) return false;
      } else {
        m->plc.emplace_back();
        if (!plc(c, at, &m->plc.back())) return false;
      }
    }
    return true;
  }

  // wifi, plc and sync are required, radio is not. Within sync, enable and mask must be present
  // but may be any 32-bit integer.
  bool model(const cJSON *root, Model *m) {
    if (!cJSON_IsObject(root)) return fail("", "the document is not a JSON object");
    if (!onlyKnown(root, "", {"radio", "wifi", "plc", "sync"})) return false;
    if (const cJSON *r = cJSON_GetObjectItemCaseSensitive(root, "radio")) {
      if (!radios(r, m)) return false;
    }
    const cJSON *w = member(root, "", "wifi");
    if (!w || !list(w, "wifi", m)) return false;
    const cJSON *p = member(root, "", "plc");
    if (!p || !list(p, "plc", m)) return false;
    const cJSON *s = member(root, "", "sync");
    if (!s) return false;
    if (!cJSON_IsObject(s)) return fail("sync", "expected an object");
    if (!onlyKnown(s, "sync", {"enable", "mask", "mode", "key"})) return false;
    const cJSON *e = member(s, "sync", "enable");
    if (!e || !integer(e, "sync.enable", &m->syncEnable)) return false;
    const cJSON *k = member(s, "sync", "mask");
    if (!k || !integer(k, "sync.mask", &m->syncMask)) return false;
    return secured(s, m);
  }

  // One radio as an object (as documents from before bands have it), or
  // every radio in an array of such objects, the first radio first.
  bool radios(const cJSON *r, Model *m) {
    // Whatever is not an array goes to radio(), which refuses all but an object. An array of one
    // radio fills the same fields as the object, and is rendered as the object afterwards.
    if (!cJSON_IsArray(r)) {
      Radio first;
      if (!radio(r, "radio", &first)) return false;
      m->radioSetting = first.setting;
      m->radioBand = first.band;
      return true;
    }
    if (cJSON_GetArraySize(r) < 1) return fail("radio", "expected at least one radio");
    int i = 0;
    for (const cJSON *c = r->child; c; c = c->next, ++i) {
      Radio one;
      if (!radio(c, "radio[" + std::to_string(i) + "]", &one)) return false;
      // The first radio has its own fields, so radio n from 2 upwards is moreRadios[n - 2]: radio
      // 3 is moreRadios[1].
      if (i == 0) {
        m->radioSetting = one.setting;
        m->radioBand = one.band;
      } else {
        m->moreRadios.push_back(one);
      }
    }
    return true;
  }

  bool radio(const cJSON *r, const std::string &where, Radio *out) {
    if (!cJSON_IsObject(r)) return fail(where, "expected an object");
    if (!onlyKnown(r, where, {"setting", "band"})) return false;
    const cJSON *s = member(r, where, "setting");
    if (!s || !integer(s, where + ".setting", &out->setting)) return false;
    out->band.clear();
    if (const cJSON *b = cJSON_GetObjectItemCaseSensitive(r, "band")) {
      if (!text(b, where + ".band", &out->band)) return false;
      // An absent band is accepted and stays empty, while a band given as "" is refused.
      if (!isBand(out->band)) return fail(where + ".band", "expected 2.4, 5 or 6");
    }
    return true;
  }

  // "mode" and "key" may be absent (documents from before secured sync):
  // then "off" and no key.
  bool secured(const cJSON *s, Model *m) {
    // Set before the lookups, so that an absent member leaves the default and not what m held.
    m->syncMode = "off";
    m->syncKey.clear();
    if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(s, "mode")) {
      std::string mode;
      if (!text(v, "sync.mode", &mode)) return false;
      if (!isSyncMode(mode)) return fail("sync.mode", "expected off, mixed or strict");
      m->syncMode = mode;
    }
    if (const cJSON *v = cJSON_GetObjectItemCaseSensitive(s, "key")) {
      std::string key;
      if (!text(v, "sync.key", &key)) return false;
      // The mask is not hex, so normaliseSyncKey would refuse it. It gets through only for an
      // exported document, where keepMaskedSecrets is to replace it.
      if (maskedKey_ && key == kSecretMask)
        m->syncKey = key;  // for keepMaskedSecrets
      else if (!normaliseSyncKey(key, &m->syncKey))
        return fail("sync.key", "expected 64 hex digits or the empty text");
    }
    return true;
  }

 private:
  std::string *err_;
  bool maskedKey_;
};

// Empty entries stay empty even when masking, so a masked list still shows which places hold a
// key, and each key keeps its index for keepKeys.
cJSON *textArray(const std::vector<std::string> &v, bool mask) {
  cJSON *a = cJSON_CreateArray();
  for (const std::string &s : v)
    cJSON_AddItemToArray(a, cJSON_CreateString(mask && !s.empty() ? kSecretMask : s.c_str()));
  return a;
}

cJSON *wifiToJson(const WifiIntf &w, bool mask) {
  cJSON *o = cJSON_CreateObject();
  for (const WifiField &f : kWifiFields) {
    if (f.text) {
      const std::string &s = w.*(f.text->member);
      // An unset secret is shown as empty, not masked: on import the mask means "keep the stored
      // one", and keepOne refuses it where nothing is stored.
      bool hide = mask && f.text->secret && !s.empty();
      cJSON_AddItemToObject(o, f.text->name, cJSON_CreateString(hide ? kSecretMask : s.c_str()));
    } else {
      cJSON_AddItemToObject(o, f.integer->name, cJSON_CreateNumber(w.*(f.integer->member)));
    }
  }
  cJSON_AddItemToObject(o, "keys1", textArray(w.keys1, mask));
  cJSON_AddItemToObject(o, "keys0", textArray(w.keys0, mask));
  // These three are written only when they differ from their defaults. The parser leaves an absent
  // field alone, so this relies on a new WifiIntf starting with an empty saePassword, mfp 0 and
  // radio 1; changing a default there changes what existing files mean.
  if (!w.saePassword.empty())
    cJSON_AddItemToObject(o, "saePassword",
                          cJSON_CreateString(mask ? kSecretMask : w.saePassword.c_str()));
  if (w.mfp != 0) cJSON_AddItemToObject(o, "mfp", cJSON_CreateNumber(w.mfp));
  if (w.radio != 1) cJSON_AddItemToObject(o, "radio", cJSON_CreateNumber(w.radio));
  return o;
}

cJSON *radioToJson(int32_t setting, const std::string &band) {
  cJSON *r = cJSON_CreateObject();
  cJSON_AddItemToObject(r, "setting", cJSON_CreateNumber(setting));
  // An empty band has to be left out, as the parser would refuse it when the file is read back.
  if (!band.empty()) cJSON_AddItemToObject(r, "band", cJSON_CreateString(band.c_str()));
  return r;
}

}  // namespace

size_t textLimit(const char *field) {
  static const struct {
    const char *name;
    size_t limit;
  } kLimits[] = {
      {"name", 15},  // an interface name (IFNAMSIZ less the NUL)
      {"ssid", 63},  // the record's slots, each less its NUL
      {"authMode", 15},    {"wep", 15},   {"wpaPsk", 71},     {"wpa", 15},
      {"keys1", 31},       {"keys0", 31}, {"macAddress", 17},  // "XX:XX:XX:XX:XX:XX"
      {"saePassword", 71},                                     // as the pre-shared key's slot
  };
  for (const auto &l : kLimits)
    if (field && std::strcmp(field, l.name) == 0) return l.limit;
  return 0;
}

namespace {

// The limit counts bytes, so a UTF-8 letter can use up several. An ssid of 63 bytes passes and one
// of 64 is refused. The message gives the place and the limit, not the text, which may be a
// secret.
bool withinLimit(const std::string &s, const char *field, const std::string &where,
                 std::string *err) {
  size_t limit = textLimit(field);
  if (s.size() <= limit) return true;
  if (err) *err = where + ": longer than " + std::to_string(limit) + " characters";
  return false;
}

}  // namespace

bool checkModelTexts(const Model &m, std::string *err) {
  for (size_t i = 0; i < m.wifi.size(); ++i) {
    const WifiIntf &w = m.wifi[i];
    std::string at = "wifi[" + std::to_string(i) + "].";
    for (const WifiField &f : kWifiFields)
      if (f.text && !withinLimit(w.*(f.text->member), f.text->name, at + f.text->name, err))
        return false;
    // Checked by name because saePassword is not in kWifiFields.
    if (!withinLimit(w.saePassword, "saePassword", at + "saePassword", err)) return false;
    for (const char *set : {"keys1", "keys0"}) {
      const auto &keys = std::strcmp(set, "keys1") == 0 ? w.keys1 : w.keys0;
      for (size_t k = 0; k < keys.size(); ++k)
        if (!withinLimit(keys[k], set, at + set + "[" + std::to_string(k) + "]", err)) return false;
    }
  }
  // Only the length of a MAC text is checked, not its form; an absent one passes.
  for (size_t j = 0; j < m.plc.size(); ++j)
    if (m.plc[j].macAddress && !withinLimit(*m.plc[j].macAddress, "macAddress",
                                            "plc[" + std::to_string(j) + "].macAddress", err))
      return false;
  return true;
}

// Renders with the secrets in clear and compares the size, final newline included, with the limit.
// *out is assigned only when the text fits, so a caller that gets false still has its old text.
bool renderModelFile(const Model &m, std::string *out, std::string *err) {
  std::string text = modelToJson(m, false);
  if (text.size() > kMaxModelBytes) {
    if (err)
      *err = "the model would take " + std::to_string(text.size()) + " bytes, more than the " +
             std::to_string(kMaxModelBytes) + " a model file may hold";
    return false;
  }
  *out = std::move(text);
  return true;
}

// explicit_bzero, because the compiler may drop a plain memset on a string that is not read again.
// The length stays: a wiped key of 64 digits is then 64 NUL bytes, not an empty text.
void wipeText(std::string &s) {
  if (!s.empty()) explicit_bzero(&s[0], s.size());
}

// Leaves a model whose secrets are zero bytes of the old length, so it must be replaced before
// further use, as replaceWorkingModel, closeState and refresh do right after the call.
void wipeModelSecrets(Model &m) {
  for (WifiIntf &w : m.wifi) {
    wipeText(w.wpaPsk);
    wipeText(w.saePassword);
    for (std::string &k : w.keys1) wipeText(k);
    for (std::string &k : w.keys0) wipeText(k);
  }
  wipeText(m.syncKey);
}

namespace {

// Clears the strings of a JSON tree (it may hold the keys) before release.
void wipeTree(cJSON *item) {
  // Goes down by recursion and along siblings by the loop. All string values are cleared, secret
  // or not, so no list of secret names has to be kept here.
  if (!item) return;
  if (item->valuestring) explicit_bzero(item->valuestring, std::strlen(item->valuestring));
  for (cJSON *c = item->child; c; c = c->next) wipeTree(c);
}

// Takes the place of cJSON_Delete for any tree made from or for a model, since cJSON frees its
// strings without clearing them.
void deleteWiped(cJSON *root) {
  wipeTree(root);
  cJSON_Delete(root);
}

}  // namespace

namespace {

bool parseModel(const char *text, Model *out, std::string *err, bool maskedKey) {
  const char *end = nullptr;
  // The last argument makes cJSON refuse anything but white space after the document, so a file
  // with a second document or leftover text does not load. On failure end points at the place of
  // the error; a null text is parsed as empty and reported at byte 0.
  cJSON *root = cJSON_ParseWithOpts(text ? text : "", &end, 1);
  if (!root) {
    // The place only: the text around it may hold a secret.
    size_t at = end && text ? size_t(end - text) : 0;
    if (err) *err = "invalid JSON at byte " + std::to_string(at);
    return false;
  }
  Model m;
  m.syncEnable = 0;
  m.syncMask = 0;
  bool ok = Checker(err, maskedKey).model(root, &m);
  // The Checker has copied what it needs, so the tree goes on success and on refusal alike, before
  // the result is looked at.
  deleteWiped(root);
  if (ok) *out = std::move(m);
  return ok;
}

// Where an imported secret sits, for a refusal: the document place and the
// interface's name (printable, bounded: it is not checked yet).
std::string secretPlace(size_t intf, const WifiIntf &w, const std::string &field) {
  return "wifi[" + std::to_string(intf) + "]." + field + " (interface \"" +
         shownName(w.name.c_str()) + "\")";
}

// Settles one imported secret. Any text other than the mask is kept as it came, so an empty one
// removes the stored secret. The mask is replaced by the stored secret, or refused when there is
// none, since the asterisks themselves would otherwise become the password.
bool keepOne(std::string *secret, const std::string *stored, const std::string &place,
             std::string *err) {
  if (*secret != kSecretMask) return true;
  if (!stored || stored->empty()) {
    if (err) *err = place + ": masked, and the device holds no secret there to keep";
    return false;
  }
  *secret = *stored;
  return true;
}

bool keepKeys(size_t intf, WifiIntf *w, const char *set, const WifiIntf *was, std::string *err) {
  const bool one = std::strcmp(set, "keys1") == 0;
  std::vector<std::string> &keys = one ? w->keys1 : w->keys0;
  const std::vector<std::string> *stored = was ? (one ? &was->keys1 : &was->keys0) : nullptr;
  for (size_t k = 0; k < keys.size(); ++k) {
    // Keys are matched by position. With four stored and five imported, the fifth has no
    // counterpart: it passes with a value of its own and is refused when masked.
    const std::string *at = stored && k < stored->size() ? &(*stored)[k] : nullptr;
    std::string field = std::string(set) + "[" + std::to_string(k) + "]";
    if (!keepOne(&keys[k], at, secretPlace(intf, *w, field), err)) return false;
  }
  return true;
}

}  // namespace

bool modelFromJson(const char *text, Model *out, std::string *err) {
  return parseModel(text, out, err, false);
}

// The result may still hold masks as if they were secrets. It has to go through keepMaskedSecrets
// before it is used as a model.
bool exportedModelFromJson(const char *text, Model *out, std::string *err) {
  return parseModel(text, out, err, true);
}

// Fills *m in place and stops at the first refusal, when earlier interfaces may already hold real
// secrets; after false the model is to be dropped. An interface whose name the device does not
// have finds no match, so its masked secrets are refused.
bool keepMaskedSecrets(Model *m, const Model &stored, std::string *err) {
  for (size_t i = 0; i < m->wifi.size(); ++i) {
    WifiIntf &w = m->wifi[i];
    // The n-th interface of a name is matched with the device's n-th of it.
    size_t nth = 0;
    for (size_t j = 0; j < i; ++j) nth += m->wifi[j].name == w.name;
    const WifiIntf *was = nullptr;
    // For the second imported "wl0" nth is 1: the first stored "wl0" counts it down to 0 and the
    // second is taken. The name is tested first, so that other interfaces do not count down.
    for (const WifiIntf &s : stored.wifi)
      if (s.name == w.name && nth-- == 0) {
        was = &s;
        break;
      }
    if (!keepOne(&w.wpaPsk, was ? &was->wpaPsk : nullptr, secretPlace(i, w, "wpaPsk"), err) ||
        !keepOne(&w.saePassword, was ? &was->saePassword : nullptr,
                 secretPlace(i, w, "saePassword"), err) ||
        !keepKeys(i, &w, "keys1", was, err) || !keepKeys(i, &w, "keys0", was, err))
      return false;
  }
  return keepOne(&m->syncKey, &stored.syncKey, "sync.key", err);
}

std::string modelToJson(const Model &m, bool maskSecrets) {
  cJSON *root = cJSON_CreateObject();
  // One radio renders as the object it always was; more as an array.
  if (m.radioSetting && m.moreRadios.empty()) {
    // The band goes in only when set, so a single radio without one renders as an object with just
    // its setting.
    cJSON_AddItemToObject(root, "radio", radioToJson(*m.radioSetting, m.radioBand));
  } else if (m.radioSetting) {
    cJSON *r = cJSON_CreateArray();
    cJSON_AddItemToArray(r, radioToJson(*m.radioSetting, m.radioBand));
    for (const Radio &x : m.moreRadios) cJSON_AddItemToArray(r, radioToJson(x.setting, x.band));
    cJSON_AddItemToObject(root, "radio", r);
  }
  cJSON *wifi = cJSON_CreateArray();
  for (const WifiIntf &w : m.wifi) cJSON_AddItemToArray(wifi, wifiToJson(w, maskSecrets));
  cJSON_AddItemToObject(root, "wifi", wifi);
  cJSON *plc = cJSON_CreateArray();
  for (const PlcIntf &p : m.plc) {
    cJSON *o = cJSON_CreateObject();
    if (p.macAddress)
      cJSON_AddItemToObject(o, "macAddress", cJSON_CreateString(p.macAddress->c_str()));
    cJSON_AddItemToArray(plc, o);
  }
  cJSON_AddItemToObject(root, "plc", plc);
  cJSON *sync = cJSON_CreateObject();
  cJSON_AddItemToObject(sync, "enable", cJSON_CreateNumber(m.syncEnable));
  cJSON_AddItemToObject(sync, "mask", cJSON_CreateNumber(m.syncMask));
  // Secured sync members only once set, so that a device without them
  // renders the document it always did.
  if (m.syncMode != "off")
    cJSON_AddItemToObject(sync, "mode", cJSON_CreateString(m.syncMode.c_str()));
  if (!m.syncKey.empty())
    cJSON_AddItemToObject(sync, "key",
                          cJSON_CreateString(maskSecrets ? kSecretMask : m.syncKey.c_str()));
  cJSON_AddItemToObject(root, "sync", sync);
  // Rendered into a buffer of ours, larger each time it is too small, each
  // one cleared before release: cJSON_Print would grow its own buffer and
  // leave the partial renderings (with the keys) in freed memory. The first
  // is one page: a device's document is about 1 KiB, and every page of the
  // buffer is written (cleared), so its size is what a save leaves dirty in
  // the heap of a long-running caller.
  std::string out;
  for (size_t cap = 4096;; cap *= 2) {
    char *buf = static_cast<char *>(std::calloc(1, cap));
    if (!buf) break;
    // Prints with indentation, and returns false when buf is too small: a document of 5000 bytes
    // fails at 4096 and is printed again from the start at 8192.
    const bool done = cJSON_PrintPreallocated(root, buf, int(cap), 1);
    if (done) {
      const size_t len = std::strlen(buf);
      out.reserve(len + 1);  // one buffer: no copy left behind by a reallocation
      out.append(buf, len);
      out += '\n';
    }
    explicit_bzero(buf, cap);
    std::free(buf);
    if (done || cap > (size_t(1) << 30)) break;
  }
  // The tree holds its own copies of the secrets, in clear unless masked, so it is wiped like a
  // parsed one.
  deleteWiped(root);
  if (out.empty()) out = "\n";
  return out;
}

}  // namespace cmslocal
