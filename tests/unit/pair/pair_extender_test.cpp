// wlsyn_pair as an extender over the in-memory link, the fake clock and the
// fake platform: a press, the exchange with a gateway played here from the
// documented frames, the key and mode stored (model and flash, one save) and
// the end of the program; what aborts it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config_platform.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "pair_program.h"
#include "pairing.h"
#include "sync_io.h"
#include "wire_frame.h"

namespace {

using Bytes = FakeLink::Bytes;

const uint8_t kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0e};
const uint8_t kGw[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
const uint8_t kOther[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x02};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const char kOverlap[] = "aborted (more than one device is pairing: press again)";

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

class ExtenderPairingTest : public ::testing::Test {
 public:  // the rows of a table call the helpers
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();  // factory-new: off, no key
    fakecms::captureAllLevels(true);
    setSyncIo(&link);
    link.sent.clear();
    running = false;
  }
  void TearDown() override { setSyncIo(nullptr); }
  void pass() { running = pair_pass(state); }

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
  // The program started (the press), then the pass that sends the first
  // hello; its commitment.
  Bytes press() {
    running = pair_begin(state, PAIR_ROLE_EXTENDER, kOwn);
    EXPECT_TRUE(running);
    pass();
    const std::vector<Bytes> h = sentOf(PAIR_HELLO);
    EXPECT_FALSE(h.empty());
    return h.empty() ? Bytes(32) : Bytes(h.back().begin() + 29, h.back().begin() + 61);
  }
  // The frame, taken in one pass; what it brings about (a reveal, a status)
  // comes at the start of the next.
  void deliver(const Bytes &f) {
    link.queue(f);
    pass();
    pass();
  }
  Bytes revealedPk() const {
    const std::vector<Bytes> r = sentOf(PAIR_REVEAL);
    EXPECT_FALSE(r.empty());
    return r.empty() ? Bytes(32) : Bytes(r.back().begin() + 29, r.back().begin() + 61);
  }

  FakeLink link;
  PairState state;
  bool running = false;  // the program runs (its last pass said so)
};

TEST_F(ExtenderPairingTest, PressedTakesTheKeyAndModeAndThenSyncsSecured) {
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
  EXPECT_EQ(fakecms::model().syncKey, wire::hex(gw.syncKey, 32));
  ASSERT_TRUE(fakecms::flash().has_value());
  EXPECT_EQ(fakecms::flash()->syncKey, wire::hex(gw.syncKey, 32));
  EXPECT_EQ(fakecms::flash()->syncMode, "strict");
  EXPECT_EQ(fakecms::stats().flashSaves, savesBefore + 1);
  EXPECT_EQ(fakecms::model().wifi, wifiBefore);  // a pairing changes no Wi-Fi setting
  uint8_t session[32];
  ASSERT_EQ(pairGatewayKey(&gw.kp, pk.data(), session), 0);
  char code[7];
  pairCode(session, code);
  EXPECT_EQ(status(), std::string("paired (code ") + code + ")");
  // Published as it changed: the seconds left while waiting, paired.
  const std::vector<std::string> &lines = fakecms::pairStatusLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "waiting (120 s left)");
  for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("waiting (1", 0), 0u);
  for (const auto &l : fakecms::logLines())
    EXPECT_EQ(l.message.find(wire::hex(gw.syncKey, 32)), std::string::npos) << l.message;

  // Paired, the program ends: nothing more is sent, its secrets are wiped.
  EXPECT_FALSE(running);
  link.sent.clear();
  pass();
  EXPECT_FALSE(running);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(sodium_is_zero(state.run.own.sk, sizeof state.run.own.sk), 1);
}

// A press request left from before the start is not a second press (which
// would start over with a new key pair): one commitment throughout.
TEST_F(ExtenderPairingTest, APressFromBeforeIsDroppedAndARepeatComesEverySecond) {
  fakecms::pressPair();
  press();
  const uint32_t t0 = link.clock;
  for (int i = 0; i < 6; ++i) pass();
  const std::vector<Bytes> h = sentOf(PAIR_HELLO);
  EXPECT_EQ(h.size(), size_t(link.clock - t0) + 1);  // one a second
  EXPECT_EQ(h.front(), h.back());                    // the same commitment throughout
}

