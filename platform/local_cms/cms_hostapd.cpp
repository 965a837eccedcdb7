// cms_hostapd.cpp - the Wi-Fi output: the model's Wi-Fi interfaces rendered
// into hostapd configurations and handed to a running hostapd.
#include "cms_hostapd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cms_session.h"
#include "config_platform.h"

namespace cmslocal {
namespace {

// --- the mapping table: the model's words to hostapd's ------------------------------------------

enum class WepUse : uint8_t { None, Optional, Required };

// WPA3 (SAE): none, SAE alone, or WPA2-PSK and SAE side by side (transition).
enum class Sae : uint8_t { None, Only, Transition };

struct ModeRow {
  const char *word;  // the model's authentication mode
  int wpa;           // hostapd's wpa= (1 WPA, 2 WPA2, 3 both); 0 none
  bool psk;          // needs the pre-shared key
  WepUse wep;        // WEP keys: not used, used when WEP is on, must be on
  int authAlgs;      // hostapd's auth_algs= (1 open system, 2 shared key)
  bool dot1x;        // 802.1X: needs a RADIUS server
  Sae sae;
  const char *keyMgmt;  // wpa_key_mgmt=
  int minMfp;           // the least ieee80211w= the mode works with
};
const ModeRow kModes[] = {
    {"open", 0, false, WepUse::Optional, 1, false, Sae::None, "", 0},
    {"shared", 0, false, WepUse::Required, 2, false, Sae::None, "", 0},
    {"psk", 1, true, WepUse::None, 1, false, Sae::None, "WPA-PSK", 0},
    {"psk2", 2, true, WepUse::None, 1, false, Sae::None, "WPA-PSK", 0},
    {"psk psk2", 3, true, WepUse::None, 1, false, Sae::None, "WPA-PSK", 0},
    {"sae", 2, false, WepUse::None, 1, false, Sae::Only, "SAE", 2},
    {"psk2 sae", 2, true, WepUse::None, 1, false, Sae::Transition, "WPA-PSK SAE", 1},
    {"radius", 0, false, WepUse::None, 1, true, Sae::None, "", 0},
    {"wpa", 1, false, WepUse::None, 1, true, Sae::None, "", 0},
    {"wpa2", 2, false, WepUse::None, 1, true, Sae::None, "", 0},
    {"wpa wpa2", 3, false, WepUse::None, 1, true, Sae::None, "", 0},
};

struct CipherRow {
  const char *word;     // the model's WPA setting
  const char *hostapd;  // wpa_pairwise= / rsn_pairwise=
};
const CipherRow kCiphers[] = {{"aes", "CCMP"}, {"tkip", "TKIP"}, {"tkip+aes", "TKIP CCMP"}};

// Keys the model decides: dropped from the base lines, whatever they say.
const char *const kOwnedKeys[] = {"ssid",
                                  "ssid2",
                                  "utf8_ssid",
                                  "ignore_broadcast_ssid",
                                  "auth_algs",
                                  "wpa",
                                  "wpa_key_mgmt",
                                  "wpa_pairwise",
                                  "rsn_pairwise",
                                  "wpa_passphrase",
                                  "wpa_psk",
                                  "wpa_psk_file",
                                  "wep_default_key",
                                  "wep_key0",
                                  "wep_key1",
                                  "wep_key2",
                                  "wep_key3",
                                  "ieee8021x",
                                  "sae_password",
                                  "ieee80211w",
                                  "wpa_psk_radius",
                                  "start_disabled"};

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool allHex(const std::string &s) {
  for (unsigned char c : s)
    if (!isHex(c)) return false;
  return true;
}
bool allPrintable(const std::string &s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string hexOf(const std::string &s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += kDigits[c >> 4];
    h += kDigits[c & 15];
  }
  return h;
}

// hostapd's forms: a quoted text when every byte is printable ASCII, else hex,
// so that every byte of an SSID survives.
std::string ssidValue(const std::string &ssid) {
  return allPrintable(ssid) ? "\"" + ssid + "\"" : hexOf(ssid);
}

// A WEP key of 5 or 13 characters (quoted) or 10 or 26 hex digits. hostapd
// takes other lengths too (6 characters); a radio does not.
bool wepValue(const std::string &key, std::string *out) {
  const size_t n = key.size();
  out->reserve(n + 3);  // built in place: no copy of the key left in freed memory
  if ((n == 5 || n == 13) && allPrintable(key)) {
    out->assign(1, '"');
    out->append(key);
    out->push_back('"');
    return true;
  }
  if ((n == 10 || n == 26) && allHex(key)) {
    *out = key;
    return true;
  }
  return false;
}

ApIntfConfig notServable(const std::string &reason) {
  ApIntfConfig c;
  c.reason = reason;
  return c;
}

void addLine(std::string &lines, const char *key, const std::string &value) {
  lines += key;
  lines += '=';
  lines += value;
  lines += '\n';
}

}  // namespace

ApIntfConfig renderApIntf(const std::optional<int32_t> &radioSetting, const WifiIntf &w) {
  const std::string &n = w.name;
  const ModeRow *mode = nullptr;
  for (const ModeRow &m : kModes)
    if (w.authMode == m.word) mode = &m;
  if (!mode) return notServable(n + ": authentication mode is not one hostapd is given");
  if (mode->dot1x)
    return notServable(n + ": mode '" + mode->word +
                       "' is 802.1X and needs a RADIUS server, which the sync does not carry");
  if (w.ssid.empty() || w.ssid.size() > 32) return notServable(n + ": SSID not 1 to 32 bytes");

  ApIntfConfig c;
  // Room for every line at once: the keys are appended in place, and no
  // reallocation leaves a copy of them in freed memory.
  c.lines.reserve(1024);
  addLine(c.lines, "ssid2", ssidValue(w.ssid));
  addLine(c.lines, "ignore_broadcast_ssid", w.hide != 0 ? "1" : "0");
  addLine(c.lines, "auth_algs", std::to_string(mode->authAlgs));
  addLine(c.lines, "wpa", std::to_string(mode->wpa));

  if (w.wep != "enabled" && w.wep != "disabled")
    return notServable(n + ": WEP setting is not enabled/disabled");
  // A WPA mode uses no WEP keys, whatever the WEP setting says.
  const bool wepOn = w.wep == "enabled" && mode->wep != WepUse::None;
  if (mode->wep == WepUse::Required && !wepOn)
    return notServable(n + ": mode 'shared' needs WEP, which is off");

  if (mode->wpa != 0 && !mode->dot1x) {
    const CipherRow *cipher = nullptr;
    for (const CipherRow &r : kCiphers)
      if (w.wpa == r.word) cipher = &r;
    if (!cipher) return notServable(n + ": WPA cipher is not aes, tkip or tkip+aes");
    if (mode->sae != Sae::None && w.wpa != "aes")
      return notServable(n + ": mode '" + mode->word + "' is WPA3, whose cipher is aes");
    addLine(c.lines, "wpa_key_mgmt", mode->keyMgmt);
    if (mode->wpa & 1) addLine(c.lines, "wpa_pairwise", cipher->hostapd);
    if (mode->wpa & 2) addLine(c.lines, "rsn_pairwise", cipher->hostapd);
  }
  if (mode->psk) {
    const size_t len = w.wpaPsk.size();
    if (len == 64 && allHex(w.wpaPsk)) {
      addLine(c.lines, "wpa_psk", w.wpaPsk);
    } else if (len >= 8 && len <= 63 && allPrintable(w.wpaPsk)) {
      addLine(c.lines, "wpa_passphrase", w.wpaPsk);
    } else {
      wipeText(c.lines);
      return notServable(n + ": mode '" + mode->word +
                         "' needs a pre-shared key of 8 to 63 characters or 64 hex digits");
    }
  }
  if (mode->sae != Sae::None) {
    // SAE takes a password, never a 64-digit hex key: the SAE password, else
    // the pre-shared key when it is a passphrase.
    const std::string &pw = !w.saePassword.empty() ? w.saePassword : w.wpaPsk;
    const bool hexKey = pw.size() == 64 && allHex(pw);
    if (pw.size() < 8 || pw.size() > 63 || !allPrintable(pw) || hexKey) {
      wipeText(c.lines);
      return notServable(n + ": mode '" + mode->word +
                         "' needs an SAE password (or pre-shared passphrase) of 8 to 63 "
                         "characters");
    }
    addLine(c.lines, "sae_password", pw);
  }
  // Management-frame protection: what the model asks, at least what the mode
  // needs (WPA3 alone requires it, the transition offers it); RSN modes only.
  if (mode->wpa & 2) {
    const int32_t mfp = w.mfp > mode->minMfp ? w.mfp : mode->minMfp;
    if (mfp < 0 || mfp > 2) {
      wipeText(c.lines);
      return notServable(n + ": management-frame protection is not 0, 1 or 2");
    }
    if (mfp > 0) addLine(c.lines, "ieee80211w", std::to_string(mfp));
  }

  if (wepOn) {
    // The key set in use, its index (1 to 4) naming the default key.
    const std::vector<std::string> &keys = w.keySet == 1 ? w.keys1 : w.keys0;
    const int32_t index = w.keySet == 1 ? w.keyIndex1 : w.keyIndex0;
    if (w.keySet != 0 && w.keySet != 1) return notServable(n + ": WEP on with no key set in use");
    if (index < 1 || index > 4) return notServable(n + ": WEP on with no key index in use");
    if (size_t(index) > keys.size() || keys[index - 1].empty())
      return notServable(n + ": WEP on and the key in use is empty");
    addLine(c.lines, "wep_default_key", std::to_string(index - 1));
    for (size_t i = 0; i < keys.size() && i < 4; ++i) {
      if (keys[i].empty()) continue;
      std::string v;
      if (!wepValue(keys[i], &v)) {
        wipeText(c.lines);
        return notServable(n + ": WEP key " + std::to_string(i + 1) +
                           " is not 5/13 characters or 10/26 hex digits");
      }
      std::string key = "wep_key" + std::to_string(i);
      addLine(c.lines, key.c_str(), v);
      wipeText(v);
    }
  }

  c.servable = true;
  if (!radioSetting) {
    c.reason = n + ": radio setting unreadable";
  } else if (*radioSetting == 0) {
    c.reason = n + ": radio off";
  } else if (w.enable == 0) {
    c.reason = n + ": interface disabled";
  } else {
    c.up = true;
  }
  return c;
}

namespace {

// "key=value" lines: the key of a line, or "" for a comment or blank line.
std::string keyOf(const std::string &line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string::npos || line[b] == '#') return "";
  size_t eq = line.find('=', b);
  return eq == std::string::npos ? line.substr(b) : line.substr(b, eq - b);
}

template <typename F>
void forEachLine(const std::string &text, F f) {
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    f(text.substr(at, nl - at));
    at = nl + 1;
  }
}

