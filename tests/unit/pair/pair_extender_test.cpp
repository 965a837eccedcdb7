// The extender's side of push-button pairing over the in-memory link, the
// fake clock and the fake platform: a press, the exchange with a gateway
// played here from the documented frames, the key and mode stored (model
// and flash, one save) and the secured sync that follows; what aborts it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client.h"
#include "config_platform.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "pairing.h"
#include "sync_io.h"
#include "test_dir.h"
#include "wire_frame.h"

namespace {

using Bytes = FakeLink::Bytes;

const uint8_t kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0e};
const uint8_t kGw[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
const uint8_t kOther[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x02};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const char kOverlap[] = "aborted (more than one device is pairing: press again)";

std::string hexOf(const uint8_t *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

// A gateway that is pairing: its key pair, and the frames it would send.
struct Gateway {
  PairKeyPair kp{};
  const uint8_t *mac = kGw;
  uint8_t syncKey[32];
  Gateway() {
    EXPECT_EQ(pairNewKeyPair(&kp), 0);
    for (size_t i = 0; i < sizeof syncKey; ++i) syncKey[i] = uint8_t(0xA0 + i);
  }
  Bytes offer(const uint8_t *commit) const {
    uint8_t f[PAIR_FRAME_MAX];
    const size_t n = pairBuild(PAIR_OFFER, mac, kBcast, commit, kp.pk, f);
    return Bytes(f, f + n);
  }
  Bytes key(const uint8_t *extenderPk, int32_t mode = CMS_SYNC_MODE_STRICT) const {
    uint8_t k[32], f[PAIR_KEY_LEN];
    EXPECT_EQ(pairGatewayKey(&kp, extenderPk, k), 0);
    EXPECT_EQ(pairSealKey(k, mac, kOwn, mode, syncKey, f), 0);
    return Bytes(f, f + sizeof f);
  }
};

Bytes hello(const uint8_t *src) {
  uint8_t commit[PAIR_COMMIT_LEN] = {0x99};
  uint8_t f[PAIR_FRAME_MAX];
  const size_t n = pairBuild(PAIR_HELLO, src, kBcast, commit, nullptr, f);
  return Bytes(f, f + n);
}

class ClientPairingTest : public ::testing::Test {
 public:  // the rows of a table call the helpers
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();  // factory-new: off, no key
    fakecms::captureAllLevels(true);
    setSyncIo(&link);
    cs.serMacFile = file.c_str();
    client_reset(cs);
    memcpy(cs.ownMac, kOwn, 6);
    client_pass(cs);  // the first pass: settings read, status published
  }
  void TearDown() override { setSyncIo(nullptr); }

  std::vector<Bytes> sentOf(uint16_t type) const {
    std::vector<Bytes> out;
    for (const Bytes &f : link.sent)
      if (wire::be16(f, 14) == type) out.push_back(f);
    return out;
  }
  std::string status() const {
    const auto &l = fakecms::pairStatusLines();
    return l.empty() ? "" : l.back();
  }
  // Press, then the pass that sends the first hello; its commitment.
  Bytes press() {
    fakecms::pressPair();
    client_pass(cs);
    const std::vector<Bytes> h = sentOf(PAIR_HELLO);
    EXPECT_FALSE(h.empty());
    return h.empty() ? Bytes(32) : Bytes(h.back().begin() + 29, h.back().begin() + 61);
  }
  // The frame, taken in one pass; what it brings about (a reveal, a status)
  // comes at the start of the next.
  void deliver(const Bytes &f) {
    link.queue(f);
    client_pass(cs);
    client_pass(cs);
  }
  Bytes revealedPk() const {
    const std::vector<Bytes> r = sentOf(PAIR_REVEAL);
    EXPECT_FALSE(r.empty());
    return r.empty() ? Bytes(32) : Bytes(r.back().begin() + 29, r.back().begin() + 61);
  }

  FakeLink link;
  ClientState cs;
  TestDir tmp{"client_pairing"};
  const std::string file = tmp.file("wlSynSerMacFile");
};

TEST_F(ClientPairingTest, PressedTakesTheKeyAndModeAndThenSyncsSecured) {
  EXPECT_EQ(status(), "idle");
  const auto wifiBefore = fakecms::model().wifi;
  Gateway gw;
  const Bytes commit = press();
  EXPECT_EQ(status(), "waiting (120 s left)");
  const std::vector<Bytes> hellos = sentOf(PAIR_HELLO);
  EXPECT_EQ(Bytes(hellos[0].begin(), hellos[0].begin() + 6), Bytes(kBcast, kBcast + 6));

  deliver(gw.offer(commit.data()));
  const std::vector<Bytes> reveals = sentOf(PAIR_REVEAL);
  ASSERT_EQ(reveals.size(), 1u);
  EXPECT_EQ(Bytes(reveals[0].begin(), reveals[0].begin() + 6), Bytes(kGw, kGw + 6));
  const Bytes pk = revealedPk();
  uint8_t want[PAIR_COMMIT_LEN];
  pairCommit(pk.data(), want);
  EXPECT_EQ(commit, Bytes(want, want + 32));  // the key revealed is the one committed to

  const int savesBefore = fakecms::stats().flashSaves;
  deliver(gw.key(pk.data()));
  EXPECT_EQ(fakecms::model().syncMode, "strict");
  EXPECT_EQ(fakecms::model().syncKey, hexOf(gw.syncKey, 32));
  ASSERT_TRUE(fakecms::flash().has_value());
  EXPECT_EQ(fakecms::flash()->syncKey, hexOf(gw.syncKey, 32));
  EXPECT_EQ(fakecms::flash()->syncMode, "strict");
  EXPECT_EQ(fakecms::stats().flashSaves, savesBefore + 1);
  EXPECT_EQ(fakecms::model().wifi, wifiBefore);  // a pairing changes no Wi-Fi setting
  uint8_t session[32];
  ASSERT_EQ(pairGatewayKey(&gw.kp, pk.data(), session), 0);
  char code[7];
  pairCode(session, code);
  EXPECT_EQ(status(), std::string("paired (code ") + code + ")");
  // Published as it changed: idle, the seconds left while waiting, paired.
  const std::vector<std::string> &lines = fakecms::pairStatusLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "idle");
  EXPECT_EQ(lines[1], "waiting (120 s left)");
  for (size_t i = 2; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("waiting (1", 0), 0u);
  for (const auto &l : fakecms::logLines())
    EXPECT_EQ(l.message.find(hexOf(gw.syncKey, 32)), std::string::npos) << l.message;

  // The next pass reads the new settings: the secured discovery begins.
  link.sent.clear();
  client_pass(cs);
  EXPECT_FALSE(sentOf(17).empty());  // SEC_DISCOVER
  EXPECT_TRUE(sentOf(PAIR_HELLO).empty() && sentOf(PAIR_REVEAL).empty());
}

