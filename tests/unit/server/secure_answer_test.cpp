// The server's secured protocol over the in-memory link and platform: what
// each mode answers, that each answer opens with the key and binds its
// request's challenge, the registry fed from SEC_CHECK, SEC_NOTIFY on a
// change, and a key change taken while it runs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_link.h"
#include "fake_platform.h"
#include "secure_frame.h"
#include "server_loop.h"
#include "sync_io.h"
#include "test_dir.h"
#include "wifi_config_record.h"
#include "wire_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kGw[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x01};
const uint8_t kExt[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0A};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const char kId[] = R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})";

std::vector<uint8_t> keyOf(uint8_t b) {
  return std::vector<uint8_t>(32, b);
}

// An extender holding the key keyByte.
struct Extender {
  SecKeys keys{};
  const uint8_t *mac = kExt;
  explicit Extender(uint8_t keyByte) {
    std::vector<uint8_t> k = keyOf(keyByte);
    secDeriveKeys(k.data(), &keys);
  }
  // serverChallenge: what a SEC_CHECK carries back (zeros when null).
  Bytes request(uint16_t type, uint8_t fill, const char *text = "",
                const uint8_t *serverChallenge = nullptr) {
    SecMessage m;
    secWipeMessage(&m);
    m.type = type;
    std::memset(m.challenge, fill, sizeof m.challenge);
    if (serverChallenge) std::memcpy(m.serverChallenge, serverChallenge, SEC_CHALLENGE_LEN);
    m.textLen = std::strlen(text);
    std::memcpy(m.text, text, m.textLen);
    uint8_t out[SEC_FRAME_MAX];
    size_t n = 0;
    EXPECT_EQ(secSeal(&keys, mac, kGw, &m, out, sizeof out, &n), SEC_RES_OK);
    return Bytes(out, out + n);
  }
  // Opens an answer; its type, or 0 when it does not open.
  uint16_t open(const Bytes &f, SecMessage *m) {
    return secOpen(&keys, SEC_ROLE_CLIENT, f.data(), f.size(), m, nullptr) == SEC_RES_OK ? m->type
                                                                                         : 0;
  }
};

class SecureServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    fakecms::captureAllLevels(true);
    setMode(CMS_SYNC_MODE_STRICT, 0x5e);
    setSyncIo(&link);
    listPath = dir.file("plc_list.txt");
    ASSERT_TRUE(server_init(state, kGw, listPath.c_str()));
  }
  void TearDown() override {
    server_reset(state);
    setSyncIo(nullptr);
  }
  void setMode(int32_t mode, int keyByte) {
    fakecms::setSyncMode(mode);
    if (keyByte < 0) {
      fakecms::model().syncKey.clear();
    } else {
      fakecms::setSyncKey(keyOf(uint8_t(keyByte)));
    }
  }
  std::vector<Bytes> ask(const Bytes &request) {
    link.sent.clear();
    link.queue(request);
    server_pass(state);
    return link.sent;
  }
  // A pass a second later with no frame: the change check runs.
  std::vector<Bytes> idle() {
    link.sent.clear();
    ++link.clock;
    server_pass(state);
    return link.sent;
  }
  Bytes plain(uint16_t type, const std::string &payload = "") {
    return wire::frame(kGw, kExt, type, 0, payload, wire::kLease, 0x2246);
  }

  FakeLink link;
  TestDir dir;
  std::string listPath;
  ServerState state;
  Extender ext{0x5e};
};

