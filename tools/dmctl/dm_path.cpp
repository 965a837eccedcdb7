// dm_path.cpp - resolving dmctl paths to one field of the model.
#include "dm_path.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace dmctl {
namespace {

using cmslocal::kWifiFields;
using cmslocal::kWifiNewFields;
using cmslocal::Model;
using cmslocal::WifiField;
using cmslocal::WifiIntf;

// One resolved field: a text, an optional text or an integer.
struct Field {
  // On success resolve sets exactly one of these four pointers, and getPath and setPath branch on
  // which one it is. They point into the Model given to resolve, so a Field is only good while
  // that model lives.
  std::string *text = nullptr;
  std::optional<std::string> *optText = nullptr;
  int32_t *integer = nullptr;
  std::optional<int32_t> *optInteger = nullptr;
  bool secret = false;
  // Key for cmslocal::textLimit in setPath. It stays null for sync.mode and sync.key, whose form
  // is settled by check instead.
  const char *member = nullptr;  // document member name of a text field
  // Texts with a fixed form: checks a new value and gives its stored form.
  bool (*check)(const std::string &value, std::string *stored) = nullptr;
  const char *expected = nullptr;  // what check accepts, for the refusal
};

bool checkSyncMode(const std::string &v, std::string *stored) {
  if (!cmslocal::isSyncMode(v)) return false;
  *stored = v;
  return true;
}

// Empty parts are kept, so "a..b" gives three parts and an empty path gives one empty part.
// Callers rely on this when they read p[0] without a size test.
std::vector<std::string> split(const std::string &path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string> &p, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += (i == from ? "" : ".") + p[i];
  return s;
}

// Nine digits at most keep the number below 1000000000, so strtoul cannot overflow even where long
// has 32 bits. Leading zeros are accepted: "007" is 7. With size 0 every index is refused.
bool parseIndex(const std::string &s, size_t size, size_t *out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = size_t(std::strtoul(s.c_str(), nullptr, 10));
  return *out < size;
}

bool checkBand(const std::string &v, std::string *stored) {
  if (!cmslocal::isBand(v)) return false;
  *stored = v;
  return true;
}

bool wifiField(WifiIntf &w, const std::string &name, Field *f) {
  for (const WifiField *table : {&kWifiFields[0], &kWifiNewFields[0]}) {
    const size_t n = table == kWifiFields ? std::size(kWifiFields) : std::size(kWifiNewFields);
    for (size_t i = 0; i < n; ++i) {
      const WifiField &wf = table[i];
      if (wf.text != nullptr && name == wf.text->name) {
        f->text = &(w.*(wf.text->member));
        f->secret = wf.text->secret;
        f->member = wf.text->name;
        return true;
      }
      if (wf.integer != nullptr && name == wf.integer->name) {
        f->integer = &(w.*(wf.integer->member));
        return true;
      }
    }
  }
  return false;
}

// radio.<field> (the first radio) or radio.<n>.<field>, n from 0.
bool resolveRadio(Model &m, const std::vector<std::string> &p, const std::string &path, Field *f,
                  std::string *err) {
  const std::string &field = p.back();
  if ((p.size() != 2 && p.size() != 3) || (field != "setting" && field != "band")) {
    *err = path + ": unknown path";
    return false;
  }
  size_t n = 0;
  const size_t radios = m.radioSetting ? 1 + m.moreRadios.size() : 1;
  if (p.size() == 3 && !parseIndex(p[1], radios, &n)) {
    *err = path + ": no such radio (the model holds " + std::to_string(radios) + ")";
    return false;
  }
  if (field == "band") {
    f->text = n == 0 ? &m.radioBand : &m.moreRadios[n - 1].band;
    f->check = checkBand;
    f->expected = "expected 2.4, 5 or 6";
  } else if (n == 0) {
    f->optInteger = &m.radioSetting;
  } else {
    f->integer = &m.moreRadios[n - 1].setting;
  }
  return true;
}

bool resolveWifi(Model &m, const std::vector<std::string> &p, const std::string &path, Field *f,
                 std::string *err) {
  // wifi.<name>.keysN.<n> or wifi.<name>.<field>; <name> may hold dots.
  bool keyPath = p.size() >= 4 && (p[p.size() - 2] == "keys1" || p[p.size() - 2] == "keys0");
  // The name is whatever lies between "wifi" and the tail. "wifi.wl0.1.keys1.2" has five parts, so
  // nameEnd is 3 and the name is "wl0.1"; "wifi.wl0.1.wpaPsk" has four parts and also gives 3. A
  // path of three parts is never a key path, so "wifi.keys1.0" means field "0" of an interface
  // called "keys1".
  size_t nameEnd = keyPath ? p.size() - 2 : p.size() - 1;
  std::string name = join(p, 1, nameEnd);
  if (p.size() < 3 || name.empty()) {
    *err = path + ": expected wifi.<name>.<field>";
    return false;
  }
  WifiIntf *w = nullptr;
  for (WifiIntf &c : m.wifi)
    if (c.name == name) {
      w = &c;
      break;
    }
  if (!w) {
    *err = path + ": no Wi-Fi interface of that name";
    return false;
  }
  if (keyPath) {
    auto &keys = p[p.size() - 2] == "keys1" ? w->keys1 : w->keys0;
    size_t n = 0;
    if (!parseIndex(p.back(), keys.size(), &n)) {
      *err = path + ": no such key (the set holds " + std::to_string(keys.size()) + ")";
      return false;
    }
    f->text = &keys[n];
    f->secret = true;
    // A literal is used because member outlives p, which is destroyed when resolve returns.
    f->member = p[p.size() - 2] == "keys1" ? "keys1" : "keys0";
    return true;
  }
  if (!wifiField(*w, p.back(), f)) {
    *err = path + ": unknown field \"" + p.back() + "\"";
    return false;
  }
  return true;
}

bool resolve(Model &m, const std::string &path, Field *f, std::string *err) {
  std::vector<std::string> p = split(path);
  if (p[0] == "wifi") return resolveWifi(m, p, path, f, err);
  if (p[0] == "radio") return resolveRadio(m, p, path, f, err);
  if (p.size() == 2 && p[0] == "sync" && (p[1] == "enable" || p[1] == "mask")) {
    f->integer = p[1] == "enable" ? &m.syncEnable : &m.syncMask;
    return true;
  }
  if (p.size() == 2 && p[0] == "sync" && p[1] == "mode") {
    f->text = &m.syncMode;
    f->check = checkSyncMode;
    f->expected = "expected off, mixed or strict";
    return true;
  }
  if (p.size() == 2 && p[0] == "sync" && p[1] == "key") {
    f->text = &m.syncKey;
    f->secret = true;
    f->check = cmslocal::normaliseSyncKey;
    f->expected = "expected 64 hex digits, or nothing for no key";
    return true;
  }
  if (p.size() == 3 && p[0] == "plc" && p[2] == "macAddress") {
    size_t n = 0;
    if (!parseIndex(p[1], m.plc.size(), &n)) {
      *err = path + ": no such powerline interface (the model holds " +
             std::to_string(m.plc.size()) + ")";
      return false;
    }
    f->optText = &m.plc[n].macAddress;
    f->member = "macAddress";
    return true;
  }
  *err = path + ": unknown path";
  return false;
}

}  // namespace

