// The client's secured protocol over the in-memory link, the fake clock and
// the fake platform: which frames each mode sends, which answers it takes
// (only those that open with the key and bind the outstanding challenge of
// their request, once), and the early request on a server's SEC_NOTIFY.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client.h"
#include "composer.h"
#include "config_platform.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "secure_frame.h"
#include "sync_io.h"
#include "test_dir.h"
#include "wire_frame.h"

namespace {

using Bytes = FakeLink::Bytes;

const uint8_t kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0e};
const uint8_t kServer[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
const uint8_t kOther[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x02};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

const char kSnapshot[] =
    "{\"wlRadio\":\"0\",\"wlEnbl\":\"1\",\"wlSsid\":\"SecuredNet\",\"wlHide\":\"0\","
    "\"wlAuthMode\":\"psk2\",\"wlAuth\":\"0\",\"wlWep\":\"disabled\",\"wlWpaPsk\":\"sec-psk-0042\","
    "\"wlWpa\":\"aes\",\"wlKeyIndex\":\"1\",\"wlKey1\":\"wepk1\",\"wlKey2\":\"\",\"wlKey3\":\"\","
    "\"wlKey4\":\"\"}";

std::vector<uint8_t> keyOf(uint8_t b) {
  return std::vector<uint8_t>(32, b);
}

uint16_t typeOf(const Bytes &f) {
  return wire::be16(f, 14);
}
Bytes dstOf(const Bytes &f) {
  return Bytes(f.begin(), f.begin() + 6);
}
Bytes mac(const uint8_t *m) {
  return Bytes(m, m + 6);
}

// A server holding key: opens the client's request and seals the answer.
struct SecuredServer {
  SecKeys keys{};
  uint32_t crc = 0xC0FFEE01;
  std::string snapshot = kSnapshot;
  const uint8_t *mac = kServer;
  std::vector<SecMessage> seen;  // requests opened
  uint8_t nextChallenge = 0xC1;  // each SEC_OK's server challenge: 16 such bytes
  explicit SecuredServer(uint8_t keyByte) {
    std::vector<uint8_t> k = keyOf(keyByte);
    secDeriveKeys(k.data(), &keys);
  }
  // The answer to a sealed request (empty for anything else).
  Bytes answer(const Bytes &req) {
    static SecMessage m;
    if (secOpen(&keys, SEC_ROLE_SERVER, req.data(), req.size(), &m, nullptr) != SEC_RES_OK)
      return {};
    seen.push_back(m);
    SecMessage a;
    secWipeMessage(&a);
    std::memcpy(a.challenge, m.challenge, SEC_CHALLENGE_LEN);
    a.crc = crc;
    if (m.type == SEC_DISCOVER) a.type = SEC_OFFER;
    if (m.type == SEC_REQ) {
      a.type = SEC_ACK;
      a.textLen = snapshot.size();
      std::memcpy(a.text, snapshot.data(), snapshot.size());
    }
    if (m.type == SEC_CHECK) {
      a.type = SEC_OK;
      std::memset(a.serverChallenge, nextChallenge++, sizeof a.serverChallenge);
    }
    return seal(a, kOwn);
  }
  Bytes seal(const SecMessage &a, const uint8_t *dst) {
    uint8_t out[SEC_FRAME_MAX];
    size_t n = 0;
    EXPECT_EQ(secSeal(&keys, mac, dst, &a, out, sizeof out, &n), SEC_RES_OK);
    return Bytes(out, out + n);
  }
  Bytes notify(uint32_t c) {
    SecMessage a;
    secWipeMessage(&a);
    a.type = SEC_NOTIFY;
    a.crc = c;
    return seal(a, kBcast);
  }
};

// The link: each frame the client sends may get the server's answer queued
// ahead of everything else, as a server on the LAN answers within a millisecond.
struct AnsweringLink : FakeLink {
  std::function<Bytes(const Bytes &)> server;
  std::vector<uint32_t> sentAt;   // the clock at each frame sent
  std::vector<int64_t> sentAtMs;  // the same on the millisecond clock
  int send(const uint8_t *f, size_t len) override {
    const int r = FakeLink::send(f, len);
    if (r == 0) sentAt.push_back(clock);
    if (r == 0) sentAtMs.push_back(monoMs());
    if (r == 0 && server) {
      Bytes a = server(sent.back());
      if (!a.empty()) inbox.push_front(a);
    }
    return r;
  }
};

class SecureClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    fakecms::captureAllLevels(true);
    setMode(CMS_SYNC_MODE_STRICT, 0x5e);
    setSyncIo(&link);
    cs.serMacFile = file.c_str();
    client_reset(cs);
    memcpy(cs.ownMac, kOwn, 6);
  }
  void TearDown() override {
    setSyncIo(nullptr);
    unlink(file.c_str());
  }
  void setMode(int32_t mode, int keyByte) {
    fakecms::setSyncMode(mode);
    if (keyByte < 0) {
      fakecms::model().syncKey.clear();
    } else {
      fakecms::setSyncKey(keyOf(uint8_t(keyByte)));
    }
  }
  void answerWith(SecuredServer &srv) {
    link.server = [&srv](const Bytes &f) { return srv.answer(f); };
  }
  std::vector<uint16_t> typesSent() const {
    std::vector<uint16_t> t;
    for (const Bytes &b : link.sent) t.push_back(typeOf(b));
    return t;
  }
  int loggedCount(const std::string &needle) const {
    int n = 0;
    for (const auto &l : fakecms::logLines()) n += l.message.find(needle) != std::string::npos;
    return n;
  }
  std::string ssid() const { return fakecms::model().wifi[0].ssid; }

  AnsweringLink link;
  ClientState cs;
  TestDir tmp{"secure_client"};
  const std::string file = tmp.file("wlSynSerMacFile");
};

