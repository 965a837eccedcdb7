// The client's state machine, pass by pass, over the in-memory link, the fake
// clock and the fake platform: frames sent, states, the data model and flash,
// and the status file's bytes.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client.h"
#include "composer.h"
#include "config_platform.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "sync_io.h"
#include "test_dir.h"
#include "wire_frame.h"

namespace {

using Bytes = FakeLink::Bytes;
using fakecms::Kind;

const uint8_t kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0e};
const uint8_t kServer[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
const uint8_t kOther[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x02};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// A sync frame from src to this client.
Bytes frame(const uint8_t *src, uint16_t type, uint32_t crc = 0, const std::string &payload = "",
            uint32_t lease = 1800, uint16_t ethType = 0x2246) {
  return wire::frame(kOwn, src, type, crc, payload, lease, ethType);
}

struct Sent {
  Bytes dst;
  uint16_t type;
  uint32_t crc;
  std::string payload;
};
Sent parse(const Bytes &b) {
  Sent s;
  s.dst.assign(b.begin(), b.begin() + 6);
  s.type = wire::be16(b, 14);
  s.crc = wire::be32(b, 24);
  s.payload.assign(reinterpret_cast<const char *>(b.data()) + 28);
  return s;
}
Bytes mac(const uint8_t *m) {
  return Bytes(m, m + 6);
}

const char kSnapshot[] =
    "{\"wlRadio\":\"0\",\"wlEnbl\":\"1\",\"wlSsid\":\"GatewayNet\",\"wlHide\":\"0\","
    "\"wlAuthMode\":\"psk2\",\"wlAuth\":\"0\",\"wlWep\":\"disabled\",\"wlWpaPsk\":\"gw-psk-secret-"
    "77\","
    "\"wlWpa\":\"aes\",\"wlKeyIndex\":\"1\",\"wlKey1\":\"wepk1\",\"wlKey2\":\"\",\"wlKey3\":\"\","
    "\"wlKey4\":\"\"}";

// The in-memory link, noting the clock at every frame sent. A server that
// answers puts its answer first in the queue, ahead of what was waiting, as
// a server does within a millisecond.
struct TimedLink : FakeLink {
  std::vector<uint32_t> sentAt;
  std::function<Bytes(const Bytes &)> server;  // answer to a frame sent, or empty
  int send(const uint8_t *f, size_t len) override {
    int r = FakeLink::send(f, len);
    if (r == 0) sentAt.push_back(clock);
    if (r == 0 && server) {
      Bytes answer = server(sent.back());
      if (!answer.empty()) inbox.push_front(answer);
    }
    return r;
  }
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    setSyncIo(&link);
    ASSERT_TRUE(tmp.ok());
    cs.serMacFile = file.c_str();
    client_reset(cs);
    memcpy(cs.ownMac, kOwn, 6);
  }
  void TearDown() override {
    setSyncIo(nullptr);
    unlink(file.c_str());  // the table's rows start without a status file
  }
  Sent lastSent() {
    EXPECT_FALSE(link.sent.empty());
    return link.sent.empty() ? Sent{} : parse(link.sent.back());
  }
  // Brings the client to state 5 following kServer, configuration applied,
  // 5 s after its request: the first check is due.
  void followServer(uint32_t crc = 0x11111111) {
    link.queue(frame(kServer, CONFIG_OFFER));
    client_pass(cs);
    link.queue(frame(kServer, CONFIG_ACK, crc, kSnapshot));
    client_pass(cs);
    ASSERT_EQ(cs.cli_state, CLI_CHECKING);
    const size_t sent = link.sent.size();
    client_pass(cs);  // nothing due: waits out the 5 s
    ASSERT_EQ(link.sent.size(), sent);
  }
  size_t count(uint16_t type) const {
    size_t n = 0;
    for (const Bytes &b : link.sent) n += parse(b).type == type;
    return n;
  }
  std::vector<uint32_t> timesOf(uint16_t type) const {
    std::vector<uint32_t> at;
    for (size_t i = 0; i < link.sent.size(); ++i)
      if (parse(link.sent[i]).type == type) at.push_back(link.sentAt[i]);
    return at;
  }
  int loggedCount(const std::string &needle) const {
    int n = 0;
    for (const auto &l : fakecms::logLines()) n += l.message.find(needle) != std::string::npos;
    return n;
  }
  std::string fileText() { return TestDir::read(file); }
  bool fileExists() { return TestDir::exists(file); }
  void knowServer(const uint8_t *m) { memcpy(cs.serMacaddr, m, 6); }

  TimedLink link;
  ClientState cs;
  TestDir tmp{"client"};
  const std::string file = tmp.file("wlSynSerMacFile");
};