// What ends a pairing without a key: each row after the press.
TEST_F(ExtenderPairingTest, WhatAbortsItOrIsIgnored) {
  struct Row {
    const char *name;
    std::function<void(ExtenderPairingTest &, Gateway &, const Bytes &commit)> act;
    std::string want;  // the status after; "waiting" for any waiting line
  };
  const Row rows[] = {
      {"another extender's hello",
       [](ExtenderPairingTest &t, Gateway &, const Bytes &) { t.deliver(hello(kOther)); },
       kOverlap},
      {"an offer to another extender",
       [](ExtenderPairingTest &t, Gateway &gw, const Bytes &) {
         uint8_t other[PAIR_COMMIT_LEN] = {0x55};
         t.deliver(gw.offer(other));
       },
       kOverlap},
      {"a second gateway's offer",
       [](ExtenderPairingTest &t, Gateway &gw, const Bytes &commit) {
         t.deliver(gw.offer(commit.data()));
         Gateway second;
         second.mac = kOther;
         t.deliver(second.offer(commit.data()));
       },
       kOverlap},
      {"a key sealed for another exchange",
       [](ExtenderPairingTest &t, Gateway &gw, const Bytes &commit) {
         t.deliver(gw.offer(commit.data()));
         PairKeyPair stranger;
         pairNewKeyPair(&stranger);
         t.deliver(gw.key(stranger.pk));
       },
       "waiting"},
      {"a key before any offer",
       [](ExtenderPairingTest &t, Gateway &gw, const Bytes &) {
         PairKeyPair stranger;
         pairNewKeyPair(&stranger);
         t.deliver(gw.key(stranger.pk));
       },
       "waiting"},
      {"the window runs out",
       [](ExtenderPairingTest &t, Gateway &, const Bytes &) {
         for (int i = 0; i < 130; ++i) t.pass();
       },
       "aborted (no gateway answered in 120 s)"},
      {"the window runs out after the offer",
       [](ExtenderPairingTest &t, Gateway &gw, const Bytes &commit) {
         t.deliver(gw.offer(commit.data()));
         for (int i = 0; i < 130; ++i) t.pass();
       },
       "aborted (no key from the gateway in time)"},
      {"the save fails",
       [](ExtenderPairingTest &t, Gateway &gw, const Bytes &commit) {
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
    EXPECT_EQ(running, r.want == "waiting");  // an aborted pairing ends the program
  }
}

// Another extender asking in the window: one more hello (it may have begun
// after our last one and must hear of us), then this one aborts and ends.
TEST_F(ExtenderPairingTest, AnotherExtenderAskingInTheWindowAbortsAfterOneMoreHello) {
  press();
  pass();
  EXPECT_EQ(status().rfind("waiting (", 0), 0u) << status();
  link.queue(hello(kOther));
  pass();  // takes it
  const size_t before = sentOf(PAIR_HELLO).size();
  pass();  // one more hello, aborted
  EXPECT_EQ(status(), kOverlap);
  EXPECT_FALSE(running);
  EXPECT_EQ(sentOf(PAIR_HELLO).size(), before + 1);
  deliver(hello(kOther));  // aborted: nothing more is sent
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(sentOf(PAIR_HELLO).size(), before + 1);
}

// Also once a gateway answered (this extender then sends reveals, which the
// other does not see): one more hello, so that the other aborts too.
TEST_F(ExtenderPairingTest, AnotherExtenderAskingAfterTheOfferGetsOneMoreHello) {
  Gateway gw;
  const Bytes commit = press();
  deliver(gw.offer(commit.data()));
  ASSERT_FALSE(sentOf(PAIR_REVEAL).empty());
  const size_t before = sentOf(PAIR_HELLO).size();
  deliver(hello(kOther));
  EXPECT_EQ(status(), kOverlap);
  EXPECT_FALSE(running);
  const std::vector<Bytes> h = sentOf(PAIR_HELLO);
  ASSERT_EQ(h.size(), before + 1);
  EXPECT_EQ(Bytes(h.back().begin(), h.back().begin() + 6), Bytes(kBcast, kBcast + 6));
  EXPECT_EQ(Bytes(h.back().begin() + 29, h.back().begin() + 61), commit);
}

}  // namespace