bool owned(const std::string &key) {
  for (const char *k : kOwnedKeys)
    if (key == k) return true;
  return false;
}

}  // namespace

bool parseApBase(const std::string &baseText, ApBase *out, std::string *err) {
  ApBase b;
  forEachLine(baseText, [&](const std::string &line) {
    const std::string key = keyOf(line);
    const size_t eq = line.find('=');
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (key == "interface") b.ifname = value;
    if (key == "ctrl_interface") {
      // "DIR=/run/hostapd GROUP=wlsyn" or a plain directory.
      if (value.compare(0, 4, "DIR=") == 0) {
        size_t end = value.find_first_of(" \t", 4);
        b.ctrlDir = value.substr(4, end == std::string::npos ? std::string::npos : end - 4);
      } else {
        b.ctrlDir = value;
      }
    }
  });
  if (b.ifname.empty() || b.ctrlDir.empty()) {
    *err = "base lines name no interface= or no ctrl_interface=";
    return false;
  }
  // The name goes into control requests ("ADD <name> config=..."): an
  // interface name, nothing that could add words to them.
  if (b.ifname.size() > 15 || b.ifname.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789._-") != std::string::npos) {
    *err = "interface= is not an interface name";
    return false;
  }
  *out = b;
  return true;
}

std::string composeApFile(const std::string &modelName, const std::string &baseText,
                          const ApIntfConfig &c) {
  std::string f;
  f.reserve(baseText.size() + c.lines.size() + c.reason.size() +
            256);  // no copy of the keys left behind
  f += "# " + modelName +
       ": written by the device platform from its data model; edits are replaced.\n";
  forEachLine(baseText, [&](const std::string &line) {
    if (!owned(keyOf(line))) f += line + "\n";
  });
  if (c.servable) {
    f += c.lines;
  } else {
    // A hostapd started on this file refuses it: no network rather than one
    // served other than meant.
    f += "# Not served: " + c.reason + "\nplatform_holds_interface_down=1\n";
  }
  return f;
}