TEST_F(ClientTest, DiscoversRequestsAppliesThenChecksWithTheAcksCrc) {
  link.queue(frame(kServer, CONFIG_OFFER));
  client_pass(cs);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(lastSent().dst, mac(kBcast));
  EXPECT_EQ(lastSent().type, CONFIG_DISCOVER);
  EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
  EXPECT_FALSE(fileExists());  // offer only: no answer yet

  link.queue(frame(kServer, CONFIG_ACK, 0xC0FFEE01, kSnapshot));
  client_pass(cs);
  EXPECT_EQ(lastSent().dst, mac(kServer));
  EXPECT_EQ(lastSent().type, CONFIG_REQ);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  // Applied and saved.
  const auto &w = fakecms::model().wifi[0];
  EXPECT_EQ(w.ssid, std::string("GatewayNet"));
  EXPECT_EQ(w.wpaPsk, std::string("gw-psk-secret-77"));
  EXPECT_EQ(w.keys1[0], std::string("wepk1"));
  EXPECT_EQ(fakecms::model().radioSetting, 0);
  ASSERT_TRUE(fakecms::flash().has_value());
  EXPECT_EQ(*fakecms::flash(), fakecms::model());
  EXPECT_EQ(fileText(), "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: 300\n");
  // The milestones in the system log, in order, at LOG_INFO.
  std::vector<std::string> milestones;
  for (const auto &l : fakecms::syslogLines()) {
    EXPECT_EQ(l.priority, LOG_INFO) << l.message;
    milestones.push_back(l.message);
  }
  EXPECT_EQ(milestones, (std::vector<std::string>{
                            "Discover configuration server.", "Receive offer.",
                            "Request to 02:AA:BB:CC:DD:01 for config data.", "Receive ack.",
                            "Congfiguration server MAC: 02:AA:BB:CC:DD:01"}));

  // The check is due 5 s after the request: this pass waits for it, reading
  // frames meanwhile (none come), and the next sends it. No sleeping.
  const uint32_t requested = link.sentAt.back();
  client_pass(cs);
  EXPECT_EQ(lastSent().type, CONFIG_REQ);
  client_pass(cs);
  EXPECT_EQ(link.slept, 0u);
  EXPECT_EQ(link.sentAt.back(), requested + 5);
  Sent check = lastSent();
  EXPECT_EQ(check.dst, mac(kServer));
  EXPECT_EQ(check.type, CONFIG_CHECK);
  EXPECT_EQ(check.crc, 0xC0FFEE01u);
  cJSON *id = cJSON_Parse(check.payload.c_str());
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(id, "plcMac")->valuestring, "00:1A:2B:3C:4D:5E");
  cJSON_Delete(id);

  // Unanswered: the next check 5 s later.
  client_pass(cs);
  EXPECT_EQ(lastSent().type, CONFIG_CHECK);
  EXPECT_EQ(link.sentAt.back(), requested + 10);
}

// The transition table, one row per event.
struct Row {
  const char *name;
  int32_t from;
  const uint8_t *server;  // serMacaddr before the pass, nullptr for none
  const uint8_t *src;     // sender of the queued frame, nullptr for no frame
  uint16_t type;
  bool sameCrc;
  int32_t to;
  uint16_t sentType;        // what the pass sent
  const uint8_t *followed;  // serMacaddr after the pass, nullptr for none
};