TEST_F(SecureServer, StrictAnswersEachSecuredRequestBindingItsChallenge) {
  SecMessage m;
  std::vector<Bytes> out = ask(ext.request(SEC_DISCOVER, 0x11));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Bytes(out[0].begin(), out[0].begin() + 6), Bytes(kExt, kExt + 6));
  ASSERT_EQ(ext.open(out[0], &m), SEC_OFFER);
  EXPECT_EQ(m.challenge[0], 0x11);

  char snap[WIFI_SNAPSHOT_MAX] = {0};
  ASSERT_EQ(getAllWifiConfig(snap), 0);
  const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(snap), 1500));
  out = ask(ext.request(SEC_REQ, 0x22));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(ext.open(out[0], &m), SEC_ACK);
  EXPECT_EQ(m.challenge[15], 0x22);
  EXPECT_EQ(m.crc, crc);
  EXPECT_STREQ(m.text, snap);
  // The pre-shared key travels only inside the ciphertext.
  const std::string wireText(out[0].begin(), out[0].end());
  EXPECT_EQ(wireText.find("correct-horse-battery"), std::string::npos);

  // The first check carries no challenge of the server: answered with one,
  // not recorded. The next carries it back and is recorded.
  out = ask(ext.request(SEC_CHECK, 0x33, kId));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(ext.open(out[0], &m), SEC_OK);
  EXPECT_EQ(m.challenge[0], 0x33);
  EXPECT_EQ(m.crc, crc);
  EXPECT_EQ(TestDir::read(listPath), "");
  out = ask(ext.request(SEC_CHECK, 0x34, kId, m.serverChallenge));
  ASSERT_EQ(ext.open(out.at(0), &m), SEC_OK);
  EXPECT_EQ(m.challenge[0], 0x34);
  EXPECT_EQ(TestDir::read(listPath), " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n");
}

// Only a check that carries back the challenge of the server's last SEC_OK
// to its sender is recorded; every authentic check is answered. A recorded
// check replayed keeps nothing alive: the entry runs out 1800 s after the
// last real check although the replay comes every 1000 s.
TEST_F(SecureServer, OnlyFreshChecksAreRecorded) {
  const char kId2[] = R"({"plcIp":"192.168.1.102","plcMac":"00:1A:2B:3C:4D:5F"})";
  const uint8_t kExt2[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0B};
  Extender ext2(0x5e);
  ext2.mac = kExt2;
  const std::string line = " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n";
  SecMessage m;
  ask(ext.request(SEC_CHECK, 1, kId));
  ASSERT_EQ(ext.open(link.sent.at(0), &m), SEC_OK);
  uint8_t c1[SEC_CHALLENGE_LEN];
  std::memcpy(c1, m.serverChallenge, sizeof c1);
  const Bytes real = ext.request(SEC_CHECK, 2, kId, c1);

  struct Row {
    const char *name;
    Extender *from;
    Bytes check;
    bool recorded;
  };
  const Row rows[] = {
      {"carries the server's challenge", &ext, real, true},
      {"the same check replayed", &ext, real, false},
      {"no challenge of the server", &ext, ext.request(SEC_CHECK, 3, kId), false},
      {"another client's challenge", &ext2, ext2.request(SEC_CHECK, 4, kId2, c1), false},
  };
  uint32_t seen = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    link.clock += 10;
    ASSERT_EQ(ask(r.check).size(), 1u);
    SecMessage ok;
    ASSERT_EQ(r.from->open(link.sent[0], &ok), SEC_OK);
    if (r.recorded) seen = link.clock;
    // Recorded entries show when they were last seen by their expiry.
    EXPECT_EQ(TestDir::read(listPath), line);
  }
  EXPECT_EQ(state.sec.staleChecks, 4u);  // the first check of each client, and two more

  // The real check replayed every 1000 s: its entry runs out all the same.
  for (int i = 0; i < 2; ++i) {
    link.clock = seen + 1000 * uint32_t(i + 1);
    ask(real);
  }
  EXPECT_EQ(TestDir::read(listPath), "");

  // A key change spends the challenges handed out under the old key.
  ask(ext.request(SEC_CHECK, 5, kId));
  ASSERT_EQ(ext.open(link.sent.at(0), &m), SEC_OK);
  std::memcpy(c1, m.serverChallenge, sizeof c1);
  setMode(CMS_SYNC_MODE_STRICT, 0x17);
  link.clock += SEC_SETTINGS_PERIOD;
  Extender renewed(0x17);
  ask(renewed.request(SEC_CHECK, 6, kId, c1));
  EXPECT_EQ(TestDir::read(listPath), "");
}

