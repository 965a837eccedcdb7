// The client's value check against Debian's hostapd (driver=none): over the
// boundary values of every slot and every mode and cipher word, what the
// check accepts hostapd serves, and what it refuses hostapd refuses too,
// except where hostapd is looser than a radio (each such row says why).
//
// hostapd is given each record through the test's own plain mapping, not the
// platform's; the platform's renderer must agree with the check as well.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cms_hostapd.h"
#include "real_hostapd.h"
#include "test_dir.h"
#include "wifi_config_record.h"

namespace {

enum class Expect {
  Agree,   // check and hostapd give the same verdict
  Looser,  // the check refuses what hostapd takes; `why` says why the check is right
  Dot1x,  // stored (a RADIUS server would serve it), but hostapd cannot: the platform keeps it down
};

struct Row {
  const char *slot;
  std::string value;
  Expect expect;
  const char *why;
  const char *mode = nullptr;   // a mode to go with it; nullptr: the base record's
  bool platformServes = false;  // Looser: the platform still gives hostapd the model's value
};

char *slotOf(WifiConfigRecord &r, const char *key) {
  for (const WifiSlot &s : kWifiSlots)
    if (std::strcmp(s.key, key) == 0) return reinterpret_cast<char *>(&r) + s.offset;
  return nullptr;
}
size_t sizeOf(const char *key) {
  for (const WifiSlot &s : kWifiSlots)
    if (std::strcmp(s.key, key) == 0) return s.size;
  return 0;
}
// A slot's text, cut to fit as the client cuts it.
void put(WifiConfigRecord &r, const char *key, const std::string &v) {
  char *slot = slotOf(r, key);
  ASSERT_NE(slot, nullptr) << key;
  std::memset(slot, 0, sizeOf(key));
  std::memcpy(slot, v.data(), std::min(v.size(), sizeOf(key) - 1));
}

// The base: psk2 with AES and an 8..63 character key, WEP off; for open and
// shared, WEP on with key 1 in use.
WifiConfigRecord baseRecord(const char *mode) {
  WifiConfigRecord r;
  std::memset(&r, 0, sizeof r);
  const char *const pairs[][2] = {{"wlRadio", "1"},      {"wlEnbl", "1"},
                                  {"wlSsid", "HomeNet"}, {"wlHide", "0"},
                                  {"wlAuthMode", mode},  {"wlAuth", "0"},
                                  {"wlWep", "disabled"}, {"wlWpaPsk", "correct-horse-9"},
                                  {"wlWpa", "aes"},      {"wlKeyIndex", "1"}};
  for (const auto &kv : pairs) put(r, kv[0], kv[1]);
  if (std::strcmp(mode, "open") == 0 || std::strcmp(mode, "shared") == 0) {
    put(r, "wlWep", "enabled");
    put(r, "wlKey1", "abcde");
  }
  return r;
}

bool checkAccepts(const WifiConfigRecord &r) {
  return wifiRecordFirstBadSlot(r, 0x3FFF, 0x3FFF) < 0 &&
         wifiRecordBadCombination(r, 0x3FFF, 0x3FFF) == nullptr;
}

std::string hex(const std::string &s) {
  std::string h;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

// The test's own mapping: each slot given to hostapd as plainly as it takes
// it. false when hostapd has no word for the record's mode or cipher.
bool plainConfig(const WifiConfigRecord &r, std::string *lines) {
  struct ModeWords {
    const char *mode, *lines;
  };
  const ModeWords modes[] = {
      {"open", "auth_algs=1\n"},
      {"shared", "auth_algs=2\n"},
      {"psk", "wpa=1\nwpa_key_mgmt=WPA-PSK\n"},
      {"psk2", "wpa=2\nwpa_key_mgmt=WPA-PSK\n"},
      {"psk psk2", "wpa=3\nwpa_key_mgmt=WPA-PSK\n"},
      {"radius", "ieee8021x=1\n"},
      {"wpa", "wpa=1\nwpa_key_mgmt=WPA-EAP\nieee8021x=1\n"},
      {"wpa2", "wpa=2\nwpa_key_mgmt=WPA-EAP\nieee8021x=1\n"},
      {"wpa wpa2", "wpa=3\nwpa_key_mgmt=WPA-EAP\nieee8021x=1\n"},
      {"sae", "wpa=2\nwpa_key_mgmt=SAE\nieee80211w=2\n"},
      {"psk2 sae", "wpa=2\nwpa_key_mgmt=WPA-PSK SAE\nieee80211w=1\n"},
  };
  const char *modeLines = nullptr;
  for (const ModeWords &m : modes)
    if (std::strcmp(r.wlAuthMode, m.mode) == 0) modeLines = m.lines;
  const char *cipher = std::strcmp(r.wlWpa, "aes") == 0        ? "CCMP"
                       : std::strcmp(r.wlWpa, "tkip") == 0     ? "TKIP"
                       : std::strcmp(r.wlWpa, "tkip+aes") == 0 ? "TKIP CCMP"
                                                               : nullptr;
  if (!modeLines || !cipher) return false;
  std::string l = "ssid2=" + hex(r.wlSsid) + "\nignore_broadcast_ssid=" + r.wlHide + "\n";
  l += modeLines;
  const bool wpa = std::strstr(modeLines, "wpa=") != nullptr;
  if (wpa) l += std::string("wpa_pairwise=") + cipher + "\nrsn_pairwise=" + cipher + "\n";
  if (std::strstr(modeLines, "WPA-PSK")) {
    const std::string psk = r.wlWpaPsk;
    if (!psk.empty()) l += (psk.size() == 64 ? "wpa_psk=" : "wpa_passphrase=") + psk + "\n";
  }
  // The slots carry no other password: SAE takes the pre-shared key.
  if (std::strstr(modeLines, "SAE") && r.wlWpaPsk[0] != '\0')
    l += std::string("sae_password=") + r.wlWpaPsk + "\n";
  if (!wpa && std::strcmp(r.wlWep, "enabled") == 0) {
    const int k = std::atoi(r.wlKeyIndex);
    if (k >= 1 && k <= 4) l += "wep_default_key=" + std::to_string(k - 1) + "\n";
    const char *keys[4] = {r.wlKey1, r.wlKey2, r.wlKey3, r.wlKey4};
    for (int i = 0; i < 4; ++i) {
      const std::string key = keys[i];
      if (key.empty()) continue;
      const bool hexKey = key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
                          (key.size() == 10 || key.size() == 26);
      l += "wep_key" + std::to_string(i) + "=" + (hexKey ? key : "\"" + key + "\"") + "\n";
    }
  }
  *lines = l;
  return true;
}

// The record as the model would hold it after the client stored it.
cmslocal::WifiIntf asModel(const WifiConfigRecord &r) {
  cmslocal::WifiIntf w;
  w.name = "wl0";
  w.enable = std::atoi(r.wlEnbl);
  w.ssid = r.wlSsid;
  w.hide = std::atoi(r.wlHide);
  w.authMode = r.wlAuthMode;
  w.auth = std::atoi(r.wlAuth);
  w.wep = r.wlWep;
  w.wpaPsk = r.wlWpaPsk;
  w.wpa = r.wlWpa;
  w.keySet = 1;
  w.keyIndex1 = std::atoi(r.wlKeyIndex);
  w.keys1 = {r.wlKey1, r.wlKey2, r.wlKey3, r.wlKey4};
  w.keys0.assign(4, "");
  return w;
}

class CheckAgreesWithHostapd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RealHostapd::available()) GTEST_SKIP() << "no " << RealHostapd::kPath;
    ASSERT_TRUE(dir_.ok());
  }
  // Whether hostapd serves the record as meant: up, and with the key
  // management its mode names.
  bool hostapdServes(const WifiConfigRecord &r, int n) {
    std::string lines;
    if (!plainConfig(r, &lines)) return false;
    const std::string ctrl = dir_.file("c" + std::to_string(n));
    const std::string conf = dir_.file("h" + std::to_string(n) + ".conf");
    std::ofstream(conf) << "interface=agree0\ndriver=none\nctrl_interface=" << ctrl << "\n"
                        << lines;
    RealHostapd h;
    bool up = h.startOn(conf, dir_.file("h" + std::to_string(n) + ".log"), ctrl + "/agree0");
    const char *keyMgmt = std::strcmp(r.wlAuthMode, "sae") == 0        ? "SAE"
                          : std::strcmp(r.wlAuthMode, "psk2 sae") == 0 ? "WPA-PSK SAE"
                          : std::strstr(r.wlAuthMode, "psk")           ? "WPA-PSK"
                                                                       : nullptr;
    if (up && keyMgmt) up = RealHostapd::config(ctrl + "/agree0")["key_mgmt"] == keyMgmt;
    h.stop();
    return up;
  }
  TestDir dir_{"hostapd_agree"};
};