TEST_F(ClientTest, TransitionTable) {
  const Row rows[] = {
      {"reset sends discover", CLI_RESET, nullptr, nullptr, 0, false, CLI_DISCOVERING,
       CONFIG_DISCOVER, nullptr},
      {"reset forgets the server", CLI_RESET, kServer, nullptr, 0, false, CLI_DISCOVERING,
       CONFIG_DISCOVER, nullptr},
      {"discovering repeats", CLI_DISCOVERING, nullptr, nullptr, 0, false, CLI_DISCOVERING,
       CONFIG_DISCOVER, nullptr},
      {"requesting without server resets", CLI_REQUESTING, nullptr, nullptr, 0, false,
       CLI_DISCOVERING, CONFIG_DISCOVER, nullptr},
      {"checking without server resets", CLI_CHECKING, nullptr, nullptr, 0, false, CLI_DISCOVERING,
       CONFIG_DISCOVER, nullptr},
      {"offer while discovering", CLI_DISCOVERING, nullptr, kServer, CONFIG_OFFER, false,
       CLI_REQUESTING, CONFIG_DISCOVER, kServer},
      {"offer while requesting", CLI_REQUESTING, kServer, kOther, CONFIG_OFFER, false,
       CLI_REQUESTING, CONFIG_REQ, kOther},
      {"offer while checking", CLI_CHECKING, kServer, kOther, CONFIG_OFFER, false, CLI_REQUESTING,
       CONFIG_CHECK, kOther},
      {"ack while requesting", CLI_REQUESTING, kServer, kServer, CONFIG_ACK, false, CLI_CHECKING,
       CONFIG_REQ, kServer},
      {"ack while checking", CLI_CHECKING, kServer, kServer, CONFIG_ACK, false, CLI_CHECKING,
       CONFIG_CHECK, kServer},
      {"ok same crc while checking", CLI_CHECKING, kServer, kServer, CONFIG_OK, true, CLI_CHECKING,
       CONFIG_CHECK, kServer},
      {"ok same crc while requesting", CLI_REQUESTING, kServer, kServer, CONFIG_OK, true,
       CLI_CHECKING, CONFIG_REQ, kServer},
      {"ok other crc while checking", CLI_CHECKING, kServer, kServer, CONFIG_OK, false,
       CLI_REQUESTING, CONFIG_CHECK, kServer},
      {"ok other crc while requesting", CLI_REQUESTING, kServer, kServer, CONFIG_OK, false,
       CLI_REQUESTING, CONFIG_REQ, kServer},
      {"ack from another mac", CLI_CHECKING, kServer, kOther, CONFIG_ACK, false, CLI_CHECKING,
       CONFIG_CHECK, kServer},
      {"ok from another mac", CLI_REQUESTING, kServer, kOther, CONFIG_OK, false, CLI_REQUESTING,
       CONFIG_REQ, kServer},
      {"ack with no server known", CLI_DISCOVERING, nullptr, kServer, CONFIG_ACK, false,
       CLI_DISCOVERING, CONFIG_DISCOVER, nullptr},
      {"ok with no server known", CLI_DISCOVERING, nullptr, kServer, CONFIG_OK, true,
       CLI_DISCOVERING, CONFIG_DISCOVER, nullptr},
      {"discover from another extender", CLI_CHECKING, kServer, kOther, CONFIG_DISCOVER, false,
       CLI_CHECKING, CONFIG_CHECK, kServer},
      {"req reaching the client", CLI_CHECKING, kServer, kServer, CONFIG_REQ, false, CLI_CHECKING,
       CONFIG_CHECK, kServer},
      {"unknown type", CLI_REQUESTING, kServer, kServer, 7, false, CLI_REQUESTING, CONFIG_REQ,
       kServer},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    link = TimedLink();
    SetUp();
    g_config_crc = 0x5eed;
    cs.cli_state = r.from;
    if (r.server) {
      knowServer(r.server);
      cs.last_time = link.clock;
      cs.lease_time = 300;
    }
    if (r.src) {
      const bool ack = r.type == CONFIG_ACK;
      link.queue(frame(r.src, r.type, r.sameCrc ? 0x5eed : 0xbad, ack ? kSnapshot : ""));
    }
    client_pass(cs);
    EXPECT_EQ(cs.cli_state, r.to);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(lastSent().type, r.sentType);
    EXPECT_EQ(mac(cs.serMacaddr), r.followed ? mac(r.followed) : Bytes(6, 0));
    // Only an ACK from the server followed touches the data model.
    const bool applied = r.type == CONFIG_ACK && r.followed && r.src == r.followed;
    EXPECT_EQ(fakecms::flash().has_value(), applied);
  }
}

TEST_F(ClientTest, CrcChangeRequestsAgainWithoutRediscovery) {
  followServer(0x11111111);
  link.queue(frame(kServer, CONFIG_OK, 0x22222222));
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
  size_t before = link.sent.size();
  client_pass(cs);
  ASSERT_EQ(link.sent.size(), before + 1);
  EXPECT_EQ(lastSent().type, CONFIG_REQ);
  EXPECT_EQ(lastSent().dst, mac(kServer));
  EXPECT_TRUE(fileExists());  // no reset in between
  int discovers = 0;
  for (const Bytes &b : link.sent) discovers += parse(b).type == CONFIG_DISCOVER;
  EXPECT_EQ(discovers, 1);  // only the very first pass
}