TEST_F(SecureClient, StrictSyncsSecuredOnlyAndChecksEveryFiveSeconds) {
  SecuredServer srv(0x5e);
  answerWith(srv);
  client_pass(cs);  // SEC_DISCOVER, SEC_OFFER taken
  client_pass(cs);  // SEC_REQ, SEC_ACK applied
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(ssid(), "SecuredNet");
  ASSERT_TRUE(fakecms::flash().has_value());
  EXPECT_EQ(g_config_crc, 0xC0FFEE01u);
  client_pass(cs);  // waits out the 5 s
  client_pass(cs);  // SEC_CHECK, SEC_OK with the same CRC
  EXPECT_EQ(typesSent(), (std::vector<uint16_t>{SEC_DISCOVER, SEC_REQ, SEC_CHECK}));
  EXPECT_EQ(dstOf(link.sent[0]), mac(kBcast));
  EXPECT_EQ(dstOf(link.sent[2]), mac(kServer));
  ASSERT_EQ(srv.seen.size(), 3u);
  EXPECT_NE(std::string(srv.seen[2].text).find("plcMac"), std::string::npos);  // the identity
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(TestDir::read(file), "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: 300\n");
  // The messages' lines: each traced under sendPackage, the request also in syslog.
  std::vector<std::string> traced, syslogged;
  for (const auto &l : fakecms::logLines())
    if (l.func == "sendPackage") traced.push_back(l.message);
  for (const auto &l : fakecms::syslogLines())
    if (l.message.find("configuration server.") != std::string::npos ||
        l.message.find("config data") != std::string::npos)
      syslogged.push_back(l.message);
  EXPECT_EQ(traced, (std::vector<std::string>{
                        "Discover secured configuration server.",
                        "Request to 02:AA:BB:CC:DD:01 for config data (secured).",
                        "Detect configuration server 02:AA:BB:CC:DD:01 data (secured)."}));
  EXPECT_EQ(syslogged,
            (std::vector<std::string>{"Request to 02:AA:BB:CC:DD:01 for config data (secured)."}));
}

