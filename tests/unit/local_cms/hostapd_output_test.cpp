// The Wi-Fi output: the mapping table, and a real hostapd (driver=none)
// following what is committed to the model.
#include <sys/stat.h>

#include "cms_hostapd.h"
#include "local_fixture.h"
#include "real_hostapd.h"

namespace {

using cmslocal::ApIntfConfig;
using cmslocal::Model;
using cmslocal::renderApIntf;
using cmslocal::WifiIntf;

// Starts from the model's default interface, so fields not set here keep their defaults. The key
// is empty unless given, which leaves the pre-shared key modes unservable on purpose in some rows.
WifiIntf intf(const char *mode, const char *cipher = "aes", const std::string &psk = "") {
  WifiIntf w = cmslocal::defaultModel().wifi[0];
  w.ssid = "HomeNet";
  w.authMode = mode;
  w.wpa = cipher;
  w.wpaPsk = psk;
  return w;
}

// Matches whole lines only: the line feeds on both sides keep "wpa=2" from being found in "wpa=21"
// or at the end of a longer key. The one put in front lets the first line match too.
bool has(const ApIntfConfig &c, const std::string &line) {
  return ("\n" + c.lines).find("\n" + line + "\n") != std::string::npos;
}

// Every mode and cipher word of the model, in hostapd's words.
TEST(ApMapping, ModesAndCiphersInHostapdWords) {
  struct Case {
    const char *mode, *cipher;
    // Lines that must be present; others may be there as well.
    std::vector<std::string> lines;
  };
  // The wpa value is a bit set, 1 for WPA and 2 for WPA2, so both together give 3. Each version
  // has its own pairwise key, which is why the last row expects the ciphers twice.
  const Case cases[] = {
      {"open", "aes", {"wpa=0", "auth_algs=1"}},
      {"psk", "tkip", {"wpa=1", "wpa_key_mgmt=WPA-PSK", "wpa_pairwise=TKIP"}},
      {"psk2", "aes", {"wpa=2", "wpa_key_mgmt=WPA-PSK", "rsn_pairwise=CCMP"}},
      {"psk2", "tkip+aes", {"wpa=2", "rsn_pairwise=TKIP CCMP"}},
      {"psk psk2",
       "tkip+aes",
       {"wpa=3", "wpa_pairwise=TKIP CCMP", "rsn_pairwise=TKIP CCMP", "wpa_passphrase=secret-42"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + "/" + c.cipher);
    ApIntfConfig r = renderApIntf(1, intf(c.mode, c.cipher, "secret-42"));
    EXPECT_TRUE(r.servable && r.up) << r.reason;
    for (const std::string &l : c.lines) EXPECT_TRUE(has(r, l)) << r.lines;
    EXPECT_TRUE(has(r, "ssid2=\"HomeNet\""));
    EXPECT_TRUE(has(r, "ignore_broadcast_ssid=0"));
  }
  // 64 hex digits are the key itself, not a passphrase (at most 63 characters), so they must go
  // out under wpa_psk.
  WifiIntf hex = intf("psk2", "aes", std::string(64, 'a'));
  hex.hide = 1;
  hex.ssid = "Caf\xc3\xa9";
  ApIntfConfig r = renderApIntf(1, hex);
  EXPECT_TRUE(has(r, "wpa_psk=" + std::string(64, 'a')));
  EXPECT_TRUE(has(r, "ssid2=436166c3a9"));  // not ASCII: hex, so every byte survives
  EXPECT_TRUE(has(r, "ignore_broadcast_ssid=1"));
}

// The WPA3 modes: key management, the password SAE takes and the
// management-frame protection, at least what the mode needs.
TEST(ApMapping, Wpa3ModesWithTheirPasswordAndProtection) {
  struct Case {
    const char *name, *mode, *psk, *sae;
    // The model's wish, which the mode may raise but not lower: SAE turns 0 into 2, the transition
    // mode turns 0 into 1 and leaves 2 alone.
    int32_t mfp;
    std::vector<std::string> lines, absent;
  };
  const Case cases[] = {
      {"sae with its own password",
       "sae",
       "",
       "sae-secret-1",
       2,
       {"wpa=2", "wpa_key_mgmt=SAE", "rsn_pairwise=CCMP", "sae_password=sae-secret-1",
        "ieee80211w=2"},
       {"wpa_passphrase=", "wpa_psk="}},
      {"sae from the passphrase, mfp raised",
       "sae",
       "secret-42x",
       "",
       0,
       {"wpa_key_mgmt=SAE", "sae_password=secret-42x", "ieee80211w=2"},
       {"wpa_passphrase="}},
      {"transition",
       "psk2 sae",
       "secret-42x",
       "",
       1,
       {"wpa=2", "wpa_key_mgmt=WPA-PSK SAE", "wpa_passphrase=secret-42x", "sae_password=secret-42x",
        "ieee80211w=1"},
       {}},
      {"transition, SAE password apart, mfp required",
       "psk2 sae",
       "secret-42x",
       "sae-secret-1",
       2,
       {"wpa_passphrase=secret-42x", "sae_password=sae-secret-1", "ieee80211w=2"},
       {}},
      {"transition, hex key and an SAE password",
       "psk2 sae",
       "",
       "sae-secret-1",
       0,
       {"wpa_psk=" + std::string(64, 'a'), "sae_password=sae-secret-1", "ieee80211w=1"},
       {}},
      {"WPA2 with MFP offered",
       "psk2",
       "secret-42x",
       "",
       1,
       {"wpa_key_mgmt=WPA-PSK", "ieee80211w=1"},
       {"sae_password="}},
      {"WPA2 without MFP",
       "psk2",
       "secret-42x",
       "",
       0,
       {"wpa=2"},
       {"ieee80211w=", "sae_password="}},
      {"open ignores MFP", "open", "", "", 2, {"wpa=0"}, {"ieee80211w="}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // An empty key in a row stands for a 64-digit hex key, which the transition row without a
    // passphrase relies on. The line below takes it away again for SAE alone, leaving only the SAE
    // password.
    WifiIntf w = intf(c.mode, "aes", *c.psk ? c.psk : std::string(64, 'a'));
    if (std::string(c.mode) == "sae" && !*c.psk) w.wpaPsk.clear();
    w.saePassword = c.sae;
    w.mfp = c.mfp;
    ApIntfConfig r = renderApIntf(1, w);
    EXPECT_TRUE(r.servable && r.up) << r.reason;
    for (const std::string &l : c.lines) EXPECT_TRUE(has(r, l)) << l << " not in\n" << r.lines;
    // Without a line feed at the end this is a prefix search, so "wpa_psk=" rules out that key
    // with any value.
    for (const std::string &l : c.absent)
      EXPECT_EQ(std::string::npos, ("\n" + r.lines).find("\n" + l)) << l << " in\n" << r.lines;
  }
  struct Bad {
    const char *name, *mode, *cipher, *psk, *sae;
    const char *reason;
  };
  // A ready hex key cannot stand in for the SAE password, so the transition mode with only such a
  // key is refused, as is SAE alone. The SAE modes also take no cipher but aes.
  const Bad bad[] = {
      {"sae without a password", "sae", "aes", "", "", "needs an SAE password"},
      {"sae from a hex key", "sae", "aes", "", "", "needs an SAE password"},
      {"transition, hex key only", "psk2 sae", "aes", "hex", "", "needs an SAE password"},
      {"transition without a key", "psk2 sae", "aes", "", "sae-secret-1", "needs a pre-shared key"},
      {"sae with TKIP", "sae", "tkip", "", "sae-secret-1", "whose cipher is aes"},
      {"transition with TKIP", "psk2 sae", "tkip+aes", "secret-42x", "", "whose cipher is aes"},
      {"sae password too short", "sae", "aes", "", "short", "needs an SAE password"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    WifiIntf w = intf(b.mode, b.cipher, std::string(b.psk) == "hex" ? std::string(64, 'a') : b.psk);
    // Chosen by the row's name, so the two strings must stay equal; otherwise the row would only
    // repeat the one with no password at all.
    if (std::string(b.name) == "sae from a hex key") w.wpaPsk = std::string(64, 'b');
    w.saePassword = b.sae;
    w.mfp = 2;
    ApIntfConfig r = renderApIntf(1, w);
    EXPECT_FALSE(r.servable);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_NE(std::string::npos, r.reason.find(b.reason)) << r.reason;
    // The text passwords in these rows contain this word, so one search shows whether a reason
    // gives one away.
    EXPECT_EQ(std::string::npos, r.reason.find("secret")) << r.reason;
  }
}

// What hostapd cannot serve as meant stays down, with a reason that names
// the fields and never a value.
TEST(ApMapping, WhatCannotBeServedIsNeverServed) {
  struct Case {
    WifiIntf w;
    const char *reason;
  };
  WifiIntf wepNoKey = intf("open");
  wepNoKey.wep = "enabled";
  // The model counts keys from 1, so 2 selects the second entry, which is empty here; 0 below
  // means that no key is selected.
  wepNoKey.keyIndex1 = 2;
  wepNoKey.keys1 = {"abcde", "", "", ""};
  WifiIntf wepNoIndex = wepNoKey;
  wepNoIndex.keyIndex1 = 0;
  WifiIntf wepSix = wepNoKey;
  // Six characters fit no WEP key: a text key has 5 or 13, a hex key 10 or 26 digits.
  wepSix.keys1 = {"abcde", "abcdef", "", ""};
  WifiIntf shared = intf("shared");
  // The key rows sit just outside the limits: none, 7 characters where 8 are the least, and 64
  // characters that are not hex. "ccmp" is hostapd's word, not the model's, which says aes.
  const Case cases[] = {
      {intf("psk2"), "needs a pre-shared key"},
      {intf("psk2", "aes", "1234567"), "needs a pre-shared key"},
      {intf("psk2", "aes", std::string(64, 'z')), "needs a pre-shared key"},
      {intf("psk2", "ccmp", "secret-42"), "WPA cipher"},
      {intf("wpa2"), "needs a RADIUS server"},
      {intf("wpa wpa2"), "needs a RADIUS server"},
      {intf("radius"), "needs a RADIUS server"},
      {intf("psk2;x"), "authentication mode"},
      {wepNoKey, "the key in use is empty"},
      {wepNoIndex, "no key index in use"},
      {wepSix, "WEP key 2 is not"},
      {shared, "needs WEP"},
  };
  for (const Case &c : cases) {
    ApIntfConfig r = renderApIntf(1, c.w);
    SCOPED_TRACE(c.w.authMode + ": " + r.reason);
    EXPECT_FALSE(r.servable);
    EXPECT_FALSE(r.up);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_NE(r.reason.find(c.reason), std::string::npos);
    EXPECT_EQ(r.reason.find("secret"), std::string::npos);
  }
  WifiIntf wep = wepNoKey;
  // Five characters are a text key and go out quoted, ten hex digits go out bare. hostapd counts
  // from 0, so the model's index 2 becomes wep_default_key=1.
  wep.keys1 = {"abcde", "0123456789", "", ""};
  ApIntfConfig r = renderApIntf(1, wep);
  EXPECT_TRUE(r.servable);
  EXPECT_TRUE(has(r, "wep_default_key=1"));
  EXPECT_TRUE(has(r, "wep_key0=\"abcde\""));
  EXPECT_TRUE(has(r, "wep_key1=0123456789"));
  // Radio off or interface disabled: servable, not up.
  EXPECT_FALSE(renderApIntf(0, intf("open")).up);
  WifiIntf off = intf("open");
  off.enable = 0;
  EXPECT_FALSE(renderApIntf(1, off).up);
  // An unknown radio setting counts as not up, the same as a radio that is off.
  EXPECT_FALSE(renderApIntf(std::nullopt, intf("open")).up);
}

// The file hostapd reads: the device's base lines without the keys the model
// owns, then the model's; nothing servable gives a file hostapd refuses.
TEST(ApMapping, FileKeepsTheBaseAndDropsOwnedKeys) {
  // The model owns ssid and wpa, so these base lines must give way, while channel is the device's
  // and must survive.
  const std::string base =
      "interface=ap0\ndriver=none\nctrl_interface=DIR=/run/x GROUP=w\n"
      "ssid=other\nwpa=0\nchannel=6\n";
  cmslocal::ApBase b;
  std::string err;
  ASSERT_TRUE(cmslocal::parseApBase(base, &b, &err));
  EXPECT_EQ(b.ifname, "ap0");
  // Only the directory is taken from the DIR= form; the group is not part of the path.
  EXPECT_EQ(b.ctrlDir, "/run/x");
  std::string f = cmslocal::composeApFile("wl0", base, renderApIntf(1, intf("open")));
  EXPECT_NE(f.find("\nchannel=6\n"), std::string::npos);
  EXPECT_EQ(f.find("ssid=other"), std::string::npos);
  EXPECT_NE(f.find("\nwpa=0\n"), std::string::npos);
  // psk2 without a key is not servable. hostapd knows no such key as the one expected below and
  // rejects a file that holds it, so the interface cannot come up open by mistake.
  std::string down = cmslocal::composeApFile("wl0", base, renderApIntf(1, intf("psk2")));
  EXPECT_EQ(down.find("ssid2="), std::string::npos);
  EXPECT_NE(down.find("platform_holds_interface_down=1"), std::string::npos);
  // A base must name its interface, and the name must be a single word.
  EXPECT_FALSE(cmslocal::parseApBase("driver=none\n", &b, &err));
  EXPECT_FALSE(cmslocal::parseApBase("interface=ap0 config=/x\nctrl_interface=/run/x\n", &b, &err));
}

// A real hostapd behind the platform, in the test's own folder.
class HostapdOutput : public LocalPlatform {
 protected:
  void SetUp() override {
    // TearDown runs after a skip too, so stopping and cleaning up must work when nothing was
    // started.
    if (!RealHostapd::available()) GTEST_SKIP() << "no " << RealHostapd::kPath;
    LocalPlatform::SetUp();
    global_ = root_ + "/global";
    ifSock_ = root_ + "/ctrl/ap0";
    std::ofstream(root_ + "/base")
        << "interface=ap0\ndriver=none\nctrl_interface=" << root_ << "/ctrl\n";
    // hostapd starts with only its global socket and no interface; the platform brings the
    // interface in through it.
    ASSERT_TRUE(hostapd_.startGlobal(global_, root_ + "/hostapd.log"));
    load(cmslocal::defaultModel());  // creates the state directory
    put(cmslocal::kApSettingsFile, "global=" + global_ + "\nwl0.base=" + root_ + "/base\n");
  }
  void TearDown() override {
    // Stopped first, because the base class then deletes the folder that holds its sockets and
    // log.
    hostapd_.stop();
    LocalPlatform::TearDown();
  }
  Model model(const WifiIntf &w, int radio = 1) {
    Model m = cmslocal::defaultModel();
    m.radioSetting = radio;
    m.wifi[0] = w;
    return m;
  }
  // Asked anew over the interface's own control socket, so the answer is hostapd's and not what
  // the platform believes.
  std::string state() { return RealHostapd::status(ifSock_)["state"]; }

  RealHostapd hostapd_;
  std::string global_, ifSock_;
};

TEST_F(HostapdOutput, CommittedSettingsReachTheRunningHostapd) {
  load(model(intf("psk2", "tkip+aes", "correct-horse-9")));
  EXPECT_EQ(state(), "ENABLED");
  auto cfg = RealHostapd::config(ifSock_);
  EXPECT_EQ(cfg["ssid"], "HomeNet");
  EXPECT_EQ(cfg["wpa"], "2");
  EXPECT_EQ(cfg["key_mgmt"], "WPA-PSK");
  // hostapd lists the ciphers in its own order, not in the order TKIP CCMP of the line it was
  // given.
  EXPECT_EQ(cfg["rsn_pairwise_cipher"], "CCMP TKIP");
  struct stat st;
  ASSERT_EQ(0, stat(file("hostapd-wl0.conf").c_str(), &st));
  // The file holds the passphrase in clear, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct stat dirSt;
  ASSERT_EQ(0, stat(state_.c_str(), &dirSt));
  EXPECT_EQ(st.st_uid, dirSt.st_uid);  // the state directory's owner: the service's user
  EXPECT_EQ(slurp(root_ + "/hostapd.log").find("correct-horse"), std::string::npos);

  // A change of SSID and mode reaches it; radio off takes it down, on again up.
  WifiIntf w = intf("psk", "aes", "correct-horse-9");
  w.ssid = "Second";
  load(model(w));
  cfg = RealHostapd::config(ifSock_);
  EXPECT_EQ(cfg["ssid"], "Second");
  EXPECT_EQ(cfg["wpa"], "1");
  EXPECT_EQ(cfg["wpa_pairwise_cipher"], "CCMP");
  EXPECT_EQ(state(), "ENABLED");
  // The same settings with the radio off: the interface is still there to answer, but disabled,
  // and comes back below with its SSID.
  load(model(w, 0));
  EXPECT_EQ(state(), "DISABLED");
  load(model(w, 1));
  EXPECT_EQ(state(), "ENABLED");
  EXPECT_EQ(RealHostapd::config(ifSock_)["ssid"], "Second");
}

// WPA3 transition, then WPA3 alone with its own password, as hostapd holds
// them; the file carries the protection the mode needs.
TEST_F(HostapdOutput, Wpa3ModesReachTheRunningHostapd) {
  WifiIntf w = intf("psk2 sae", "aes", "correct-horse-9");
  w.mfp = 1;
  load(model(w));
  EXPECT_EQ(state(), "ENABLED");
  EXPECT_EQ(RealHostapd::config(ifSock_)["key_mgmt"], "WPA-PSK SAE");
  // The protection level is checked in the file, while key management is checked in hostapd's
  // answer.
  std::string conf = slurp(file("hostapd-wl0.conf"));
  EXPECT_NE(conf.find("\nieee80211w=1\n"), std::string::npos) << conf;

  w.authMode = "sae";
  // With the old passphrase gone, the SAE password can only come from its own field.
  w.wpaPsk.clear();
  w.saePassword = "wpa3-only-pass";
  w.mfp = 2;
  load(model(w));
  EXPECT_EQ(state(), "ENABLED");
  auto cfg = RealHostapd::config(ifSock_);
  EXPECT_EQ(cfg["key_mgmt"], "SAE");
  EXPECT_EQ(cfg["rsn_pairwise_cipher"], "CCMP");
  conf = slurp(file("hostapd-wl0.conf"));
  EXPECT_NE(conf.find("\nieee80211w=2\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("\nsae_password=wpa3-only-pass\n"), std::string::npos);
  EXPECT_EQ(slurp(root_ + "/hostapd.log").find("wpa3-only-pass"), std::string::npos);
}

// Every byte of the SSID arrives (hostapd shows the bytes beyond ASCII
// escaped), a hidden one included.
TEST_F(HostapdOutput, AnSsidBeyondAsciiArrivesByteForByte) {
  WifiIntf w = intf("psk2", "aes", "correct-horse-9");
  // 28 + 3 + 1 = 32 bytes, the longest SSID there is, so a cut or a miscount would damage the end
  // of it.
  w.ssid = std::string(28, 's') + "\xe2\x82\xac!";  // 32 bytes, the euro sign at the edge
  w.hide = 1;
  load(model(w));
  EXPECT_EQ(state(), "ENABLED");
  // The backslashes are literal text here, as hostapd writes these bytes in its answer.
  EXPECT_EQ(RealHostapd::config(ifSock_)["ssid"], std::string(28, 's') + "\\xe2\\x82\\xac!");
  EXPECT_NE(slurp(file("hostapd-wl0.conf")).find("\nignore_broadcast_ssid=1\n"), std::string::npos);
}

TEST_F(HostapdOutput, ACommitThatChangesNothingForHostapdSendsAndWritesNothing) {
  load(model(intf("psk2", "aes", "correct-horse-9")));
  struct stat before, after;
  ASSERT_EQ(0, stat(file("hostapd-wl0.conf").c_str(), &before));
  // Counted after the first commit, which has to send something; from here on the number must
  // stand still.
  const uint64_t requests = cmslocal::apChangeRequests();
  Model m = model(intf("psk2", "aes", "correct-horse-9"));
  for (int i = 0; i < 20; ++i) {
    // Alternates between 0x3FFF and 0x3FFE, so each pass after the first really changes the model
    // and the output must notice for itself that nothing concerns hostapd.
    m.syncMask = 0x3FFF - (i % 2);  // a change of the model hostapd is not given
    load(m);
    Held h;  // and holds that change nothing at all
  }
  EXPECT_EQ(cmslocal::apChangeRequests(), requests);
  ASSERT_EQ(0, stat(file("hostapd-wl0.conf").c_str(), &after));
  // A file replaced by rename would have a new inode, one rewritten in place a new time; the two
  // checks cover both ways.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(state(), "ENABLED");
}

TEST_F(HostapdOutput, WhatHostapdCannotServeTakesTheInterfaceDown) {
  load(model(intf("psk2", "aes", "correct-horse-9")));
  ASSERT_EQ(state(), "ENABLED");
  // Set before the log is opened, so that its lines go to standard error, which the capture then
  // redirects to a file.
  setenv("CMS_LOG_STDERR", "1", 1);
  cmsLog_initWithName(CMS_EID_WLSYN_CLIENT, "wlsyn_client");
  StderrCapture cap(root_ + "/stderr");
  load(model(intf("wpa2", "aes", "correct-horse-9")));
  Held h;  // a second release logs nothing more
  // Reading the text also puts standard error back, so later failures show up as usual.
  std::string log = cap.text();
  cmsLog_cleanup();
  unsetenv("CMS_LOG_STDERR");
  EXPECT_NE(state(), "ENABLED");
  // Not merely disabled: hostapd no longer lists any interface.
  EXPECT_EQ(RealHostapd::request(global_, "INTERFACES"), "");
  size_t at = log.find("needs a RADIUS server");
  ASSERT_NE(at, std::string::npos) << log;
  // The search goes on past the first hit, so the reason must appear once although the lock was
  // released twice.
  EXPECT_EQ(log.find("needs a RADIUS server", at + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("correct-horse"), std::string::npos);
  // A hostapd started on the file itself refuses it.
  RealHostapd other;
  EXPECT_FALSE(other.startOn(file("hostapd-wl0.conf"), root_ + "/other.log", ifSock_));
}

TEST_F(HostapdOutput, ARestartedHostapdIsGivenTheSettingsAgain) {
  load(model(intf("psk2", "aes", "correct-horse-9")));
  ASSERT_EQ(state(), "ENABLED");
  // Killed outright, so hostapd cannot take its interface down or tell the platform that it is
  // going.
  hostapd_.stop(SIGKILL);
  unlink(global_.c_str());  // a killed hostapd leaves its socket; a new one replaces it
  WifiIntf w = intf("psk2", "aes", "correct-horse-9");
  w.ssid = "WhileDown";
  // The commit itself must still succeed: load() expects the model to be replaced whether or not
  // hostapd can be reached.
  load(model(w));  // committed while no hostapd runs
  ASSERT_TRUE(hostapd_.startGlobal(global_, root_ + "/hostapd2.log"));
  { Held h; }  // any later release sees the new hostapd
  // Nothing was committed after the restart, so the release of the lock alone must have delivered
  // the settings, including the SSID changed in between.
  EXPECT_EQ(state(), "ENABLED");
  EXPECT_EQ(RealHostapd::config(ifSock_)["ssid"], "WhileDown");
}

TEST_F(HostapdOutput, WithoutSettingsNothingIsWritten) {
  // SetUp wrote this file; without it the platform has no hostapd to serve, and a commit must not
  // even leave a configuration file behind.
  unlink(file(cmslocal::kApSettingsFile).c_str());
  load(model(intf("open")));
  EXPECT_NE(0, access(file("hostapd-wl0.conf").c_str(), F_OK));
}

}  // namespace