TEST_F(ClientTest, OkWithStoredCrcKeepsCheckingAndRestoresTheLease) {
  followServer(0x11111111);
  for (int i = 0; i < 4; ++i) client_pass(cs);  // silence: the lease runs down
  EXPECT_NE(fileText(), "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: 300\n");
  // A peer's lease_time field reads 60: the client's lease is still 300.
  link.queue(frame(kServer, CONFIG_OK, 0x11111111, "", 60));
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(cs.lease_time, 300u);
  EXPECT_EQ(fileText(), "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: 300\n");
}

TEST_F(ClientTest, SilentServerGoesOfflineMoreThan300SecondsAfterTheLastAnswer) {
  followServer();
  const uint32_t answered = cs.last_time;
  uint32_t prevEnd = link.clock;
  int passes = 0;
  while (!fakecms::logged("Configuration server is offline.") && passes < 200) {
    prevEnd = link.clock;
    client_pass(cs);
    ++passes;
    EXPECT_EQ(lastSent().type, CONFIG_CHECK);
  }
  ASSERT_LT(passes, 200);
  EXPECT_LE(prevEnd, answered + 300);  // still within the lease one pass earlier
  EXPECT_GT(link.clock, answered + 300);
  EXPECT_EQ(cs.cli_state, CLI_RESET);
  // Written once more, with the lease overrun.
  const std::string want = "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: " +
                           std::to_string(int32_t(answered + 300 - link.clock)) + "\n";
  EXPECT_EQ(fileText(), want);
  EXPECT_LT(int32_t(answered + 300 - link.clock), 0);

  client_pass(cs);
  EXPECT_FALSE(fileExists());
  EXPECT_EQ(lastSent().type, CONFIG_DISCOVER);
  EXPECT_EQ(lastSent().dst, mac(kBcast));
  EXPECT_EQ(mac(cs.serMacaddr), Bytes(6, 0));
  EXPECT_EQ(cs.last_time, 0u);
}

TEST_F(ClientTest, AServerThatOffersButNeverAnswersIsRequestedForever) {
  link.queue(frame(kServer, CONFIG_OFFER));
  client_pass(cs);
  for (int i = 0; i < 100; ++i) client_pass(cs);  // 500 s
  EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
  EXPECT_EQ(lastSent().type, CONFIG_REQ);
  EXPECT_FALSE(fakecms::logged("offline"));
  EXPECT_FALSE(fileExists());
}

TEST_F(ClientTest, OfferFromASecondServerMovesTheClient) {
  followServer();
  link.queue(frame(kOther, CONFIG_OFFER));
  client_pass(cs);
  client_pass(cs);
  EXPECT_EQ(lastSent().type, CONFIG_REQ);
  EXPECT_EQ(lastSent().dst, mac(kOther));
  // The first server's answers no longer count.
  link.queue(frame(kServer, CONFIG_ACK, 0x33333333, "{\"wlSsid\":\"Stale\"}"));
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
  EXPECT_EQ(fakecms::model().wifi[0].ssid, std::string("GatewayNet"));
  link.queue(frame(kOther, CONFIG_ACK, 0x44444444, "{\"wlSsid\":\"SecondNet\"}"));
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  ASSERT_TRUE(fakecms::flash().has_value());
  ASSERT_EQ(fakecms::flash()->wifi.size(), 1u);
  EXPECT_EQ(fakecms::flash()->wifi[0].ssid, std::string("SecondNet"));
  EXPECT_EQ(g_config_crc, 0x44444444u);
  EXPECT_EQ(fileText(), "Server-Mac: 02:AA:BB:CC:DD:02\tOver-time: 300\n");
}

TEST_F(ClientTest, AnswersFromAnotherMacChangeNothing) {
  followServer(0x11111111);
  client_pass(cs);
  const auto model = fakecms::model();
  const auto flash = fakecms::flash();
  const uint32_t last = cs.last_time;
  const std::string status = fileText();
  link.queue(frame(kOther, CONFIG_ACK, 0x99999999, "{\"wlSsid\":\"Intruder\",\"wlWpaPsk\":\"x\"}"));
  client_pass(cs);
  link.queue(frame(kOther, CONFIG_OK, 0x99999999));
  client_pass(cs);
  EXPECT_EQ(fakecms::model(), model);
  EXPECT_EQ(fakecms::flash(), flash);
  EXPECT_EQ(cs.last_time, last);
  EXPECT_EQ(g_config_crc, 0x11111111u);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(fileText().substr(0, 30), status.substr(0, 30));  // still the same server
}