// Which requests each mode answers, and in which protocol; which types the
// server has the link take (the kernel filter of the real link).
TEST_F(SecureServer, ModeTable) {
  struct Row {
    const char *name;
    int32_t mode;
    int key;
    bool plainAnswered;
    bool securedAnswered;
    uint32_t linkTypes;
  };
  const uint32_t plainTypes =
      syncTypeBit(CONFIG_DISCOVER) | syncTypeBit(CONFIG_REQ) | syncTypeBit(CONFIG_CHECK);
  const uint32_t securedTypes =
      syncTypeBit(SEC_DISCOVER) | syncTypeBit(SEC_REQ) | syncTypeBit(SEC_CHECK);
  const Row rows[] = {
      // off takes SEC_DISCOVER too (unanswered): it wakes a gateway moved to a secured mode
      {"off: plain only", CMS_SYNC_MODE_OFF, 0x5e, true, false,
       plainTypes | syncTypeBit(SEC_DISCOVER)},
      {"mixed: both", CMS_SYNC_MODE_MIXED, 0x5e, true, true, plainTypes | securedTypes},
      {"strict: secured only", CMS_SYNC_MODE_STRICT, 0x5e, false, true, securedTypes},
      {"strict without key: nothing", CMS_SYNC_MODE_STRICT, -1, false, false, securedTypes},
      {"unknown mode is strict", 7, 0x5e, false, true, securedTypes},
      {"mixed without key: plain", CMS_SYNC_MODE_MIXED, -1, true, false, plainTypes | securedTypes},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    setMode(r.mode, r.key);
    link.clock += SEC_SETTINGS_PERIOD;  // settings read again
    for (uint16_t t : {CONFIG_DISCOVER, CONFIG_REQ, CONFIG_CHECK}) {
      EXPECT_EQ(ask(plain(t, "{}")).size(), r.plainAnswered ? 1u : 0u) << t;
    }
    for (uint16_t t : {SEC_DISCOVER, SEC_REQ, SEC_CHECK}) {
      const std::vector<Bytes> out = ask(ext.request(t, 0x44, t == SEC_CHECK ? kId : ""));
      EXPECT_EQ(out.size(), r.securedAnswered ? 1u : 0u) << t;
      SecMessage m;
      if (!out.empty()) {
        EXPECT_EQ(ext.open(out[0], &m), uint16_t(t + 1));
      }
    }
    EXPECT_EQ(link.accepted, r.linkTypes);
  }
}

TEST_F(SecureServer, NothingIsAnsweredUntilTheSettingsHaveBeenRead) {
  // The first reads fail: a strict device must not fall back to plain meanwhile.
  // Each pass reads before its wait and again when a frame arrives.
  for (int n = 1; n <= 4; ++n) {
    fakecms::failNth(fakecms::Kind::GetSyncSecConfig, n, CMS_RET_INTERNAL_ERROR);
  }
  EXPECT_TRUE(ask(plain(CONFIG_REQ)).empty());
  EXPECT_TRUE(ask(ext.request(SEC_REQ, 1)).empty());
  // Tried again until a read succeeds.
  EXPECT_EQ(ask(ext.request(SEC_REQ, 2)).size(), 1u);
  EXPECT_TRUE(ask(plain(CONFIG_REQ)).empty());
}

TEST_F(SecureServer, FramesThatDoNotOpenAreDroppedAndCounted) {
  cmsLog_setLevel(CMS_LOG_DEBUG);
  Bytes flipped = ext.request(SEC_REQ, 0x55);
  flipped[40] ^= 0x80;
  Extender other(0x17);
  EXPECT_TRUE(ask(flipped).empty());
  EXPECT_TRUE(ask(other.request(SEC_REQ, 0x55)).empty());
  // An answer type sent to the server: the wrong direction.
  Bytes reflected = ask(ext.request(SEC_DISCOVER, 0x66)).at(0);
  std::memcpy(reflected.data(), kGw, 6);
  EXPECT_TRUE(ask(reflected).empty());
  EXPECT_EQ(state.sec.session.drops[SEC_RES_TAG], 2u);
  EXPECT_EQ(state.sec.session.drops[SEC_RES_DIRECTION], 1u);
  bool logged = false;
  for (const fakecms::LogLine &l : fakecms::logLines())
    logged |= l.level == 7 && l.message.find(
                                  "Drop secured frame type 19 from 02:00:C0:00:02:0A: "
                                  "authentication failed") != std::string::npos;
  EXPECT_TRUE(logged);
}