TEST_F(CheckAgreesWithHostapd, OverTheBoundaryValuesOfEverySlot) {
  const std::string e = "\xc3\xa9";         // 2 bytes
  const std::string euro = "\xe2\x82\xac";  // 3 bytes
  const char *radioNo = "a radio's SSID is bytes; the check keeps it clean UTF-8 text";
  const char *wepLen = "hostapd takes a WEP key of any length; a radio takes 5/13 or 10/26";
  const Row rows[] = {
      {"wlSsid", "", Expect::Agree, ""},
      {"wlSsid", "a", Expect::Agree, ""},
      {"wlSsid", std::string(32, 's'), Expect::Agree, ""},
      {"wlSsid", std::string(33, 's'), Expect::Agree, ""},
      {"wlSsid", std::string(30, 's') + e, Expect::Agree, ""},     // 32 bytes
      {"wlSsid", std::string(31, 's') + e, Expect::Agree, ""},     // 33 bytes
      {"wlSsid", std::string(29, 's') + euro, Expect::Agree, ""},  // 32 bytes
      {"wlSsid", std::string(30, 's') + euro, Expect::Agree, ""},  // 33 bytes
      {"wlSsid", "Caf" + e + " " + euro, Expect::Agree, ""},
      // What the model holds (dmctl may store any bytes) reaches hostapd byte for byte.
      {"wlSsid", "bad\xff", Expect::Looser, radioNo, nullptr, true},
      {"wlSsid", "Net\nwork", Expect::Looser, radioNo, nullptr, true},
      {"wlHide", "1", Expect::Agree, ""},
      {"wlWpaPsk", "1234567", Expect::Agree, ""},
      {"wlWpaPsk", "12345678", Expect::Agree, ""},
      {"wlWpaPsk", std::string(63, 'p'), Expect::Agree, ""},
      {"wlWpaPsk", std::string(64, 'a'), Expect::Agree, ""},
      {"wlWpaPsk", std::string(64, 'p'), Expect::Agree, ""},
      {"wlWpaPsk", "pass word with spaces", Expect::Agree, ""},
      {"wlWpaPsk", "", Expect::Agree, ""},
      {"wlWpaPsk", "caf" + e + "-psk-1", Expect::Looser,
       "hostapd takes any bytes; a passphrase is 8 to 63 printable ASCII characters"},
      {"wlWpaPsk", "", Expect::Agree, "", "psk"},
      {"wlWpaPsk", "", Expect::Agree, "", "psk psk2"},
      {"wlWpaPsk", "", Expect::Agree, "", "open"},
      {"wlKey1", "abcde", Expect::Agree, "", "open"},
      {"wlKey1", "abcdef", Expect::Looser, wepLen, "open"},
      {"wlKey1", "abcd", Expect::Looser, wepLen, "open"},
      {"wlKey1", "0123456789", Expect::Agree, "", "open"},
      {"wlKey1", "012345678g", Expect::Looser, wepLen, "open"},
      {"wlKey1", std::string(13, 'k'), Expect::Agree, "", "open"},
      {"wlKey1", std::string(26, 'F'), Expect::Agree, "", "open"},
      {"wlKey1", "abcde", Expect::Agree, "", "shared"},
      {"wlKeyIndex", "0", Expect::Looser, "hostapd then uses key 1, which the index does not name",
       "open"},
      {"wlKeyIndex", "2", Expect::Looser,
       "hostapd takes a default key that is not set, and serves no key", "open"},
      {"wlWep", "disabled", Expect::Looser,
       "hostapd takes shared key authentication without a key: served open", "shared"},
      {"wlAuthMode", "open", Expect::Agree, ""},
      {"wlAuthMode", "psk", Expect::Agree, ""},
      {"wlAuthMode", "psk2", Expect::Agree, ""},
      {"wlAuthMode", "psk psk2", Expect::Agree, ""},
      {"wlAuthMode", "PSK2", Expect::Agree, ""},
      {"wlAuthMode", "radius", Expect::Dot1x, ""},
      {"wlAuthMode", "wpa", Expect::Dot1x, ""},
      {"wlAuthMode", "wpa2", Expect::Dot1x, ""},
      {"wlAuthMode", "wpa wpa2", Expect::Dot1x, ""},
      {"wlWpa", "aes", Expect::Agree, "", "psk psk2"},
      {"wlWpa", "tkip", Expect::Agree, "", "psk psk2"},
      {"wlWpa", "tkip+aes", Expect::Agree, "", "psk psk2"},
      {"wlWpa", "tkip", Expect::Agree, "", "psk"},
      {"wlWpa", "ccmp", Expect::Agree, "", "psk2"},
      {"wlAuthMode", "sae", Expect::Agree, ""},
      {"wlAuthMode", "psk2 sae", Expect::Agree, ""},
      {"wlAuthMode", "SAE", Expect::Agree, ""},
      {"wlWpaPsk", "", Expect::Looser,
       "hostapd starts SAE with no password at all; no device could join", "sae"},
      {"wlWpaPsk", "", Expect::Agree, "", "psk2 sae"},
      {"wlWpaPsk", "1234567", Expect::Agree, "", "psk2 sae"},
      {"wlWpaPsk", std::string(63, 'p'), Expect::Agree, "", "sae"},
      {"wlWpaPsk", std::string(64, 'a'), Expect::Looser,
       "hostapd takes 64 hex digits as an SAE password; a radio takes them as a PSK, which SAE "
       "cannot use",
       "psk2 sae"},
      {"wlWpa", "tkip", Expect::Looser, "hostapd takes TKIP beside SAE; WPA3 is CCMP only", "sae"},
      {"wlWpa", "tkip+aes", Expect::Looser, "hostapd takes TKIP beside SAE; WPA3 is CCMP only",
       "psk2 sae"},
  };
  int n = 0;
  for (const Row &row : rows) {
    WifiConfigRecord r = baseRecord(row.mode ? row.mode : "psk2");
    put(r, row.slot, row.value);
    if (std::strcmp(r.wlAuthMode, "open") == 0 && !row.mode) put(r, "wlWep", "disabled");
    SCOPED_TRACE(std::string(row.slot) + "='" + row.value + "' mode " + r.wlAuthMode);
    const bool check = checkAccepts(r);
    const bool hostapd = hostapdServes(r, n++);
    const bool platform = renderApIntf(1, asModel(r)).servable;
    switch (row.expect) {
      case Expect::Agree:
        EXPECT_EQ(check, hostapd);
        EXPECT_EQ(platform, check);
        break;
      case Expect::Looser:
        EXPECT_FALSE(check) << row.why;
        EXPECT_TRUE(hostapd) << row.why;
        EXPECT_EQ(platform, row.platformServes) << row.why;
        break;
      case Expect::Dot1x:
        EXPECT_TRUE(check);
        EXPECT_FALSE(hostapd);
        EXPECT_FALSE(platform);
        break;
    }
  }
}

}  // namespace