TEST_F(ClientTest, DiscoverOfAnotherExtenderDelaysTheNextCheck) {
  followServer();
  client_pass(cs);  // sleeps after the ACK pass, checks
  client_pass(cs);  // wait ran out, checks at once
  link.queue(frame(kOther, CONFIG_DISCOVER));
  const size_t checks = link.sent.size();
  client_pass(cs);  // checks, the broadcast arrives
  client_pass(cs);
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  ASSERT_GE(link.sent.size(), checks + 2);
  EXPECT_EQ(parse(link.sent[checks + 1]).type, CONFIG_CHECK);
  EXPECT_GE(link.sentAt[checks + 1] - link.sentAt[checks], 5u);
}

// Broadcasts of other extenders cut the waits short; the client's own
// DISCOVER and REQ still go out only every 5 seconds.
TEST_F(ClientTest, FramesOfOthersDoNotBringDiscoverOrRequestForward) {
  for (int i = 0; i < 10; ++i) link.queue(frame(kOther, CONFIG_DISCOVER));
  for (int i = 0; i < 10; ++i) client_pass(cs);
  EXPECT_EQ(link.sent.size(), 1u);  // the clock has not moved: one DISCOVER
  client_pass(cs);                  // the wait runs out: 5 s later
  client_pass(cs);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(lastSent().type, CONFIG_DISCOVER);

  // An offer is answered at once; more broadcasts do not repeat the request.
  link.queue(frame(kServer, CONFIG_OFFER));
  client_pass(cs);
  for (int i = 0; i < 5; ++i) link.queue(frame(kOther, CONFIG_DISCOVER));
  for (int i = 0; i < 6; ++i) client_pass(cs);
  int reqs = 0;
  for (const Bytes &b : link.sent) reqs += parse(b).type == CONFIG_REQ;
  EXPECT_EQ(reqs, 1);
  client_pass(cs);  // 5 s without an answer: asked again
  EXPECT_EQ(lastSent().type, CONFIG_REQ);
  reqs = 0;
  for (const Bytes &b : link.sent) reqs += parse(b).type == CONFIG_REQ;
  EXPECT_EQ(reqs, 2);
}

// While checking, broadcasts of others keep arriving: the checks stay 5 s
// apart by the clock, every one answered before the next goes out.
TEST_F(ClientTest, ChecksStayFiveSecondsApartAmongFramesOfOthers) {
  fakecms::captureAllLevels(true);
  followServer(0x11111111);
  link.server = [](const Bytes &b) {
    return parse(b).type == CONFIG_CHECK ? frame(kServer, CONFIG_OK, 0x11111111) : Bytes();
  };
  const uint32_t t0 = link.clock;
  for (uint32_t t = t0 + 1; t < t0 + 60; t += 2) link.queueAt(t, frame(kOther, CONFIG_DISCOVER));
  while (link.clock < t0 + 60) client_pass(cs);
  const std::vector<uint32_t> at = timesOf(CONFIG_CHECK);
  ASSERT_GE(at.size(), 11u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 5u) << i;
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(loggedCount("no request outstanding"), 0);
}

// With a silent server and sync broadcasts of others on the LAN, a message
// held back by the pacing goes out as soon as its 5 s are up.
TEST_F(ClientTest, HeldBackMessagesGoOutWhenTheirFiveSecondsAreUp) {
  struct Case {
    const char *name;
    bool follow;  // checking a silent server, else discovering
    uint16_t type;
  } cases[] = {{"discover", false, CONFIG_DISCOVER}, {"check", true, CONFIG_CHECK}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    link = TimedLink();
    SetUp();
    if (c.follow) followServer();
    const uint32_t t0 = link.clock;
    for (uint32_t t = t0 + 1; t < t0 + 60; t += 3) {
      link.queueAt(t, frame(kOther, CONFIG_DISCOVER));
      link.queueAt(t + 1, frame(kOther, CONFIG_OK));
    }
    while (link.clock < t0 + 60) client_pass(cs);
    const std::vector<uint32_t> at = timesOf(c.type);
    ASSERT_GE(at.size(), 11u);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 5u) << i;
  }
}