// A change sends a SEC_NOTIFY with the new CRC, and a copy in each of the
// next seconds (a lossy link loses some), then nothing more.
TEST_F(SecureServer, ChangeOfTheSettingsSendsANotifyAndItsCopies) {
  EXPECT_TRUE(idle().empty());  // first look: nothing to compare with
  EXPECT_TRUE(idle().empty());  // no change, no notice
  fakecms::model().wifi[0].ssid = std::string("Pushed");
  std::vector<uint32_t> crcs;
  for (uint32_t i = 0; i < SEC_NOTIFY_COPIES + 2; ++i) {
    for (const Bytes &f : idle()) {
      EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kBcast, kBcast + 6));
      SecMessage m;
      ASSERT_EQ(ext.open(f, &m), SEC_NOTIFY);
      crcs.push_back(m.crc);
    }
  }
  ASSERT_EQ(crcs.size(), 1 + SEC_NOTIFY_COPIES);
  SecMessage ok;
  ASSERT_EQ(ext.open(ask(ext.request(SEC_CHECK, 1, kId)).at(0), &ok), SEC_OK);
  for (uint32_t crc : crcs) EXPECT_EQ(crc, ok.crc);
  EXPECT_TRUE(idle().empty());
  // In off nothing is pushed.
  setMode(CMS_SYNC_MODE_OFF, 0x5e);
  link.clock += SEC_SETTINGS_PERIOD - 1;  // the next pass reads the settings again
  idle();
  fakecms::model().wifi[0].ssid = std::string("Quiet");
  EXPECT_TRUE(idle().empty());
  EXPECT_TRUE(idle().empty());
}