// Answers the client must not take, each in strict, at the point where the
// real answer is awaited: the state stays, nothing is applied.
TEST_F(SecureClient, AnswersThatDoNotOpenOrBindChangeNothing) {
  struct Case {
    const char *name;
    std::function<Bytes(SecuredServer &, const Bytes &req)> forge;
  };
  const Case cases[] = {
      {"plain CONFIG_ACK from the server",
       [](SecuredServer &, const Bytes &) {
         return wire::frame(kOwn, kServer, CONFIG_ACK, 1, kSnapshot, wire::kLease, 0x2246);
       }},
      {"sealed with another key",
       [](SecuredServer &, const Bytes &req) {
         SecuredServer other(0x17);
         other.snapshot = std::string(kSnapshot);
         return other.answer(req);
       }},
      {"another challenge",
       [](SecuredServer &s, const Bytes &) {
         SecMessage a;
         secWipeMessage(&a);
         a.type = SEC_ACK;
         std::memset(a.challenge, 0xAB, sizeof a.challenge);
         a.textLen = s.snapshot.size();
         std::memcpy(a.text, s.snapshot.data(), a.textLen);
         return s.seal(a, kOwn);
       }},
      {"one byte flipped",
       [](SecuredServer &s, const Bytes &req) {
         Bytes a = s.answer(req);
         a[a.size() / 2] ^= 0x01;
         return a;
       }},
      {"from another server with the key",
       [](SecuredServer &, const Bytes &req) {
         SecuredServer other(0x5e);
         other.mac = kOther;
         return other.answer(req);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SecuredServer srv(0x5e);
    srv.snapshot = std::string(kSnapshot);
    answerWith(srv);
    client_pass(cs);  // offer taken
    ASSERT_EQ(cs.cli_state, CLI_REQUESTING);
    srv.snapshot.replace(srv.snapshot.find("SecuredNet"), 10, "ForgedNet!");
    link.server = [&](const Bytes &f) { return c.forge(srv, f); };
    client_pass(cs);  // SEC_REQ; the forged answer comes
    EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
    EXPECT_EQ(ssid(), "HomeNet");
    EXPECT_FALSE(fakecms::flash().has_value());
    TearDown();
  }
}

TEST_F(SecureClient, AnAnswerIsTakenOnceAndAReplayLaterChangesNothing) {
  SecuredServer srv(0x5e);
  Bytes ack;
  link.server = [&](const Bytes &f) {
    Bytes a = srv.answer(f);
    if (!a.empty() && typeOf(a) == SEC_ACK && ack.empty()) ack = a;
    return a;
  };
  client_pass(cs);
  client_pass(cs);
  ASSERT_EQ(ssid(), "SecuredNet");
  ASSERT_FALSE(ack.empty());
  // The gateway changes; the extender follows.
  srv.snapshot.replace(srv.snapshot.find("SecuredNet"), 10, "NewerNet!!");
  srv.crc = 0xC0FFEE02;
  client_pass(cs);
  client_pass(cs);  // SEC_CHECK: the CRC differs
  client_pass(cs);  // SEC_REQ: applied
  ASSERT_EQ(ssid(), "NewerNet!!");
  // The old answer replayed, alone and while a request is outstanding.
  link.server = nullptr;
  link.queue(ack);
  client_pass(cs);
  link.queue(ack);
  cs.cli_state = CLI_REQUESTING;
  cs.repeatState = -1;
  client_pass(cs);  // a fresh SEC_REQ goes out; the replay binds the old challenge
  EXPECT_EQ(ssid(), "NewerNet!!");
  EXPECT_EQ(g_config_crc, 0xC0FFEE02u);
  EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
}

TEST_F(SecureClient, StrictWithoutKeySendsNothingAndSaysSoOnce) {
  setMode(CMS_SYNC_MODE_STRICT, -1);
  link.queue(wire::frame(kOwn, kServer, CONFIG_OFFER, 0, "", wire::kLease, 0x2246));
  for (int i = 0; i < 4; ++i) client_pass(cs);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(loggedCount("sync.mode is strict but no sync.key is set: not syncing."), 1);
  // A key set while it runs is taken without a restart.
  setMode(CMS_SYNC_MODE_STRICT, 0x5e);
  SecuredServer srv(0x5e);
  answerWith(srv);
  for (int i = 0; i < 3; ++i) client_pass(cs);
  EXPECT_EQ(ssid(), "SecuredNet");
}

// The key taken away in strict while a server is followed: the client stops
// syncing, and the status file no longer names that server.
TEST_F(SecureClient, StrictKeyRemovedWhileFollowingRemovesTheStatusFile) {
  SecuredServer srv(0x5e);
  answerWith(srv);
  client_pass(cs);  // SEC_DISCOVER, SEC_OFFER taken
  client_pass(cs);  // SEC_REQ, SEC_ACK applied
  ASSERT_EQ(TestDir::read(file), "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: 300\n");
  setMode(CMS_SYNC_MODE_STRICT, -1);
  for (int i = 0; i < 3; ++i) client_pass(cs);  // the settings are read again within 5 s
  EXPECT_FALSE(TestDir::exists(file));
  EXPECT_EQ(typesSent(), (std::vector<uint16_t>{SEC_DISCOVER, SEC_REQ}));
  EXPECT_EQ(loggedCount("sync.mode is strict but no sync.key is set: not syncing."), 1);
}

TEST_F(SecureClient, MixedPrefersASecuredServerAndFallsBackToAPlainOne) {
  setMode(CMS_SYNC_MODE_MIXED, 0x5e);
  // Both answer: the plain offer comes first, the secured one wins.
  SecuredServer srv(0x5e);
  link.server = [&](const Bytes &f) {
    if (typeOf(f) == CONFIG_DISCOVER)
      return wire::frame(kOwn, kOther, CONFIG_OFFER, 0, "", wire::kLease, 0x2246);
    return srv.answer(f);
  };
  for (int i = 0; i < 3; ++i) client_pass(cs);  // plain offer held, secured one taken, SEC_REQ
  EXPECT_EQ(ssid(), "SecuredNet");
  EXPECT_EQ(mac(cs.serMacaddr), mac(kServer));
  EXPECT_EQ(typesSent(), (std::vector<uint16_t>{SEC_DISCOVER, CONFIG_DISCOVER, SEC_REQ}));

  // Only a plain server: followed once the discovery round ends, in plain.
  SetUp();
  setMode(CMS_SYNC_MODE_MIXED, 0x5e);
  link.sent.clear();
  link.inbox.clear();
  link.server = [&](const Bytes &f) {
    if (typeOf(f) == CONFIG_DISCOVER)
      return wire::frame(kOwn, kOther, CONFIG_OFFER, 0, "", wire::kLease, 0x2246);
    if (typeOf(f) == CONFIG_REQ)
      return wire::frame(kOwn, kOther, CONFIG_ACK, 7, kSnapshot, wire::kLease, 0x2246);
    return Bytes{};
  };
  for (int i = 0; i < 3; ++i) client_pass(cs);
  EXPECT_EQ(ssid(), "SecuredNet");
  EXPECT_EQ(mac(cs.serMacaddr), mac(kOther));
  EXPECT_EQ(typesSent(), (std::vector<uint16_t>{SEC_DISCOVER, CONFIG_DISCOVER, CONFIG_REQ}));
}

TEST_F(SecureClient, NotifyBringsAnEarlyRequestAtMostOncePerSecond) {
  SecuredServer srv(0x5e);
  answerWith(srv);
  client_pass(cs);
  client_pass(cs);
  ASSERT_EQ(cs.cli_state, CLI_CHECKING);
  const size_t before = link.sent.size();
  srv.crc = 0xC0FFEE09;
  srv.snapshot.replace(srv.snapshot.find("SecuredNet"), 10, "PushedNet!");
  const Bytes note = srv.notify(0xC0FFEE09);
  link.queue(note);
  client_pass(cs);  // the notice read: a request is due at once
  client_pass(cs);  // SEC_REQ, applied
  ASSERT_EQ(link.sent.size(), before + 1);
  EXPECT_EQ(typeOf(link.sent.back()), SEC_REQ);
  EXPECT_EQ(ssid(), "PushedNet!");

  // Replayed notices with a CRC not ours, all in one second: one early
  // request (answered with the CRC the client holds, so it checks again).
  link.clock += 1;
  const uint32_t clock = link.clock;
  const Bytes stale = srv.notify(0x0BADC0DE);
  for (int i = 0; i < 4; ++i) {
    link.queue(stale);
    client_pass(cs);
  }
  ASSERT_EQ(link.clock, clock);  // no wait ran out: all in the same second
  EXPECT_EQ(link.sent.size(), before + 2);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  // A notice sealed with another key, or with our own CRC, brings none.
  link.inbox.clear();
  link.clock += 2;
  link.queue(SecuredServer(0x17).notify(1));
  link.queue(srv.notify(g_config_crc));
  client_pass(cs);
  client_pass(cs);
  EXPECT_EQ(link.sent.size(), before + 2);
  EXPECT_EQ(cs.sec.session.drops[SEC_RES_TAG], 1u);
}

// Each SEC_CHECK carries back the server's challenge of the last SEC_OK
// taken, none after a start over; an OK that binds nothing changes it not.
TEST_F(SecureClient, ChecksCarryBackTheServersLastChallenge) {
  SecuredServer srv(0x5e);
  Bytes firstOk;
  link.server = [&](const Bytes &f) {
    Bytes a = srv.answer(f);
    if (!a.empty() && typeOf(a) == SEC_OK && firstOk.empty()) firstOk = a;
    return a;
  };
  auto checks = [&] {
    size_t n = 0;
    for (const SecMessage &m : srv.seen) n += m.type == SEC_CHECK;
    return n;
  };
  bool replayed = false;
  for (int i = 0; i < 20 && checks() < 3; ++i) {
    client_pass(cs);
    if (checks() == 2 && !replayed) {
      link.queue(firstOk);  // replayed: binds nothing
      replayed = true;
    }
  }
  std::vector<uint8_t> carried;
  for (const SecMessage &m : srv.seen)
    if (m.type == SEC_CHECK) carried.push_back(m.serverChallenge[0]);
  EXPECT_EQ(carried, (std::vector<uint8_t>{0x00, 0xC1, 0xC2}));
  for (const SecMessage &m : srv.seen) {
    if (m.type != SEC_CHECK) continue;
    for (uint8_t b : m.serverChallenge) EXPECT_EQ(b, m.serverChallenge[0]);
  }

  // Starting over (the key changed) forgets it: the first check carries none.
  srv = SecuredServer(0x17);
  setMode(CMS_SYNC_MODE_STRICT, 0x17);
  link.clock += SEC_SETTINGS_PERIOD;
  for (int i = 0; i < 20 && checks() < 1; ++i) client_pass(cs);
  ASSERT_EQ(checks(), 1u);
  EXPECT_EQ(srv.seen.back().type, SEC_CHECK);
  for (uint8_t b : srv.seen.back().serverChallenge) EXPECT_EQ(b, 0);
}

// What each secured event does in each state: the state after the pass that
// meets it, and the next message (type, destination, seconds after the
// event). A notice brings a request at once only while checking, from the
// server followed, with a CRC not ours; a change of sync.mode or sync.key
// starts over at once, in the protocol the new setting asks.
TEST_F(SecureClient, SecuredEventsInEachState) {
  enum Event { NOTIFY_NEW_CRC, NOTIFY_OUR_CRC, NOTIFY_FROM_OTHER, KEY_CHANGED, MODE_OFF };
  struct Row {
    const char *name;
    int32_t from;
    Event event;
    int32_t to;
    uint16_t next;
    const uint8_t *nextTo;
    uint32_t after;  // seconds from the event to the next message
  };
  const Row rows[] = {
      {"discovering, notice", CLI_DISCOVERING, NOTIFY_NEW_CRC, CLI_DISCOVERING, SEC_DISCOVER,
       kBcast, 4},
      {"requesting, notice", CLI_REQUESTING, NOTIFY_NEW_CRC, CLI_REQUESTING, SEC_REQ, kServer, 4},
      {"checking, notice", CLI_CHECKING, NOTIFY_NEW_CRC, CLI_REQUESTING, SEC_REQ, kServer, 0},
      {"checking, notice of our CRC", CLI_CHECKING, NOTIFY_OUR_CRC, CLI_CHECKING, SEC_CHECK,
       kServer, 4},
      {"checking, notice of another server", CLI_CHECKING, NOTIFY_FROM_OTHER, CLI_CHECKING,
       SEC_CHECK, kServer, 4},
      {"discovering, key changed", CLI_DISCOVERING, KEY_CHANGED, CLI_DISCOVERING, SEC_DISCOVER,
       kBcast, 0},
      {"requesting, key changed", CLI_REQUESTING, KEY_CHANGED, CLI_DISCOVERING, SEC_DISCOVER,
       kBcast, 0},
      {"checking, key changed", CLI_CHECKING, KEY_CHANGED, CLI_DISCOVERING, SEC_DISCOVER, kBcast,
       0},
      {"requesting, mode off", CLI_REQUESTING, MODE_OFF, CLI_DISCOVERING, CONFIG_DISCOVER, kBcast,
       0},
      {"checking, mode off", CLI_CHECKING, MODE_OFF, CLI_DISCOVERING, CONFIG_DISCOVER, kBcast, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    link = AnsweringLink();
    // The server answers up to the state the row starts in, then no more.
    SecuredServer srv(0x5e);
    link.server = [&](const Bytes &f) {
      const uint16_t t = typeOf(f);
      const bool answered = (t == SEC_DISCOVER && r.from != CLI_DISCOVERING) ||
                            (t == SEC_REQ && r.from == CLI_CHECKING);
      return answered ? srv.answer(f) : Bytes{};
    };
    client_pass(cs);
    if (r.from != CLI_DISCOVERING) client_pass(cs);
    ASSERT_EQ(cs.cli_state, r.from);
    link.server = nullptr;
    // A notice arrives one second into the next wait; a setting is changed
    // in time for the next pass to read it.
    const uint32_t crc = g_config_crc;
    uint32_t eventAt = link.clock + 1;
    SecuredServer other(0x5e);
    other.mac = kOther;
    switch (r.event) {
      case NOTIFY_NEW_CRC:
        link.queueAt(eventAt, srv.notify(crc + 1));
        break;
      case NOTIFY_OUR_CRC:
        link.queueAt(eventAt, srv.notify(crc));
        break;
      case NOTIFY_FROM_OTHER:
        link.queueAt(eventAt, other.notify(crc + 1));
        break;
      case KEY_CHANGED:
      case MODE_OFF:
        setMode(r.event == MODE_OFF ? CMS_SYNC_MODE_OFF : CMS_SYNC_MODE_STRICT,
                r.event == MODE_OFF ? 0x5e : 0x17);
        link.clock += SEC_SETTINGS_PERIOD;
        eventAt = link.clock;
        break;
    }
    client_pass(cs);  // meets the event
    EXPECT_EQ(cs.cli_state, r.to);
    for (int i = 0; i < 30 && link.clock < eventAt + CLI_WAIT_SEC; ++i) client_pass(cs);
    // Copies of a request left unanswered (its own challenge again) are not
    // what a row names: the next new message is.
    auto isCopy = [&](size_t i) {
      SecMessage a, b;
      const Bytes &f = link.sent[i];
      if (secOpen(&srv.keys, SEC_ROLE_SERVER, f.data(), f.size(), &a, nullptr) != SEC_RES_OK)
        return false;
      for (size_t j = i; j-- > 0;) {
        const Bytes &g = link.sent[j];
        if (typeOf(g) == typeOf(f) &&
            secOpen(&srv.keys, SEC_ROLE_SERVER, g.data(), g.size(), &b, nullptr) == SEC_RES_OK)
          return std::memcmp(a.challenge, b.challenge, SEC_CHALLENGE_LEN) == 0;
      }
      return false;
    };
    size_t next = 0;
    while (next < link.sent.size() && (link.sentAt[next] < eventAt || isCopy(next))) ++next;
    ASSERT_LT(next, link.sent.size());
    EXPECT_EQ(typeOf(link.sent[next]), r.next);
    EXPECT_EQ(dstOf(link.sent[next]), mac(r.nextTo));
    EXPECT_EQ(link.sentAt[next] - eventAt, r.after);
    // Starting over forgets the server at once: no status file names it.
    if (r.event == KEY_CHANGED || r.event == MODE_OFF) {
      EXPECT_FALSE(TestDir::exists(file));
    }
    TearDown();
  }
}

// A secured request whose answer is lost is sent again with its own
// challenge, the gaps 300, 600, then 1000 ms, at most five copies, then the 5 s
// pace with a new request; the first answer to any copy is taken and ends
// the copies. Rows: how many answers in a row are lost, for a REQ and for a
// CHECK.
TEST_F(SecureClient, LostAnswersBringCopiesWithBackoff) {
  struct Row {
    const char *name;
    uint16_t type;                    // the request whose answers are lost
    int lost;                         // answers lost in a row
    std::vector<int64_t> copiesAtMs;  // after the request
    int32_t state;                    // where the client is 5 s after the request
  };
  const Row rows[] = {
      {"REQ answered", SEC_REQ, 0, {}, CLI_CHECKING},
      {"REQ, one answer lost", SEC_REQ, 1, {300}, CLI_CHECKING},
      {"REQ, three lost", SEC_REQ, 3, {300, 900, 1900}, CLI_CHECKING},
      {"REQ, all lost", SEC_REQ, 99, {300, 900, 1900, 2900, 3900}, CLI_REQUESTING},
      {"CHECK, two lost", SEC_CHECK, 2, {300, 900}, CLI_CHECKING},
      {"CHECK, all lost", SEC_CHECK, 99, {300, 900, 1900, 2900, 3900}, CLI_CHECKING},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    link = AnsweringLink();
    SecuredServer srv(0x5e);
    int lost = 0;
    link.server = [&](const Bytes &f) {
      if (typeOf(f) == r.type && lost < r.lost) {
        ++lost;
        return Bytes{};
      }
      return srv.answer(f);
    };
    // To the request of the row: the offer, and for a CHECK the REQ before it.
    for (int i = 0; i < 20; ++i) {
      const bool out = std::find_if(link.sent.begin(), link.sent.end(), [&](const Bytes &f) {
                         return typeOf(f) == r.type;
                       }) != link.sent.end();
      if (out) break;
      client_pass(cs);
    }
    size_t first = 0;
    while (first < link.sent.size() && typeOf(link.sent[first]) != r.type) ++first;
    ASSERT_LT(first, link.sent.size());
    const int64_t t0 = link.sentAtMs[first];
    while (link.monoMs() < t0 + 4900) client_pass(cs);
    std::vector<int64_t> copies;
    for (size_t i = first + 1; i < link.sent.size(); ++i) {
      ASSERT_EQ(typeOf(link.sent[i]), r.type);
      copies.push_back(link.sentAtMs[i] - t0);
    }
    EXPECT_EQ(copies, r.copiesAtMs);
    // Every copy carried the request's own challenge.
    const size_t reqs = srv.seen.size();
    for (size_t i = 0; i + 1 < reqs; ++i) {
      if (srv.seen[i].type != r.type || srv.seen[i + 1].type != r.type) continue;
      EXPECT_EQ(0,
                std::memcmp(srv.seen[i].challenge, srv.seen[i + 1].challenge, SEC_CHALLENGE_LEN));
    }
    EXPECT_EQ(cs.cli_state, r.state);
    if (r.type == SEC_REQ && r.state == CLI_CHECKING) {
      EXPECT_EQ(ssid(), "SecuredNet");
    }
    // Once the 5 s are up, the next request is a new one.
    if (r.lost == 99) {
      const size_t before = link.sent.size();
      while (link.sent.size() == before) client_pass(cs);
      SecMessage m;
      ASSERT_EQ(secOpen(&srv.keys, SEC_ROLE_SERVER, link.sent.back().data(),
                        link.sent.back().size(), &m, nullptr),
                SEC_RES_OK);
      EXPECT_NE(0, std::memcmp(m.challenge, srv.seen.back().challenge, SEC_CHALLENGE_LEN));
      EXPECT_GE(link.sentAtMs.back() - t0, 5000);
    }
    TearDown();
  }
}

// An answer that comes late, after a copy went out, binds (the same
// challenge); the copy's answer is then not taken again.
TEST_F(SecureClient, LateAnswerToTheFirstCopyIsTakenOnce) {
  SecuredServer srv(0x5e);
  Bytes held;
  link.server = [&](const Bytes &f) {
    if (typeOf(f) == SEC_REQ && held.empty()) {
      held = srv.answer(f);  // delayed: delivered after the copy
      return Bytes{};
    }
    return srv.answer(f);
  };
  client_pass(cs);  // offer
  client_pass(cs);  // SEC_REQ, its answer held back
  ASSERT_EQ(cs.cli_state, CLI_REQUESTING);
  link.server = [&](const Bytes &f) {
    Bytes a = srv.answer(f);
    link.inbox.push_back(held);  // the late one first, the copy's answer after
    return a;
  };
  for (int i = 0; i < 4 && cs.cli_state != CLI_CHECKING; ++i) client_pass(cs);
  ASSERT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(ssid(), "SecuredNet");
  link.server = nullptr;
  client_pass(cs);  // the second answer: no request outstanding
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(loggedCount("binds no outstanding request"), 1);
}

// The plain protocol keeps its timing: an unanswered CONFIG_REQ (off, and
// mixed with a plain server) goes out once per 5 s, never copied.
TEST_F(SecureClient, PlainRequestsAreNeverCopied) {
  for (int32_t mode : {CMS_SYNC_MODE_OFF, CMS_SYNC_MODE_MIXED}) {
    SCOPED_TRACE(mode);
    SetUp();
    link = AnsweringLink();
    setMode(mode, 0x5e);
    link.server = [&](const Bytes &f) {
      return typeOf(f) == CONFIG_DISCOVER
                 ? wire::frame(kOwn, kServer, CONFIG_OFFER, 0, "", wire::kLease, 0x2246)
                 : Bytes{};
    };
    while (cs.cli_state != CLI_REQUESTING) client_pass(cs);
    link.sent.clear();
    link.sentAtMs.clear();
    const int64_t t0 = link.monoMs();
    while (link.monoMs() < t0 + 15000) client_pass(cs);
    ASSERT_EQ(link.sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(typeOf(link.sent[i]), CONFIG_REQ);
      if (i > 0) {
        EXPECT_EQ(link.sentAtMs[i] - link.sentAtMs[i - 1], 5000);
      }
    }
    EXPECT_EQ(cs.sec.retry.sentTotal, 0u);
    TearDown();
  }
}

}  // namespace

namespace {

// The types the client has the link take (the kernel filter of the real
// link) follow the mode as it changes while the client runs.
TEST_F(SecureClient, TheLinkTakesTheTypesOfTheModeReadLast) {
  const uint32_t plainTypes =
      syncTypeBit(CONFIG_OFFER) | syncTypeBit(CONFIG_ACK) | syncTypeBit(CONFIG_OK);
  const uint32_t securedTypes =
      syncTypeBit(SEC_OFFER) | syncTypeBit(SEC_ACK) | syncTypeBit(SEC_OK) | syncTypeBit(SEC_NOTIFY);
  const struct {
    const char *name;
    int32_t mode;
    int key;
    uint32_t linkTypes;
  } steps[] = {
      {"strict", CMS_SYNC_MODE_STRICT, 0x5e, securedTypes},
      {"off", CMS_SYNC_MODE_OFF, 0x5e, plainTypes},
      {"mixed", CMS_SYNC_MODE_MIXED, 0x5e, plainTypes | securedTypes},
      {"mixed without key", CMS_SYNC_MODE_MIXED, -1, plainTypes | securedTypes},
      {"strict again", CMS_SYNC_MODE_STRICT, 0x5e, securedTypes},
      {"a mode not known", 9, 0x5e, securedTypes},
  };
  EXPECT_EQ(link.accepted, kLinkAnyType);  // nothing said before the first pass
  for (const auto &s : steps) {
    setMode(s.mode, s.key);
    link.clock += SEC_SETTINGS_PERIOD;  // settings read again
    client_pass(cs);
    EXPECT_EQ(link.accepted, s.linkTypes) << s.name;
  }
}

}  // namespace