// At most one answer is taken per request: a burst of twelve forged OKs from
// the server's MAC costs the client nothing, and the gateway's change is
// seen at the next check.
TEST_F(ClientTest, BurstOfForgedOksDoesNotDelayAGatewayChange) {
  fakecms::captureAllLevels(true);
  followServer(0x11111111);
  const uint32_t t0 = link.clock;
  // The gateway changes its settings at t0 + 1; twelve forged OKs with the
  // old CRC arrive then, within one moment.
  link.server = [this, t0](const Bytes &b) {
    const uint32_t crc = link.clock > t0 ? 0x22222222 : 0x11111111;
    const Sent s = parse(b);
    if (s.type == CONFIG_CHECK) return frame(kServer, CONFIG_OK, crc);
    if (s.type == CONFIG_REQ) return frame(kServer, CONFIG_ACK, crc, kSnapshot);
    return Bytes();
  };
  for (int i = 0; i < 12; ++i) link.queueAt(t0 + 1, frame(kServer, CONFIG_OK, 0x11111111));
  uint32_t appliedAt = 0;
  while (link.clock < t0 + 30) {
    client_pass(cs);
    if (!appliedAt && g_config_crc == 0x22222222u) appliedAt = link.clock;
  }
  ASSERT_NE(appliedAt, 0u);
  EXPECT_LE(appliedAt - (t0 + 1), 5u);
  EXPECT_EQ(link.slept, 0u);
  EXPECT_EQ(loggedCount("Ignore CONFIG_OK: no request outstanding."), 12);
  const std::vector<uint32_t> at = timesOf(CONFIG_CHECK);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 5u) << i;
}

// Forged OKs with the old CRC twice a second, for good: each check is still
// answered by the server first, so the change arrives within 10 s.
TEST_F(ClientTest, StreamOfForgedOksDoesNotHoldTheOldSettings) {
  followServer(0x11111111);
  uint32_t gatewayCrc = 0x22222222;  // changed already
  link.server = [&gatewayCrc](const Bytes &b) {
    const Sent s = parse(b);
    if (s.type == CONFIG_CHECK) return frame(kServer, CONFIG_OK, gatewayCrc);
    if (s.type == CONFIG_REQ) return frame(kServer, CONFIG_ACK, gatewayCrc, kSnapshot);
    return Bytes();
  };
  const uint32_t t0 = link.clock;
  for (uint32_t t = t0; t < t0 + 120; ++t) {
    link.queueAt(t, frame(kServer, CONFIG_OK, 0x11111111));
    link.queueAt(t, frame(kServer, CONFIG_OK, 0x11111111));
  }
  uint32_t appliedAt = 0;
  while (link.clock < t0 + 120) {
    client_pass(cs);
    if (!appliedAt && g_config_crc == 0x22222222u) appliedAt = link.clock;
  }
  ASSERT_NE(appliedAt, 0u);
  EXPECT_LE(appliedAt - t0, 10u);
  EXPECT_EQ(g_config_crc, 0x22222222u);  // and it stays
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  const std::vector<uint32_t> at = timesOf(CONFIG_CHECK);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 5u) << i;
}

// An offer while checking starts a new request at once, also from the server
// followed; a repeated offer while requesting waits for the 5 s pace.
TEST_F(ClientTest, OfferWhileCheckingRequestsAtOnceRepeatedOffersDoNot) {
  followServer(0x11111111);
  client_pass(cs);  // the check
  const uint32_t t = link.clock;
  link.queue(frame(kServer, CONFIG_OFFER));
  client_pass(cs);
  link.queue(frame(kServer, CONFIG_OFFER));
  client_pass(cs);  // the request, at once
  ASSERT_EQ(timesOf(CONFIG_REQ).size(), 2u);
  EXPECT_EQ(timesOf(CONFIG_REQ).back(), t);
  client_pass(cs);  // the second offer came while requesting: no new request yet
  EXPECT_EQ(timesOf(CONFIG_REQ).size(), 2u);
  EXPECT_EQ(link.clock, t + 5);
  client_pass(cs);
  EXPECT_EQ(timesOf(CONFIG_REQ).size(), 3u);
  EXPECT_EQ(timesOf(CONFIG_REQ).back(), t + 5);
}