// The longest valid text is "-2147483648" with 11 characters. The length test keeps strtoll in
// range, and the comparison below then refuses values such as 9999999999, which has only ten
// digits. A lone "-" is refused because no digit follows it.
bool parseInt32(const std::string &s, int32_t *out) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  if (i == s.size() || s.size() > 11) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v < -2147483648LL || v > 2147483647LL) return false;
  *out = int32_t(v);
  return true;
}

bool isSecretPath(const std::string &path) {
  if (path == "sync.key") return true;
  std::vector<std::string> p = split(path);
  if (p[0] != "wifi" || p.size() < 3) return false;
  if (p.back() == "wpaPsk" || p.back() == "saePassword") return true;
  return p.size() >= 4 && (p[p.size() - 2] == "keys1" || p[p.size() - 2] == "keys0");
}

bool getPath(const Model &m, const std::string &path, std::string *value, bool *secret,
             std::string *err) {
  Field f;
  // The cast only lets reading share resolve with setPath; nothing is written through f here.
  if (!resolve(const_cast<Model &>(m), path, &f, err)) return false;
  *secret = f.secret;
  // An absent optional text reads as an empty value, but an absent radio integer is an error.
  if (f.text) {
    *value = *f.text;
  } else if (f.optText) {
    *value = f.optText->value_or("");
  } else if (f.integer) {
    *value = std::to_string(*f.integer);
  } else if (f.optInteger && *f.optInteger) {
    *value = std::to_string(**f.optInteger);
  } else {
    *err = path + ": the radio object is absent";
    return false;
  }
  return true;
}

bool setPath(Model *m, const std::string &path, const std::string &value, std::string *err) {
  Field f;
  if (!resolve(*m, path, &f, err)) return false;
  if (f.integer || f.optInteger) {
    int32_t v = 0;
    if (!parseInt32(value, &v)) {
      *err = path + ": expected a 32-bit decimal integer";
      return false;
    }
    if (f.integer)
      *f.integer = v;
    else
      *f.optInteger = v;  // setting the radio makes it readable again
    return true;
  }
  // A checked field stores the form that check returns, not the text as typed, and it skips the
  // length limit below.
  if (f.check) {
    std::string stored;
    if (!f.check(value, &stored)) {
      *err = path + ": " + f.expected;
      return false;
    }
    *f.text = stored;
    return true;
  }
  size_t limit = f.member ? cmslocal::textLimit(f.member) : value.size();
  if (value.size() > limit) {
    *err = path + ": longer than " + std::to_string(limit) + " characters";
    return false;
  }
  if (f.text)
    *f.text = value;
  else
    *f.optText = value;
  return true;
}

}  // namespace dmctl