namespace {

// --- talking to hostapd: its control interface, UNIX datagrams -----------------------------------

constexpr int kReplyTimeoutMs = 3000;
uint64_t g_changeRequests = 0;

struct CtrlClient {
  int fd = -1;
  std::string boundPath;
  ~CtrlClient() {
    if (fd >= 0) ::close(fd);
    if (!boundPath.empty()) unlink(boundPath.c_str());
  }
  // Bound to a path in the state directory, so that a hostapd in another
  // network namespace can still answer; an abstract name when it is too long.
  bool open(const std::string &dir) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::string p = dir + "/.hostapd-ctrl-" + std::to_string(getpid());
    if (p.size() < sizeof a.sun_path) {
      unlink(p.c_str());
      std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        boundPath = p;
        return true;
      }
    }
    return bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(sa_family_t)) == 0;
  }
  // One request and its reply ("" when none came).
  std::string request(const std::string &path, const std::string &cmd) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof a.sun_path) return "";
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // A late reply to an earlier request that timed out is not this one's.
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    if (sendto(fd, cmd.data(), cmd.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
      return "";
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kReplyTimeoutMs) <= 0) return "";
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return "";
    return std::string(buf, size_t(n));
  }
  bool ok(const std::string &path, const std::string &cmd) {
    std::string r = request(path, cmd);
    return r.compare(0, 2, "OK") == 0;
  }
};