// After each change of the settings, in either protocol, the check answer
// (before and after a fetch) and the fetched snapshot carry the CRC of the
// snapshot as it is now: the CRC remembered from an earlier answer never
// stands in for a new configuration.
TEST_F(SecureServer, AnswersAfterAChangeCarryTheNewCrcInBothProtocols) {
  struct Change {
    const char *name;
    void (*apply)();
    const char *seen;  // in the snapshot fetched after it
  };
  const Change changes[] = {
      {"as started", [] {}, "\"wlSsid\":\"HomeNet\""},
      {"new name", [] { fakecms::model().wifi[0].ssid = std::string("Pushed"); },
       "\"wlSsid\":\"Pushed\""},
      {"new key", [] { fakecms::model().wifi[0].wpaPsk = std::string("another-psk-123"); },
       "\"wlWpaPsk\":\"another-psk-123\""},
      {"name back", [] { fakecms::model().wifi[0].ssid = std::string("HomeNet"); },
       "\"wlSsid\":\"HomeNet\""},
  };
  // The check answer's CRC and the fetched snapshot with its CRC, per protocol.
  struct Answers {
    uint32_t checkBefore, fetched, checkAfter;
    std::string text;
  };
  auto secured = [&]() {
    Answers a;
    SecMessage m;
    EXPECT_EQ(ext.open(ask(ext.request(SEC_CHECK, 1, kId)).at(0), &m), SEC_OK);
    a.checkBefore = m.crc;
    EXPECT_EQ(ext.open(ask(ext.request(SEC_REQ, 2)).at(0), &m), SEC_ACK);
    a.fetched = m.crc;
    a.text.assign(m.text, m.textLen);
    EXPECT_EQ(ext.open(ask(ext.request(SEC_CHECK, 3, kId)).at(0), &m), SEC_OK);
    a.checkAfter = m.crc;
    return a;
  };
  auto plainAnswers = [&]() {
    Answers a;
    const Bytes before = ask(plain(CONFIG_CHECK, kId)).at(0);
    const Bytes ack = ask(plain(CONFIG_REQ)).at(0);
    const Bytes after = ask(plain(CONFIG_CHECK, kId)).at(0);
    EXPECT_EQ(wire::be16(before, 14), CONFIG_OK);
    EXPECT_EQ(wire::be16(ack, 14), CONFIG_ACK);
    a.checkBefore = wire::be32(before, 24);
    a.fetched = wire::be32(ack, 24);
    a.checkAfter = wire::be32(after, 24);
    a.text.assign(reinterpret_cast<const char *>(ack.data()) + 28);
    return a;
  };
  struct Protocol {
    const char *name;
    int32_t mode;
    std::function<Answers()> answers;
  };
  const Protocol protocols[] = {{"plain", CMS_SYNC_MODE_OFF, plainAnswers},
                                {"secured", CMS_SYNC_MODE_STRICT, secured}};
  for (const Protocol &p : protocols) {
    SCOPED_TRACE(p.name);
    fakecms::model() = fakecms::defaultDevice();
    setMode(p.mode, 0x5e);
    link.clock += SEC_SETTINGS_PERIOD;  // settings read again
    uint32_t previous = 0;
    for (const Change &c : changes) {
      SCOPED_TRACE(c.name);
      c.apply();
      const Answers a = p.answers();
      EXPECT_NE(a.text.find(c.seen), std::string::npos) << a.text;
      // The CRC of the 1500-byte snapshot area the text was sent in.
      char area[WIFI_SNAPSHOT_MAX] = {0};
      std::memcpy(area, a.text.data(), a.text.size());
      const uint32_t crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(area), sizeof area));
      EXPECT_EQ(a.fetched, crc);
      EXPECT_EQ(a.checkBefore, crc);
      EXPECT_EQ(a.checkAfter, crc);
      EXPECT_NE(crc, previous);
      previous = crc;
    }
  }
}

TEST_F(SecureServer, KeyChangeIsTakenWithoutRestart) {
  ASSERT_EQ(ask(ext.request(SEC_DISCOVER, 1)).size(), 1u);
  setMode(CMS_SYNC_MODE_STRICT, 0x17);
  ++link.clock;
  // Read again only after the settings period.
  EXPECT_EQ(ask(ext.request(SEC_DISCOVER, 5)).size(), 1u);
  link.clock += SEC_SETTINGS_PERIOD - 1;
  EXPECT_TRUE(ask(ext.request(SEC_DISCOVER, 2)).empty());
  Extender renewed(0x17);
  SecMessage m;
  EXPECT_EQ(renewed.open(ask(renewed.request(SEC_DISCOVER, 3)).at(0), &m), SEC_OFFER);
  // Within the period the settings are not read again.
  setMode(CMS_SYNC_MODE_STRICT, 0x5e);
  EXPECT_EQ(ask(renewed.request(SEC_DISCOVER, 4)).size(), 1u);
}

// A gateway idle in off, then moved to strict: the first secured discovery
// (which its off filter lets in) has it read its settings and answer at once.
TEST_F(SecureServer, AnOffGatewayMovedToStrictAnswersTheFirstSecuredDiscovery) {
  setMode(CMS_SYNC_MODE_OFF, 0x5e);
  EXPECT_TRUE(ask(ext.request(SEC_DISCOVER, 1)).empty());  // off: ignored
  setMode(CMS_SYNC_MODE_STRICT, 0x5e);
  link.clock += SEC_SETTINGS_PERIOD;
  SecMessage m;
  const std::vector<Bytes> sent = ask(ext.request(SEC_DISCOVER, 2));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ext.open(sent[0], &m), SEC_OFFER);
}