TEST_F(ClientPairingTest, APressBeforeTheFirstPassIsDroppedAndARepeatComesEverySecond) {
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  client_reset(cs);
  memcpy(cs.ownMac, kOwn, 6);
  fakecms::pressPair();
  client_pass(cs);
  EXPECT_TRUE(sentOf(PAIR_HELLO).empty());
  EXPECT_EQ(status(), "idle");
  press();
  const uint32_t t0 = link.clock;
  for (int i = 0; i < 6; ++i) client_pass(cs);
  const std::vector<Bytes> h = sentOf(PAIR_HELLO);
  EXPECT_EQ(h.size(), size_t(link.clock - t0) + 1);  // one a second, none lost to the 5 s pace
  EXPECT_EQ(h.front(), h.back());                    // the same commitment throughout
}

// What ends a pairing without a key: each row after the press.
TEST_F(ClientPairingTest, WhatAbortsItOrIsIgnored) {
  struct Row {
    const char *name;
    std::function<void(ClientPairingTest &, Gateway &, const Bytes &commit)> act;
    std::string want;  // the status after; "waiting" for any waiting line
  };
  const Row rows[] = {
      {"another extender's hello",
       [](ClientPairingTest &t, Gateway &, const Bytes &) { t.deliver(hello(kOther)); }, kOverlap},
      {"an offer to another extender",
       [](ClientPairingTest &t, Gateway &gw, const Bytes &) {
         uint8_t other[PAIR_COMMIT_LEN] = {0x55};
         t.deliver(gw.offer(other));
       },
       kOverlap},
      {"a second gateway's offer",
       [](ClientPairingTest &t, Gateway &gw, const Bytes &commit) {
         t.deliver(gw.offer(commit.data()));
         Gateway second;
         second.mac = kOther;
         t.deliver(second.offer(commit.data()));
       },
       kOverlap},
      {"a key sealed for another exchange",
       [](ClientPairingTest &t, Gateway &gw, const Bytes &commit) {
         t.deliver(gw.offer(commit.data()));
         PairKeyPair stranger;
         pairNewKeyPair(&stranger);
         t.deliver(gw.key(stranger.pk));
       },
       "waiting"},
      {"a key before any offer",
       [](ClientPairingTest &t, Gateway &gw, const Bytes &) {
         PairKeyPair stranger;
         pairNewKeyPair(&stranger);
         t.deliver(gw.key(stranger.pk));
       },
       "waiting"},
      {"the window runs out",
       [](ClientPairingTest &t, Gateway &, const Bytes &) {
         for (int i = 0; i < 130; ++i) client_pass(t.cs);
       },
       "aborted (no gateway answered in 120 s)"},
      {"the window runs out after the offer",
       [](ClientPairingTest &t, Gateway &gw, const Bytes &commit) {
         t.deliver(gw.offer(commit.data()));
         for (int i = 0; i < 130; ++i) client_pass(t.cs);
       },
       "aborted (no key from the gateway in time)"},
      {"the save fails",
       [](ClientPairingTest &t, Gateway &gw, const Bytes &commit) {
         fakecms::failNth(fakecms::Kind::Save, 1, CMS_RET_INTERNAL_ERROR);
         t.deliver(gw.offer(commit.data()));
         t.deliver(gw.key(t.revealedPk().data()));
       },
       "aborted (the key could not be stored)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    Gateway gw;
    const Bytes commit = press();
    r.act(*this, gw, commit);
    if (r.want == "waiting")
      EXPECT_EQ(status().rfind("waiting (", 0), 0u) << status();
    else
      EXPECT_EQ(status(), r.want);
    EXPECT_EQ(fakecms::model().syncKey, "");
    EXPECT_EQ(fakecms::model().syncMode, "off");
    EXPECT_TRUE(!fakecms::flash() || fakecms::flash()->syncKey.empty());
  }
}

// Another extender asking in the window: one more hello (it may have begun
// after our last one and must hear of us), then this one aborts. A hello
// seen before the press (an extender paired just before) is no rival.
TEST_F(ClientPairingTest, AnotherExtenderAskingInTheWindowAbortsAfterOneMoreHello) {
  link.queue(hello(kOther));
  client_pass(cs);
  press();
  client_pass(cs);
  EXPECT_EQ(status().rfind("waiting (", 0), 0u) << status();
  link.queue(hello(kOther));
  client_pass(cs);  // takes it
  const size_t before = sentOf(PAIR_HELLO).size();
  client_pass(cs);  // one more hello, aborted
  EXPECT_EQ(status(), kOverlap);
  EXPECT_EQ(sentOf(PAIR_HELLO).size(), before + 1);
  deliver(hello(kOther));  // aborted: nothing more is sent
  for (int i = 0; i < 3; ++i) client_pass(cs);
  EXPECT_EQ(sentOf(PAIR_HELLO).size(), before + 1);
}

}  // namespace