// --- identities and records ---------------------------------------------------------------------

struct FileId {
  uint64_t dev = 0, ino = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileId &o) const {
    return dev == o.dev && ino == o.ino && ctimeNs == o.ctimeNs;
  }
  bool operator!=(const FileId &o) const { return !(*this == o); }
  bool none() const { return ino == 0; }
};

FileId idOf(const struct stat &st) {
  FileId f;
  f.dev = uint64_t(st.st_dev);
  f.ino = uint64_t(st.st_ino);
  f.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return f;
}

FileId statPath(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileId{};
  return idOf(st);
}

std::string idText(const FileId &f) {
  return std::to_string(f.dev) + ":" + std::to_string(f.ino) + ":" + std::to_string(f.ctimeNs);
}

// What the hostapd behind a global socket was last given for one interface,
// shared by every process of the device (a file beside the model).
struct Served {
  std::string global;  // idText of the global socket; "" none
  std::string added;   // idText of the configuration file it holds; "" none
  bool enabled = false;
  std::string reason;  // last reason logged for not serving
  bool operator==(const Served &o) const {
    return global == o.global && added == o.added && enabled == o.enabled && reason == o.reason;
  }
};

std::string servedText(const Served &s) {
  return "global " + (s.global.empty() ? "-" : s.global) + "\nadded " +
         (s.added.empty() ? "-" : s.added) + "\nenabled " + (s.enabled ? "1" : "0") + "\nreason " +
         s.reason + "\n";
}

Served parseServed(const std::string &text) {
  Served s;
  forEachLine(text, [&](const std::string &line) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) return;
    std::string k = line.substr(0, sp), v = line.substr(sp + 1);
    if (v == "-") v.clear();
    if (k == "global") s.global = v;
    if (k == "added") s.added = v;
    if (k == "enabled") s.enabled = v == "1";
    if (k == "reason") s.reason = v;
  });
  return s;
}

struct Settings {
  std::string global;
  std::vector<std::pair<std::string, std::string>> bases;  // model name, base file
};

bool parseSettings(const std::string &text, Settings *out, std::string *err) {
  Settings s;
  bool bad = false;
  forEachLine(text, [&](const std::string &line) {
    const std::string key = keyOf(line);
    if (key.empty()) return;
    size_t eq = line.find('=');
    std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    size_t b = key.find_first_not_of(" \t");
    std::string k = key.substr(b == std::string::npos ? 0 : b);
    if (k == "global") {
      s.global = value;
    } else if (k.size() > 5 && k.compare(k.size() - 5, 5, ".base") == 0) {
      s.bases.emplace_back(k.substr(0, k.size() - 5), value);
    } else {
      *err = std::string(kApSettingsFile) + ": unknown setting '" + k + "'";
      bad = true;
    }
  });
  if (bad) return false;
  if (s.global.empty() || s.global[0] != '/') {
    *err = std::string(kApSettingsFile) + ": global= names no absolute socket path";
    return false;
  }
  *out = s;
  return true;
}