// Checks queued together share one read of the model, as plain ones do: a
// check already on the link when the last read began is answered from it; one
// that came after reads again and carries a change made meanwhile.
TEST_F(SecureServer, QueuedChecksShareOneRead) {
  link.stamps = true;
  SecMessage m;
  ASSERT_EQ(ext.open(ask(ext.request(SEC_CHECK, 1, kId)).at(0), &m), SEC_OK);
  const uint32_t before = m.crc;
  link.sent.clear();
  for (uint8_t i = 2; i < 5; ++i) link.queue(ext.request(SEC_CHECK, i, kId));
  const int locks = fakecms::stats().lockAcquired;
  server_pass(state);  // came after the last read: reads
  fakecms::model().wifi[0].ssid = std::string("Other");
  server_pass(state);
  server_pass(state);
  ASSERT_EQ(link.sent.size(), 3u);
  for (const Bytes &f : link.sent) {
    ASSERT_EQ(ext.open(f, &m), SEC_OK);
    EXPECT_EQ(m.crc, before);
  }
  EXPECT_EQ(fakecms::stats().lockAcquired - locks, 1);
  ASSERT_EQ(ext.open(ask(ext.request(SEC_CHECK, 5, kId)).at(0), &m), SEC_OK);
  EXPECT_NE(m.crc, before);  // came after the change: read again
}

// With the platform's change notice the server reads nothing while nothing
// changes, waits as long as a plain one, and a change sends its SEC_NOTIFY in
// the pass the notice ends; mode and key are taken at once too.
class NoticedServer : public SecureServer {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    fakecms::captureAllLevels(true);
    fakecms::setChangeNotice(true);
    setMode(CMS_SYNC_MODE_STRICT, 0x5e);
    setSyncIo(&link);
    listPath = dir.file("plc_list.txt");
    ASSERT_TRUE(server_init(state, kGw, listPath.c_str()));
    server_pass(state);  // the first look: settings and CRC read
    server_pass(state);  // the list written
  }
  // One pass with no frame, the clock where it is: what it sent.
  std::vector<Bytes> pass() {
    link.sent.clear();
    server_pass(state);
    return link.sent;
  }
};

TEST_F(NoticedServer, IdleServerReadsNothingAndWaitsLikeAPlainOne) {
  const int locks = fakecms::stats().lockAcquired;
  const uint32_t start = link.clock;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(pass().empty());
  EXPECT_EQ(fakecms::stats().lockAcquired, locks);
  EXPECT_EQ(link.clock - start, 10 * kServerMaxWaitSec);  // each wait the longest
  EXPECT_EQ(fakecms::countOf(fakecms::Kind::NoticeTake), 0);
}

TEST_F(NoticedServer, ChangeSendsItsNotifyAtOnce) {
  const uint32_t start = link.clock;
  fakecms::model().wifi[0].ssid = std::string("Pushed");
  fakecms::noteChange();
  EXPECT_TRUE(pass().empty());  // the wait ends on the notice, at once ...
  EXPECT_EQ(link.clock, start);
  const std::vector<Bytes> out = pass();  // ... and the next pass looks first
  ASSERT_EQ(out.size(), 1u);
  SecMessage m;
  ASSERT_EQ(ext.open(out[0], &m), SEC_NOTIFY);
  // Its copies come a second apart, then the server waits its longest again.
  EXPECT_EQ(link.clock, start + 1);
  for (uint32_t i = 0; i < SEC_NOTIFY_COPIES; ++i) EXPECT_EQ(pass().size(), 1u);
  EXPECT_EQ(server_wait_seconds(state, link.clock), kServerMaxWaitSec);
  SecMessage ok;
  ASSERT_EQ(ext.open(ask(ext.request(SEC_CHECK, 1, kId)).at(0), &ok), SEC_OK);
  EXPECT_EQ(m.crc, ok.crc);
  // A notice with no change of the snapshot (another setting) sends nothing.
  fakecms::model().plc[0].macAddress = std::string("00:1A:2B:3C:4D:5F");
  fakecms::noteChange();
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(state.sec.notifies, 1 + SEC_NOTIFY_COPIES);
}

