// wlsyn_pair as the gateway over the in-memory link, the fake clock and the
// fake platform: a press, the exchange with an extender played here from the
// documented frames, the key and mode it receives (opened as the extender
// would), a key made when there is none, what aborts it or is ignored, and
// the end of the program.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config_platform.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "pair_open_key.h"
#include "pair_program.h"
#include "pairing.h"
#include "sync_io.h"
#include "wire_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kGw[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x01};
const uint8_t kExt[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0A};
const uint8_t kOther[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0B};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const char kOverlap[] = "aborted (more than one device is pairing: press again)";

// An extender that is pairing: its key pair and the frames it sends.
struct Extender {
  PairKeyPair kp{};
  const uint8_t *mac = kExt;
  Extender() { EXPECT_EQ(pairNewKeyPair(&kp), 0); }
  Bytes hello() const {
    uint8_t commit[PAIR_COMMIT_LEN], f[PAIR_FRAME_MAX];
    pairCommit(kp.pk, commit);
    return Bytes(f, f + pairBuild(PAIR_HELLO, mac, kBcast, commit, nullptr, f));
  }
  Bytes reveal(const uint8_t *pk = nullptr) const {
    uint8_t f[PAIR_FRAME_MAX];
    return Bytes(f, f + pairBuild(PAIR_REVEAL, mac, kGw, nullptr, pk ? pk : kp.pk, f));
  }
  // Opens a PAIR_KEY with the key of the exchange with the offer's gateway key.
  int open(const Bytes &key, const Bytes &offer, int32_t *mode, uint8_t syncKey[32]) const {
    uint8_t k[32];
    if (pairExtenderKey(&kp, offer.data() + 29 + 32, k) != 0) return -1;
    return openKey(k, key.data(), key.size(), mode, syncKey);
  }
};

class GatewayPairingTest : public ::testing::Test {
 public:  // the rows of a table call the helpers
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    fakecms::setSyncMode(CMS_SYNC_MODE_STRICT);
    fakecms::setSyncKey(std::vector<uint8_t>(32, 0x5e));
    fakecms::captureAllLevels(true);
    setSyncIo(&link);
    link.sent.clear();
    running = false;
  }
  void TearDown() override { setSyncIo(nullptr); }
  void pass() { running = pair_pass(state); }
  void deliver(const Bytes &f) {
    link.queue(f);
    pass();
  }
  // The program started (the press), or pressed again while it runs; then a pass.
  void press() {
    if (running) {
      fakecms::pressPair();
    } else {
      running = pair_begin(state, PAIR_ROLE_GATEWAY, kGw);
      EXPECT_TRUE(running);
    }
    pass();
  }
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

  FakeLink link;
  PairState state;
  bool running = false;  // the program runs (its last pass said so)
};

TEST_F(GatewayPairingTest, PressedSendsTheHouseholdKeySealedToTheExtenderThatAsked) {
  Extender ex;
  press();
  EXPECT_EQ(status(), "waiting (120 s left)");
  deliver(ex.hello());
  const std::vector<Bytes> offers = sentOf(PAIR_OFFER);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(Bytes(offers[0].begin(), offers[0].begin() + 6), Bytes(kBcast, kBcast + 6));
  const Bytes h = ex.hello();
  EXPECT_EQ(Bytes(offers[0].begin() + 29, offers[0].begin() + 61), Bytes(h.begin() + 29, h.end()));

  deliver(ex.reveal());
  const std::vector<Bytes> keys = sentOf(PAIR_KEY);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(Bytes(keys[0].begin(), keys[0].begin() + 6), Bytes(kExt, kExt + 6));
  int32_t mode = -1;
  uint8_t got[32];
  ASSERT_EQ(ex.open(keys[0], offers[0], &mode, got), PAIR_RES_OK);
  EXPECT_EQ(mode, CMS_SYNC_MODE_STRICT);
  EXPECT_EQ(Bytes(got, got + 32), Bytes(32, 0x5e));
  uint8_t session[32];
  ASSERT_EQ(pairExtenderKey(&ex.kp, offers[0].data() + 61, session), 0);
  char code[7];
  pairCode(session, code);
  EXPECT_EQ(status(), std::string("paired (code ") + code + ")");
  EXPECT_EQ(fakecms::stats().flashSaves, 0);  // the key it had: nothing stored

  // The key frame lost: the same reveal gets the same frame again; a new
  // hello after the pairing is not answered.
  deliver(ex.reveal());
  ASSERT_EQ(sentOf(PAIR_KEY).size(), 2u);
  EXPECT_EQ(sentOf(PAIR_KEY)[1], keys[0]);
  deliver(Extender().hello());
  EXPECT_EQ(sentOf(PAIR_OFFER).size(), 1u);
  // Then the program ends, paired (a bound, not a timing).
  for (int i = 0; i < 20 && running; ++i) pass();
  EXPECT_FALSE(running);
  EXPECT_EQ(status(), std::string("paired (code ") + code + ")");
  EXPECT_EQ(sodium_is_zero(state.keyFrame, sizeof state.keyFrame), 1);  // wiped
}