// Per process: what this process last found, so that a lock release that
// changed nothing costs two stats.
struct ApCache {
  pid_t pid = 0;
  std::string dir;  // the state directory it belongs to
  bool checked = false;
  bool settingsAbsent = false;  // found absent at the last look
  FileId settingsId;
  FileId globalId;
};
ApCache g_cache;

bool readPath(const std::string &path, std::string *out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(kMaxModelBytes)) {
    ::close(fd);
    return false;
  }
  std::string data(size_t(st.st_size), '\0');
  size_t n = 0;
  while (n < data.size()) {
    ssize_t r = ::read(fd, &data[n], data.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += size_t(r);
  }
  ::close(fd);
  data.resize(n);
  out->swap(data);
  return true;
}

// The rendered file, replaced when its text differs: 0600, owned by its
// writer, who owns the state directory (the platform refuses one of another
// user): the service's user.
bool putConfigFile(Session &s, const char *name, const std::string &text, bool *changed) {
  std::string cur, err;
  *changed = false;
  int r = s.dir.readFile(name, &cur, &err);
  bool same = r == 0 && cur == text;
  wipeText(cur);
  if (same) return true;
  // Not synced: it is rendered again whenever it differs from the model.
  if (!s.dir.replaceFile(name, text, false, &err)) {
    platformError(__func__, __LINE__, err);
    return false;
  }
  *changed = true;
  return true;
}

// hostapd runs elsewhere: the file's path must not depend on our directory.
std::string absoluteDir(Session &s) {
  const std::string &p = s.dir.path();
  if (!p.empty() && p[0] == '/') return p;
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + p : p;
}

void logDown(Served &sv, const ApIntfConfig &c) {
  if (sv.reason == c.reason) return;
  sv.reason = c.reason;
  if (c.reason.empty()) return;
  if (c.servable)
    log_log(CMS_LOG_NOTICE, "hostapd", __LINE__, "%s: not serving", c.reason.c_str());
  else
    log_log(CMS_LOG_ERROR, "hostapd", __LINE__, "%s: interface kept down, nothing served",
            c.reason.c_str());
}