TEST_F(NoticedServer, ModeAndKeyAreTakenAtOnce) {
  setMode(CMS_SYNC_MODE_STRICT, 0x17);
  fakecms::noteChange();
  pass();
  Extender renewed(0x17);
  SecMessage m;
  EXPECT_EQ(renewed.open(ask(renewed.request(SEC_DISCOVER, 3)).at(0), &m), SEC_OFFER);
  EXPECT_TRUE(ask(ext.request(SEC_DISCOVER, 4)).empty());
  setMode(CMS_SYNC_MODE_OFF, -1);
  fakecms::noteChange();
  pass();
  EXPECT_EQ(ask(plain(CONFIG_DISCOVER)).size(), 1u);
}

// A check the lock refused is tried again a second later; a notice that
// stops working hands over to the timer of one look a second.
TEST_F(NoticedServer, FailedLookIsTriedAgainAndABrokenNoticeFallsBackToTheTimer) {
  fakecms::model().wifi[0].ssid = std::string("Pushed");
  fakecms::noteChange();
  const int acquires = fakecms::countOf(fakecms::Kind::LockAcquire);
  fakecms::failNth(fakecms::Kind::LockAcquire, acquires + 1, CMS_RET_TIMED_OUT);
  pass();
  EXPECT_TRUE(pass().empty());  // the lock refused
  EXPECT_EQ(server_wait_seconds(state, link.clock), 1u);
  ++link.clock;
  ASSERT_EQ(pass().size(), 1u);
  EXPECT_EQ(state.sec.notifies, 1u);
  for (uint32_t i = 0; i < SEC_NOTIFY_COPIES; ++i) pass();  // the copies
  EXPECT_EQ(state.sec.notifies, 1 + SEC_NOTIFY_COPIES);

  const int fds = fakecms::countOf(fakecms::Kind::NoticeFd);
  fakecms::failFrom(fakecms::Kind::NoticeFd, fds + 1, -1);
  fakecms::noteChange();
  pass();
  pass();
  EXPECT_EQ(syncLink().noticeFd, -1);
  fakecms::model().wifi[0].ssid = std::string("Timed");
  EXPECT_EQ(server_wait_seconds(state, link.clock), 1u);
  EXPECT_EQ(idle().size(), 1u);  // the next second's look finds it
  fakecms::setChangeNotice(false);
}

// The server keeps one challenge per client, for as many clients as the
// registry holds; one more client takes the place of the stalest, whose next
// check then is not recorded, while every other client's is.
TEST_F(SecureServer, OneChallengePerClientUpToTheTableTheStalestMakesRoom) {
  const size_t clients = SEC_CHECK_PEERS + 1;
  std::vector<uint8_t> macs(clients * 6);
  std::vector<uint8_t> challenges(clients * SEC_CHALLENGE_LEN);
  for (size_t i = 0; i < clients; ++i) {
    uint8_t *m = &macs[i * 6];
    const uint8_t id[6] = {0x02, 0x10, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    std::memcpy(m, id, 6);
    ext.mac = m;
    SecMessage ok;
    ASSERT_EQ(ext.open(ask(ext.request(SEC_CHECK, 1, kId)).at(0), &ok), SEC_OK) << i;
    std::memcpy(&challenges[i * SEC_CHALLENGE_LEN], ok.serverChallenge, SEC_CHALLENGE_LEN);
    ++link.clock;  // issued a second apart: the first is the stalest
  }
  const uint32_t stale = state.sec.staleChecks;
  for (size_t i : {size_t(1), size_t(2), size_t(500), clients - 1, size_t(0)}) {
    ext.mac = &macs[i * 6];
    ask(ext.request(SEC_CHECK, 2, kId, &challenges[i * SEC_CHALLENGE_LEN]));
    EXPECT_EQ(state.sec.staleChecks - stale, i == 0 ? 1u : 0u) << i;
  }
  ext.mac = kExt;
}

}  // namespace