TEST_F(GatewayPairingTest, AGatewayWithoutAKeyMakesOneAndSendsIt) {
  fakecms::setSyncMode(CMS_SYNC_MODE_OFF);
  fakecms::model().syncKey.clear();
  Extender ex;
  press();
  deliver(ex.hello());
  deliver(ex.reveal());
  ASSERT_EQ(sentOf(PAIR_KEY).size(), 1u);
  int32_t mode = -1;
  uint8_t got[32];
  ASSERT_EQ(ex.open(sentOf(PAIR_KEY)[0], sentOf(PAIR_OFFER)[0], &mode, got), PAIR_RES_OK);
  EXPECT_EQ(mode, CMS_SYNC_MODE_OFF);
  EXPECT_EQ(fakecms::model().syncKey, wire::hex(got, 32));
  ASSERT_TRUE(fakecms::flash().has_value());
  EXPECT_EQ(fakecms::flash()->syncKey, wire::hex(got, 32));
  EXPECT_EQ(fakecms::flash()->syncMode, "off");
  EXPECT_EQ(fakecms::stats().flashSaves, 1);
  EXPECT_NE(Bytes(got, got + 32), Bytes(32, 0));
}

// Each row after the press; no key goes out in any.
TEST_F(GatewayPairingTest, WhatAbortsItOrIsIgnored) {
  struct Row {
    const char *name;
    std::function<void(GatewayPairingTest &)> act;
    std::string want;  // status after; "waiting" for any waiting line
  };
  const Row rows[] = {
      {"a second extender asks",
       [](GatewayPairingTest &t) {
         Extender a, b;
         b.mac = kOther;
         t.deliver(a.hello());
         t.deliver(b.hello());
         t.deliver(a.reveal());
       },
       kOverlap},
      {"another gateway offers",
       [](GatewayPairingTest &t) {
         Extender a;
         t.deliver(a.hello());
         uint8_t f[PAIR_FRAME_MAX], c[32] = {1}, pk[32] = {2};
         t.deliver(Bytes(f, f + pairBuild(PAIR_OFFER, kOther, kBcast, c, pk, f)));
         t.deliver(a.reveal());
       },
       kOverlap},
      {"a reveal of another key than committed to",
       [](GatewayPairingTest &t) {
         Extender a, b;
         t.deliver(a.hello());
         t.deliver(a.reveal(b.kp.pk));
       },
       "waiting"},
      {"a reveal from another MAC",
       [](GatewayPairingTest &t) {
         Extender a, b;
         b.mac = kOther;
         b.kp = a.kp;
         t.deliver(a.hello());
         t.deliver(b.reveal());
       },
       "waiting"},
      {"a reveal without a hello", [](GatewayPairingTest &t) { t.deliver(Extender().reveal()); },
       "waiting"},
      {"the window runs out",
       [](GatewayPairingTest &t) {
         t.link.clock += PAIR_WINDOW_SEC;
         t.pass();
       },
       "aborted (no extender asked in 120 s)"},
      {"the window runs out after a hello",
       [](GatewayPairingTest &t) {
         t.deliver(Extender().hello());
         t.link.clock += PAIR_WINDOW_SEC;
         t.pass();
       },
       "aborted (the extender did not finish in time)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    press();
    r.act(*this);
    if (r.want == "waiting")
      EXPECT_EQ(status().rfind("waiting (", 0), 0u) << status();
    else
      EXPECT_EQ(status(), r.want);
    EXPECT_TRUE(sentOf(PAIR_KEY).empty());
    EXPECT_EQ(running, r.want == "waiting");  // an aborted pairing ends the program
  }
}

// A press again while the program waits starts the window over with a new
// key pair: what the extender learnt of the first is of no use, a new hello
// is answered with the new key, and the key sent opens with that one.
TEST_F(GatewayPairingTest, APressAgainWhileWaitingStartsOver) {
  Extender a;
  press();
  deliver(a.hello());
  ASSERT_EQ(sentOf(PAIR_OFFER).size(), 1u);
  link.clock += 30;
  press();
  EXPECT_EQ(status(), "waiting (120 s left)");
  deliver(a.reveal());  // of the first window: no hello in this one
  EXPECT_TRUE(sentOf(PAIR_KEY).empty());
  deliver(a.hello());
  const std::vector<Bytes> offers = sentOf(PAIR_OFFER);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_NE(Bytes(offers[0].begin() + 61, offers[0].end()),  // the gateway's public keys
            Bytes(offers[1].begin() + 61, offers[1].end()));
  deliver(a.reveal());
  ASSERT_EQ(sentOf(PAIR_KEY).size(), 1u);
  int32_t mode = -1;
  uint8_t got[32];
  EXPECT_EQ(a.open(sentOf(PAIR_KEY)[0], sentOf(PAIR_OFFER)[1], &mode, got), PAIR_RES_OK);
  EXPECT_NE(a.open(sentOf(PAIR_KEY)[0], sentOf(PAIR_OFFER)[0], &mode, got), PAIR_RES_OK);
}

}  // namespace