// One interface: the file, then what the hostapd behind `global` holds.
void syncIntf(Session &s, CtrlClient &ctl, const Settings &st, const std::string &name,
              const std::string &basePath, const FileId &globalId) {
  std::string base;
  ApBase ab;
  std::string err;
  if (!readPath(basePath, &base) || !parseApBase(base, &ab, &err)) {
    platformError(__func__, __LINE__,
                  name + ": hostapd base " + basePath + ": " + (err.empty() ? "unreadable" : err));
    return;
  }
  const WifiIntf *w = nullptr;
  for (const WifiIntf &cand : s.model.wifi)
    if (cand.name == name && !w) w = &cand;
  ApIntfConfig c = w ? renderApIntf(s.model.radioSetting, *w)
                     : notServable(name + ": no such Wi-Fi interface in the model");
  std::string text = composeApFile(name, base, c);
  wipeText(c.lines);
  const std::string file = "hostapd-" + name + ".conf";
  const std::string served = "hostapd-" + name + ".served";
  bool changed = false;
  bool written = putConfigFile(s, file.c_str(), text, &changed);
  wipeText(text);
  if (!written) return;

  std::string recText;
  Served sv;
  if (s.dir.readFile(served.c_str(), &recText, &err) == 0) sv = parseServed(recText);
  const Served before = sv;
  logDown(sv, c);

  if (globalId.none()) {
    sv.global.clear();  // no hostapd running: it will be given the file when one is
    sv.added.clear();
    sv.enabled = false;
  } else {
    const std::string g = idText(globalId);
    const std::string ifSock = ab.ctrlDir + "/" + ab.ifname;
    if (sv.global != g) {
      // A hostapd not seen before: whatever it holds of this interface (from
      // a file it was started with) goes, and it is given the current one.
      ctl.request(st.global, "REMOVE " + ab.ifname);
      sv.global = g;
      sv.added.clear();
      sv.enabled = false;
    }
    struct stat fst;
    const std::string fileId =
        s.dir.statFile(file.c_str(), &fst) == 0 ? idText(idOf(fst)) : std::string();
    if (!c.servable || sv.added != fileId) {
      if (!sv.added.empty()) {
        ctl.ok(st.global, "REMOVE " + ab.ifname);
        ++g_changeRequests;
      }
      sv.added.clear();
      sv.enabled = false;
    }
    if (c.servable && sv.added.empty()) {
      ++g_changeRequests;
      const std::string reply =
          ctl.request(st.global, "ADD " + ab.ifname + " config=" + absoluteDir(s) + "/" + file);
      if (reply.compare(0, 2, "OK") == 0) {
        sv.added = fileId;
        log_log(CMS_LOG_DEBUG, "hostapd", __LINE__, "%s: hostapd given %s (change requests %llu)",
                name.c_str(), file.c_str(), (unsigned long long)g_changeRequests);
      } else {
        platformError(__func__, __LINE__,
                      name +
                          (reply.empty() ? ": no answer from hostapd at " + st.global
                                         : ": hostapd refused " + file) +
                          ": interface kept down");
      }
    }
    if (!sv.added.empty() && c.up != sv.enabled) {
      ++g_changeRequests;
      if (ctl.ok(ifSock, c.up ? "ENABLE" : "DISABLE")) {
        sv.enabled = c.up;
      } else if (c.up) {
        platformError(__func__, __LINE__, name + ": hostapd did not enable " + ab.ifname);
      } else {
        // Not disabled: take it out altogether rather than leave it serving.
        ctl.ok(st.global, "REMOVE " + ab.ifname);
        sv.added.clear();
        sv.enabled = false;
      }
    }
  }
  if (!(sv == before) || changed) {
    if (!s.dir.replaceFile(served.c_str(), servedText(sv), false, &err))
      platformError(__func__, __LINE__, err);
  }
}

}  // namespace

void syncAccessPoints(Session &s, bool wroteBack) {
  if (g_cache.pid != s.pid || g_cache.dir != s.dir.path()) {
    g_cache = ApCache{};
    g_cache.pid = s.pid;
    g_cache.dir = s.dir.path();
  }
  // While the settings file is absent and the state directory's watch saw
  // no other file change, the output stays off without a look at the disk.
  if (g_cache.settingsAbsent && s.watch.up() && !s.watch.othersTouched) return;
  s.watch.othersTouched = false;
  struct stat sst;
  if (s.dir.statFile(kApSettingsFile, &sst) != 0) {
    g_cache.checked = false;
    g_cache.settingsId = FileId{};
    g_cache.settingsAbsent = true;
    return;  // no settings: the output is off
  }
  g_cache.settingsAbsent = false;
  const FileId settingsId = idOf(sst);
  std::string text, err;
  Settings st;
  // The settings are read only when they changed; the global socket is
  // looked at on every release: a hostapd restarted is given the settings.
  static Settings cached;
  if (!g_cache.checked || settingsId != g_cache.settingsId) {
    if (s.dir.readFile(kApSettingsFile, &text, &err) != 0 || !parseSettings(text, &st, &err)) {
      if (settingsId != g_cache.settingsId) platformError(__func__, __LINE__, err);
      g_cache.settingsId = settingsId;
      g_cache.checked = false;
      return;
    }
    cached = st;
  } else {
    st = cached;
  }
  const FileId globalId = statPath(st.global);
  if (g_cache.checked && !wroteBack && settingsId == g_cache.settingsId &&
      globalId == g_cache.globalId)
    return;
  CtrlClient ctl;
  if (!globalId.none() && !ctl.open(s.dir.path())) {
    platformError(__func__, __LINE__, "hostapd: no control socket of our own");
    return;
  }
  for (const auto &nb : st.bases) syncIntf(s, ctl, st, nb.first, nb.second, globalId);
  g_cache.checked = true;
  g_cache.settingsId = settingsId;
  g_cache.globalId = globalId;
}

uint64_t apChangeRequests() {
  return g_changeRequests;
}

}  // namespace cmslocal