// An answer with no request outstanding is ignored, whatever it says.
TEST_F(ClientTest, AnswersWithoutARequestAreIgnored) {
  fakecms::captureAllLevels(true);
  followServer(0x11111111);
  client_pass(cs);  // the check, unanswered
  link.queue(frame(kServer, CONFIG_OK, 0x11111111));
  client_pass(cs);  // taken: the answer to that check
  EXPECT_EQ(loggedCount("no request outstanding"), 0);
  const auto model = fakecms::model();
  const uint32_t last = cs.last_time;
  link.queue(frame(kServer, CONFIG_OK, 0x99999999));
  link.queue(frame(kServer, CONFIG_ACK, 0x99999999, "{\"wlSsid\":\"Replayed\"}"));
  client_pass(cs);
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(g_config_crc, 0x11111111u);
  EXPECT_EQ(cs.last_time, last);
  EXPECT_EQ(fakecms::model(), model);
  EXPECT_EQ(loggedCount("Ignore CONFIG_OK: no request outstanding."), 1);
  EXPECT_EQ(loggedCount("Ignore CONFIG_ACK: no request outstanding."), 1);
}

// A server that answers every check, and another extender that broadcasts
// now and then: nothing piles up in the receive queue, so a change of the
// server's CRC is seen by the next check rather than many passes later.
TEST_F(ClientTest, AnsweredChecksAndForeignBroadcastsDoNotPileUp) {
  followServer(0x11111111);
  size_t seen = link.sent.size();
  for (int pass = 0; pass < 60; ++pass) {
    for (; seen < link.sent.size(); ++seen)
      if (parse(link.sent[seen]).type == CONFIG_CHECK)
        link.queue(frame(kServer, CONFIG_OK, 0x11111111));
    if (pass % 2 == 0) link.queue(frame(kOther, CONFIG_DISCOVER));
    client_pass(cs);
  }
  EXPECT_LE(link.inbox.size(), 2u);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
}

TEST_F(ClientTest, EmptyAckAppliesNothingButIsAccepted) {
  link.queue(frame(kServer, CONFIG_OFFER));
  client_pass(cs);
  link.queue(frame(kServer, CONFIG_ACK, 0x6F246CBF, ""));
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(g_config_crc, 0x6F246CBFu);
  EXPECT_EQ(fakecms::countOf(Kind::Set), 0);
  EXPECT_FALSE(fakecms::flash().has_value());
  EXPECT_EQ(fileText(), "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: 300\n");
}

TEST_F(ClientTest, NonJsonAckFromTheServerChangesNeitherModelNorFlash) {
  followServer(0x11111111);
  const auto model = fakecms::model();
  const auto flash = fakecms::flash();
  link.queue(frame(kServer, CONFIG_ACK, 0x77777777, "wlSsid=Forged;wlWpaPsk=x"));
  client_pass(cs);
  EXPECT_EQ(fakecms::model(), model);
  EXPECT_EQ(fakecms::flash(), flash);
  EXPECT_TRUE(fakecms::logged("not a JSON object"));
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);  // accepted as an answer all the same
}

TEST_F(ClientTest, FailedApplicationStillStoresTheCrc) {
  fakecms::failFrom(Kind::Save, 1, CMS_RET_INTERNAL_ERROR);
  link.queue(frame(kServer, CONFIG_OFFER));
  client_pass(cs);
  link.queue(frame(kServer, CONFIG_ACK, 0xABCDEF01, kSnapshot));
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_CHECKING);
  EXPECT_EQ(g_config_crc, 0xABCDEF01u);
  EXPECT_FALSE(fakecms::flash().has_value());
  EXPECT_TRUE(fakecms::logged("setAllWifiConfig fail, ret = 9002"));
}

TEST_F(ClientTest, FailedSendsAndReceivesAreRepeatedNextPass) {
  link.failSends = 1;
  client_pass(cs);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(cs.cli_state, CLI_DISCOVERING);
  link.queue(frame(kServer, CONFIG_OFFER));
  link.failReceives = 1;
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_DISCOVERING);
  client_pass(cs);  // the offer is still queued
  EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
  link.queue(Bytes(20, 0x22));  // shorter than a header: dropped
  client_pass(cs);
  EXPECT_EQ(cs.cli_state, CLI_REQUESTING);
}

TEST_F(ClientTest, DumpOfAnAckMasksTheSecrets) {
  cmsLog_setLevel(CMS_LOG_DEBUG);
  fakecms::captureAllLevels(true);
  followServer();
  bool dumped = false;
  for (const auto &l : fakecms::logLines()) {
    for (const char *secret : {"gw-psk-secret-77", "wepk1"})
      EXPECT_EQ(l.message.find(secret), std::string::npos) << l.message;
    if (l.func == "printRecvDataInfo" && l.message.find("recvData->msgbuf = ") == 0 &&
        l.message.find("GatewayNet") != std::string::npos)
      dumped = true;
  }
  EXPECT_TRUE(dumped);
  EXPECT_TRUE(fakecms::logged("recvData->ethType = 0x2246"));
  EXPECT_TRUE(fakecms::logged("recvData->lease_time = 1800"));
}

// Every version of the status file a reader can meet, one pass after the
// other against a scripted server: "SECONDS TEXT" for each replacement (a
// new file), "SECONDS removed"; SECONDS is the clock at the end of the pass,
// from the first answer. The version last seen is held open, so a new one
// never gets its inode number.
TEST_F(ClientTest, StatusFileChangesOnlyWhenItsLineDoes) {
  struct Case {
    const char *name;
    uint32_t okUntil;   // CONFIG_CHECKs answered until then (seconds after the first answer)
    uint32_t newCrcAt;  // from then on the OKs carry 0x22222222, and the second REQ is answered
    std::vector<std::string> versions;
  };
  std::vector<std::string> silent = {"0 300"};
  for (int t = 10; t <= 300; t += 5)
    silent.push_back(std::to_string(t) + " " + std::to_string(300 - t));
  silent.push_back("305 -5");       // the overrun, once
  silent.push_back("310 removed");  // at the start of the next pass, which ends at 310
  const Case cases[] = {
      // 300 after every answer, and between them: the file is written once.
      {"steady state", 600, 600, {"0 300"}},
      // Nothing at the end of the 5 s after the answer, then one value a check.
      {"silent server until offline", 0, 600, silent},
      // The REQ after the change goes unanswered once, then the new ACK.
      {"crc change", 600, 15, {"0 300", "20 295", "20 300"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    link = TimedLink();
    SetUp();
    uint32_t t0 = 0;  // the first answer
    int reqs = 0;
    link.server = [&](const Bytes &b) {
      const uint32_t at = link.clock - t0;
      switch (parse(b).type) {
        case CONFIG_DISCOVER:  // once: a server gone stays gone
          return reqs == 0 ? frame(kServer, CONFIG_OFFER) : Bytes();
        case CONFIG_REQ:
          ++reqs;
          if (reqs == 1) t0 = link.clock;
          if (reqs == 2) return Bytes();
          return frame(kServer, CONFIG_ACK, reqs == 1 ? 0x11111111 : 0x22222222, kSnapshot);
        case CONFIG_CHECK:
          if (at > c.okUntil) return Bytes();
          return frame(kServer, CONFIG_OK, at >= c.newCrcAt ? 0x22222222 : 0x11111111);
      }
      return Bytes();
    };
    std::vector<std::string> seen;
    int held = -1;
    while (seen.empty() || link.clock - t0 < 320) {
      client_pass(cs);
      const std::string at = std::to_string(link.clock - t0) + " ";
      struct stat now, was;
      if (stat(file.c_str(), &now) != 0) {
        if (held >= 0) seen.push_back(at + "removed");
        if (held >= 0) close(held);
        held = -1;
        continue;
      }
      if (held >= 0 && fstat(held, &was) == 0 && was.st_ino == now.st_ino) continue;
      if (held >= 0) close(held);
      held = open(file.c_str(), O_RDONLY);
      const std::string text = fileText();
      const std::string prefix = "Server-Mac: 02:AA:BB:CC:DD:01\tOver-time: ";
      ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
      seen.push_back(at + text.substr(prefix.size(), text.size() - prefix.size() - 1));
    }
    if (held >= 0) close(held);
    std::string got, want;  // joined: shown whole when they differ
    for (const std::string &v : seen) got += v + "; ";
    for (const std::string &v : c.versions) want += v + "; ";
    EXPECT_EQ(got, want);
    if (c.okUntil > 320) {  // checked in every 5 s all along, with the CRC last received
      EXPECT_GE(count(CONFIG_CHECK), 62u);
      EXPECT_EQ(parse(link.sent.back()).crc, c.newCrcAt < 320 ? 0x22222222u : 0x11111111u);
    }
  }
}

}  // namespace
