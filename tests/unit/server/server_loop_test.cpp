// One pass of the server's loop over the in-memory link and platform: what
// goes out on the wire and what the list file holds afterwards.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_link.h"
#include "fake_platform.h"
#include "server_loop.h"
#include "sync_io.h"
#include "test_dir.h"
#include "wifi_config_record.h"
#include "wire_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kGw[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x01};
const uint8_t kExt[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0A};

using wire::be32;

// A request of the extender kExt (or src) to the gateway.
Bytes frame(uint16_t type, const std::string &payload = "", uint16_t ethType = 0x2246,
            const uint8_t *src = kExt) {
  return wire::frame(kGw, src, type, 0, payload, wire::kLease, ethType);
}

// zlib's CRC-32 of the 1500-byte snapshot buffer holding text.
uint32_t snapshotCrc(const std::string &text) {
  std::vector<uint8_t> buf(1500, 0);
  std::memcpy(buf.data(), text.data(), text.size());
  return uint32_t(crc32(0L, buf.data(), uInt(buf.size())));
}

std::string payloadOf(const Bytes &b) {
  return std::string(reinterpret_cast<const char *>(b.data()) + 28);
}

class ServerPass : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    fakecms::captureAllLevels(true);
    cmsLog_setLevel(CMS_LOG_DEBUG);  // lines built only when on are asserted too
    setSyncIo(&link);
    listPath = dir.file("plc_list.txt");
    ASSERT_TRUE(server_init(state, kGw, listPath.c_str()));
  }
  void TearDown() override {
    server_reset(state);
    setSyncIo(nullptr);
  }
  // Queues one frame and runs one pass; the frames sent in reply.
  std::vector<Bytes> ask(const Bytes &request) {
    link.sent.clear();
    link.queue(request);
    server_pass(state);
    return link.sent;
  }
  std::string listFile() const { return TestDir::read(listPath); }
  bool loggedAsMain(const std::string &msg) const {
    for (const fakecms::LogLine &l : fakecms::logLines())
      if (l.message == msg && l.func == "main" && l.level == 7) return true;
    return false;
  }

  FakeLink link;
  TestDir dir;
  std::string listPath;
  ServerState state;
};

TEST_F(ServerPass, DiscoverIsAnsweredWithAnOfferToTheSender) {
  const std::vector<Bytes> out = ask(frame(1));
  ASSERT_EQ(out.size(), 1u);
  const Bytes expected = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0A, 0x02, 0x00, 0xC0, 0x00,
                          0x02, 0x01, 0x22, 0x46, 0x00, 0x02, 0x00, 0x00, 0x07, 0x08,
                          0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(out[0], expected);
  EXPECT_TRUE(loggedAsMain("Receive CONFIG_DISCOVER."));
}

TEST_F(ServerPass, RequestWithoutDiscoveryGetsTheSnapshotAndItsCrc) {
  char snap[WIFI_SNAPSHOT_MAX] = {0};
  ASSERT_EQ(getAllWifiConfig(snap), 0);
  const std::vector<Bytes> out = ask(frame(3));
  ASSERT_EQ(out.size(), 1u);
  const Bytes &ack = out[0];
  EXPECT_EQ(Bytes(ack.begin(), ack.begin() + 6), Bytes(kExt, kExt + 6));
  EXPECT_EQ(ack[15], 4);
  EXPECT_EQ(payloadOf(ack), snap);
  EXPECT_NE(payloadOf(ack).find(R"("wlSsid":"HomeNet")"), std::string::npos);
  EXPECT_EQ(ack.size(), 29 + std::strlen(snap));
  EXPECT_EQ(be32(ack, 20), ack.size());
  EXPECT_EQ(be32(ack, 24), snapshotCrc(snap));
  EXPECT_TRUE(loggedAsMain("Receive CONFIG_REQ."));
}

TEST_F(ServerPass, CheckIsRecordedAndAnsweredWithTheSameCrcAsTheAck) {
  const uint32_t ackCrc = be32(ask(frame(3)).at(0), 24);
  const std::string id = R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})";
  const std::vector<Bytes> out = ask(frame(5, id));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 29u);
  EXPECT_EQ(out[0][15], 6);
  EXPECT_EQ(be32(out[0], 24), ackCrc);
  EXPECT_EQ(listFile(), " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n");
  EXPECT_TRUE(loggedAsMain("Receive CONFIG_CHECK."));
  EXPECT_TRUE(loggedAsMain("Receive Msg = " + id));
  // Debug logging off: recorded and answered alike, the payload line not written.
  cmsLog_setLevel(CMS_LOG_ERROR);
  const std::string id2 = R"({"plcIp":"192.168.1.102","plcMac":"00:1A:2B:3C:4D:5F"})";
  ASSERT_EQ(ask(frame(5, id2)).size(), 1u);
  EXPECT_NE(listFile().find(" 00:1A:2B:3C:4D:5F     192.168.1.102\r\n"), std::string::npos);
  EXPECT_FALSE(loggedAsMain("Receive Msg = " + id2));
}

TEST_F(ServerPass, ChangedConfigurationChangesTheNextCrc) {
  const uint32_t before = be32(ask(frame(5, "{}")).at(0), 24);
  fakecms::model().wifi[0].ssid = std::string("Other");
  const uint32_t after = be32(ask(frame(5, "{}")).at(0), 24);
  EXPECT_NE(before, after);
  EXPECT_NE(payloadOf(ask(frame(3)).at(0)).find(R"("wlSsid":"Other")"), std::string::npos);
}

// Checks that were on the link together (extenders that came up together)
// are answered from the one read made for the first; a check that reached the
// link after that read began reads again, so a change made meanwhile is in its
// answer. At debug level every answer reads, and logs its snapshot.
TEST_F(ServerPass, ChecksOnTheLinkBeforeTheReadShareItLaterOnesReadAgain) {
  struct Case {
    int level;
    bool linkTells;  // the link knows when a frame came
    bool shared;
  } cases[] = {
      {CMS_LOG_ERROR, true, true},
      {CMS_LOG_ERROR, false, false},
      {CMS_LOG_DEBUG, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", stamps " << c.linkTells);
    fakecms::model() = fakecms::defaultDevice();
    cmsLog_setLevel(c.level);
    link.stamps = c.linkTells;
    const uint32_t before = be32(ask(frame(5, "{}")).at(0), 24);
    link.sent.clear();
    link.queue(frame(5, "{}"));
    link.queue(frame(5, "{}"));
    link.queue(frame(5, "{}"));
    const int locks = fakecms::stats().lockAcquired;
    server_pass(state);  // this one came after the last read: read again
    fakecms::model().wifi[0].ssid = std::string("Other");
    server_pass(state);
    server_pass(state);
    const std::vector<Bytes> oks = link.sent;
    ASSERT_EQ(oks.size(), 3u);
    EXPECT_EQ(be32(oks[0], 24), before);
    const uint32_t changed = snapshotCrc(payloadOf(ask(frame(3)).at(0)));
    ASSERT_NE(changed, before);
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(be32(oks[i], 24), c.shared ? before : changed);
    EXPECT_EQ(fakecms::stats().lockAcquired - locks, c.shared ? 2 : 4);  // the ACK's read too
    EXPECT_EQ(be32(ask(frame(5, "{}")).at(0), 24), changed);             // came after: reads
  }
}

// Every CONFIG_OK carries the CRC of the snapshot as it is at that moment:
// one after a change of any part carries the new CRC, at once, and the one
// after changing back the old one again.
struct ConfigChange {
  const char *what;
  void (*apply)(fakecms::Model &m);
};

class CheckAfterChange : public ServerPass, public ::testing::WithParamInterface<ConfigChange> {
 protected:
  uint32_t checkCrc() { return be32(ask(frame(5, "{}")).at(0), 24); }
  uint32_t ackCrc() {
    const Bytes ack = ask(frame(3)).at(0);
    EXPECT_EQ(be32(ack, 24), snapshotCrc(payloadOf(ack)));
    return be32(ack, 24);
  }
};

TEST_P(CheckAfterChange, CarriesTheNewCrc) {
  const uint32_t before = checkCrc();
  EXPECT_EQ(checkCrc(), before);  // unchanged: the same CRC
  const fakecms::Model saved = fakecms::model();
  GetParam().apply(fakecms::model());
  const uint32_t after = checkCrc();
  EXPECT_NE(after, before);
  EXPECT_EQ(after, ackCrc());
  EXPECT_EQ(checkCrc(), after);
  fakecms::model() = saved;
  EXPECT_EQ(checkCrc(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CheckAfterChange,
    ::testing::Values(
        ConfigChange{"Ssid", [](fakecms::Model &m) { m.wifi[0].ssid = std::string("Other"); }},
        ConfigChange{
            "OneLetterOfThePsk",
            [](fakecms::Model &m) { m.wifi[0].wpaPsk = std::string("correct-horse-batterY"); }},
        ConfigChange{"WepKey",
                     [](fakecms::Model &m) { m.wifi[0].keys1[3] = std::string("zzzzz"); }},
        ConfigChange{"KeySet", [](fakecms::Model &m) { m.wifi[0].keySet = 0; }},
        ConfigChange{"Radio", [](fakecms::Model &m) { m.radioSetting = 0; }},
        ConfigChange{"RadioUnreadable", [](fakecms::Model &m) { m.radioSetting.reset(); }}),
    [](const ::testing::TestParamInfo<ConfigChange> &i) { return std::string(i.param.what); });

struct BadCheck {
  const char *name;
  std::string payload;
};

class CheckThatAddsNothing : public ServerPass, public ::testing::WithParamInterface<BadCheck> {};

TEST_P(CheckThatAddsNothing, IsStillAnswered) {
  ask(frame(5, R"({"plcIp":"10.0.0.1","plcMac":"02:00:00:00:00:01"})"));
  const std::vector<Bytes> out = ask(frame(5, GetParam().payload));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][15], 6);
  EXPECT_EQ(listFile(), " 02:00:00:00:00:01          10.0.0.1\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, CheckThatAddsNothing,
    ::testing::Values(BadCheck{"NotJson", "plcIp=1;plcMac=2"}, BadCheck{"Empty", ""},
                      BadCheck{"NoMac", R"({"plcIp":"10.0.0.2"})"},
                      BadCheck{"EmptyIp", R"({"plcIp":"","plcMac":"02:00:00:00:00:02"})"},
                      BadCheck{"CrLfInMac",
                               R"({"plcIp":"10.0.0.2","plcMac":"02\r\n  02:66:66:66:66:66"})"},
                      BadCheck{"NumberMac", R"({"plcIp":"10.0.0.2","plcMac":42})"}),
    [](const ::testing::TestParamInfo<BadCheck> &i) { return std::string(i.param.name); });

class UnansweredType : public ServerPass, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(UnansweredType, GetsNoReplyButTheFileIsWritten) {
  EXPECT_FALSE(TestDir::exists(listPath));
  EXPECT_TRUE(ask(frame(GetParam())).empty());
  EXPECT_TRUE(TestDir::exists(listPath));
  EXPECT_EQ(listFile(), "");
}

INSTANTIATE_TEST_SUITE_P(Types, UnansweredType, ::testing::Values(0, 2, 4, 6, 7, 0x0105, 0xFFFF));

class RuntFrame : public ServerPass, public ::testing::WithParamInterface<size_t> {};

TEST_P(RuntFrame, IsDroppedAndThePassStillRefreshes) {
  Bytes b = frame(1);
  b.resize(GetParam());
  EXPECT_TRUE(ask(b).empty());
  EXPECT_TRUE(TestDir::exists(listPath));
  EXPECT_EQ(ask(frame(1)).size(), 1u);  // still answering
}

INSTANTIATE_TEST_SUITE_P(Sizes, RuntFrame, ::testing::Values(0, 1, 14, 27));

TEST_F(ServerPass, HeaderOnlyAndPaddedFramesAreRequests) {
  Bytes headerOnly = frame(1);
  headerOnly.resize(28);
  EXPECT_EQ(ask(headerOnly).size(), 1u);
  Bytes padded = frame(5, R"({"plcIp":"10.0.0.5","plcMac":"02:00:00:00:00:05"})");
  padded.resize(60 > padded.size() ? 60 : padded.size() + 8, 0);
  EXPECT_EQ(ask(padded).size(), 1u);
  EXPECT_EQ(listFile(), " 02:00:00:00:00:05          10.0.0.5\r\n");
}

TEST_F(ServerPass, PayloadWithoutNulEndsAtTheLastReceivedByte) {
  Bytes b = frame(5, R"({"plcIp":"10.0.0.6","plcMac":"02:00:00:00:00:06"})");
  b.pop_back();  // no NUL on the wire
  EXPECT_EQ(ask(b).size(), 1u);
  EXPECT_EQ(listFile(), " 02:00:00:00:00:06          10.0.0.6\r\n");
  Bytes full(1514, 'x');
  std::memcpy(full.data(), frame(5).data(), 28);
  EXPECT_EQ(ask(full).size(), 1u);  // 1486 characters, no NUL: answered, nothing added
}

TEST_F(ServerPass, ForeignEtherTypeEndsThePassAtOnce) {
  EXPECT_TRUE(ask(frame(1, "", 0x0800)).empty());
  EXPECT_FALSE(TestDir::exists(listPath));
}

TEST_F(ServerPass, IdlePassesLeaveTheWrittenFileAlone) {
  const uint32_t t0 = link.clock;
  server_pass(state);
  EXPECT_EQ(link.clock, t0 + 1);  // the list is not written yet: due at once
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(listFile(), "");  // the first pass publishes the empty list
  TestDir::write(listPath, "junk");
  link.failReceives = 1;
  link.queue(frame(1));
  EXPECT_EQ(server_pass(state), PASS_IDLE);  // failed receive: as if nothing came
  EXPECT_EQ(listFile(), "junk");             // nothing changed: not written again
  link.waitError = 1;
  EXPECT_EQ(server_pass(state), PASS_IDLE);
  EXPECT_EQ(ask(frame(1)).size(), 1u);  // the queued frame is still there
}

// An idle pass waits until the next thing falls due, never longer than a
// minute, so that a step of the wall clock cannot hold expiry back for long.
struct WaitCase {
  const char *what;
  void (*setup)(ServerPass &t);  // runs after a first pass and a report at clock T
  uint32_t clockBefore;          // clock before the measured pass, relative to T
  uint32_t waited;               // seconds the measured pass waits
};

class IdleWait : public ServerPass, public ::testing::WithParamInterface<WaitCase> {
 public:
  void report() { ask(frame(5, R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})")); }
  void setMode(int32_t mode, bool key) {
    fakecms::setSyncMode(mode);
    if (key) fakecms::setSyncKey(std::vector<uint8_t>(32, 0x5e));
    link.clock += SEC_SETTINGS_PERIOD;  // the settings are read again at the next pass
    server_pass(state);
  }
  void restart() {
    server_reset(state);
    ASSERT_TRUE(server_init(state, kGw, listPath.c_str()));
    state.listStale = false;  // the file is there from the first run
  }
  void useListPath(const std::string &p) {
    listPath = p;
    state.listPath = listPath.c_str();
  }
  FakeLink &fakeLink() { return link; }
  std::string path() const { return listPath; }
};

TEST_P(IdleWait, EndsAtTheNextDeadline) {
  const WaitCase &c = GetParam();
  server_pass(state);
  const uint32_t T = link.clock;
  if (c.setup != nullptr) c.setup(*this);
  link.clock = T + c.clockBefore;
  link.sent.clear();
  server_pass(state);
  EXPECT_EQ(link.clock, T + c.clockBefore + c.waited);
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, IdleWait,
    ::testing::Values(
        WaitCase{"NothingDue", nullptr, 0, kServerMaxWaitSec},
        // The status file names a reported extender offline once it has been
        // silent for longer than kHouseholdOfflineSec.
        WaitCase{"LeaseFarAhead", [](ServerPass &t) { static_cast<IdleWait &>(t).report(); }, 0,
                 kHouseholdOfflineSec + 1},
        // Last seen at T: still listed at T + 1800, gone in the next second.
        WaitCase{"LeaseEndsSoon", [](ServerPass &t) { static_cast<IdleWait &>(t).report(); }, 1790,
                 11},
        WaitCase{"ClockSetBackAnHour",
                 [](ServerPass &t) {
                   IdleWait &w = static_cast<IdleWait &>(t);
                   w.report();
                   w.fakeLink().clock -= 3600;
                 },
                 0, kHouseholdOfflineSec + 1},
        WaitCase{"ListWriteFailed",
                 [](ServerPass &t) {
                   IdleWait &w = static_cast<IdleWait &>(t);
                   w.useListPath(w.path() + ".missing/plc_list.txt");
                   ::testing::internal::CaptureStdout();
                   w.report();  // the write fails: tried again a second later
                   ::testing::internal::GetCapturedStdout();
                 },
                 0, 1},
        WaitCase{
            "MixedChecksForChangesEachSecond",
            [](ServerPass &t) { static_cast<IdleWait &>(t).setMode(CMS_SYNC_MODE_MIXED, true); },
            SEC_SETTINGS_PERIOD + 1, 1},
        WaitCase{
            "StrictWithoutKeyReadsTheSettingsAgain",
            [](ServerPass &t) { static_cast<IdleWait &>(t).setMode(CMS_SYNC_MODE_STRICT, false); },
            SEC_SETTINGS_PERIOD + 1, SEC_SETTINGS_PERIOD - 1},
        // A fresh start whose first settings read fails: neither protocol is
        // spoken, and the read is tried again a second later.
        WaitCase{"SettingsNotReadYet",
                 [](ServerPass &t) {
                   static_cast<IdleWait &>(t).restart();
                   fakecms::failNth(fakecms::Kind::GetSyncSecConfig,
                                    fakecms::countOf(fakecms::Kind::GetSyncSecConfig) + 1,
                                    CMS_RET_INTERNAL_ERROR);
                 },
                 0, 1}),
    [](const ::testing::TestParamInfo<WaitCase> &i) { return std::string(i.param.what); });

// A mode set while the server waited is the one its next request is answered in.
struct ModeSwitch {
  const char *what;
  int32_t before, after;
  bool answeredBefore, answeredAfter;  // a plain CONFIG_DISCOVER
};

class ModeSetWhileIdle : public ServerPass, public ::testing::WithParamInterface<ModeSwitch> {};

TEST_P(ModeSetWhileIdle, TakesEffectForTheNextRequest) {
  const ModeSwitch &c = GetParam();
  fakecms::setSyncKey(std::vector<uint8_t>(32, 0x5e));
  fakecms::setSyncMode(c.before);
  server_pass(state);
  EXPECT_EQ(ask(frame(1)).size(), c.answeredBefore ? 1u : 0u);
  fakecms::setSyncMode(c.after);
  // Long after the settings period; in off within one wait.
  link.queueAt(link.clock + 45, frame(1));
  link.sent.clear();
  ServerPassResult r = PASS_IDLE;
  for (int n = 0; n < 50 && r == PASS_IDLE; ++n) r = server_pass(state);
  EXPECT_EQ(r, c.answeredAfter ? PASS_ANSWERED : PASS_IGNORED);
  EXPECT_EQ(link.sent.size(), c.answeredAfter ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeSetWhileIdle,
                         ::testing::Values(ModeSwitch{"OffToStrict", CMS_SYNC_MODE_OFF,
                                                      CMS_SYNC_MODE_STRICT, true, false},
                                           ModeSwitch{"StrictToMixed", CMS_SYNC_MODE_STRICT,
                                                      CMS_SYNC_MODE_MIXED, false, true}),
                         [](const ::testing::TestParamInfo<ModeSwitch> &i) {
                           return std::string(i.param.what);
                         });

// The list file is replaced (a new inode) exactly when its text changes.
struct ListStep {
  const char *what;
  uint32_t advance;      // seconds added to the clock before the pass
  const char *identity;  // CONFIG_CHECK payload; nullptr: an idle pass
  bool replaced;
  const char *text;  // the file afterwards
};

TEST_F(ServerPass, ListFileIsReplacedExactlyWhenItsTextChanges) {
  const char kA[] = " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n";
  const char kA2[] = " 00:1a:2b:3c:4d:5e     192.168.1.102\r\n";
  const char kB[] = " 02:00:00:00:00:0B         10.0.0.11\r\n";
  const std::string kAB = std::string(kA2) + kB;
  const ListStep steps[] = {
      {"first pass", 0, nullptr, true, ""},
      {"idle", 0, nullptr, false, ""},
      {"new extender", 0, R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})", true, kA},
      {"idle", 0, nullptr, false, kA},
      {"same report", 4, R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})", false, kA},
      {"other letter case", 0, R"({"plcIp":"192.168.1.101","plcMac":"00:1a:2b:3c:4d:5e"})", true,
       " 00:1a:2b:3c:4d:5e     192.168.1.101\r\n"},
      {"new address", 0, R"({"plcIp":"192.168.1.102","plcMac":"00:1a:2b:3c:4d:5e"})", true, kA2},
      {"unusable report", 0, R"({"plcIp":"10.0.0.300","plcMac":"02:00:00:00:00:0B"})", false, kA2},
      {"second extender", 1000, R"({"plcIp":"10.0.0.11","plcMac":"02:00:00:00:00:0B"})", true,
       kAB.c_str()},
      // Idle passes wait up to the next deadline, at most a minute: the first
      // was last seen at 125 s, the second at 1125 s; at 1925 s the first stays.
      {"first one's lease nearly out", 799, nullptr, false, kAB.c_str()},
      {"first one expires", 0, nullptr, true, kB},
      {"idle", 1, nullptr, false, kB},
      {"second one expires", 1800, nullptr, true, ""},
      {"idle, empty", 5, nullptr, false, ""},
  };
  ino_t ino = 0;
  for (const ListStep &st : steps) {
    link.clock += st.advance;
    if (st.identity != nullptr) {
      ask(frame(5, st.identity));
    } else {
      server_pass(state);
    }
    struct stat sb;
    ASSERT_EQ(stat(listPath.c_str(), &sb), 0) << st.what;
    EXPECT_EQ(sb.st_ino != ino, st.replaced) << st.what;
    EXPECT_EQ(listFile(), st.text) << st.what;
    ino = sb.st_ino;
  }
}

TEST_F(ServerPass, FailedListWriteIsRetriedOnTheNextPass) {
  // The list's folder is missing at first: the write fails and is reported.
  const std::string folder = dir.file("run");
  const std::string path = folder + "/plc_list.txt";
  server_reset(state);
  ASSERT_TRUE(server_init(state, kGw, path.c_str()));
  ::testing::internal::CaptureStdout();
  ask(frame(5, R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fopen plc_list.txt failed\n");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  server_pass(state);  // an idle pass, but the file is still behind
  EXPECT_EQ(TestDir::read(path), " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n");
}

TEST_F(ServerPass, EntryExpiresInTheSecondAfterItsLeaseWhileIdle) {
  const char kA[] = " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n";
  const uint32_t T = link.clock;
  ask(frame(5, R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})"));
  link.queueAt(T + 1800, frame(2));  // a pass that ends at exactly 1800 s
  int passes = 0;
  while (listFile() == kA && passes < 100) {
    const uint32_t from = link.clock;
    server_pass(state);
    ++passes;
    EXPECT_LE(link.clock - from, kServerMaxWaitSec);
    if (link.clock <= T + 1800) {
      EXPECT_EQ(listFile(), kA) << "at T + " << link.clock - T;
    }
  }
  EXPECT_EQ(link.clock, T + 1801);
  EXPECT_EQ(listFile(), "");
  EXPECT_LE(passes, 33);  // about one a minute, not one a second
  EXPECT_TRUE(fakecms::logged("Device 00:1A:2B:3C:4D:5E time expired."));
}

TEST_F(ServerPass, RepliesGoOutEvenWhenSendsFail) {
  link.failSends = 1;
  EXPECT_TRUE(ask(frame(1)).empty());
  EXPECT_EQ(ask(frame(1)).size(), 1u);
}

TEST_F(ServerPass, WithoutARadioTheAckIsEmptyWithTheCrcOfZeros) {
  fakecms::model().radioSetting.reset();
  const std::vector<Bytes> out = ask(frame(3));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 29u);
  EXPECT_EQ(be32(out[0], 20), 29u);
  EXPECT_EQ(be32(out[0], 24), 0x6F246CBFu);
  EXPECT_EQ(be32(ask(frame(5, "{}")).at(0), 24), 0x6F246CBFu);
}

TEST_F(ServerPass, LockNotObtainedStillAnswers) {
  // A pass first reads the sync settings under the lock; the answer's read comes next.
  fakecms::failNth(fakecms::Kind::LockAcquire, fakecms::countOf(fakecms::Kind::LockAcquire) + 2,
                   CMS_RET_TIMED_OUT);
  const std::vector<Bytes> out = ask(frame(3));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 29u);
  EXPECT_EQ(be32(out[0], 24), 0x6F246CBFu);
  EXPECT_TRUE(fakecms::logged("failed to get lock, ret=9804"));
  EXPECT_GT(ask(frame(3)).at(0).size(), 29u);  // next request: the real snapshot
}

TEST_F(ServerPass, TwoThousandDevicesLeave1024Entries) {
  char id[96];
  for (unsigned i = 0; i < 2000; ++i) {
    std::snprintf(id, sizeof id, R"({"plcIp":"10.1.%u.%u","plcMac":"02:00:00:00:%02X:%02X"})",
                  i >> 8, i & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    const uint8_t src[6] = {0x02, 0x00, 0xC1, 0x00, uint8_t(i >> 8), uint8_t(i)};
    link.queue(frame(5, id, 0x2246, src));
  }
  int answered = 0;
  for (unsigned i = 0; i < 2000; ++i) answered += server_pass(state) == PASS_ANSWERED;
  EXPECT_EQ(answered, 2000);
  EXPECT_EQ(link.sent.size(), 2000u);
  EXPECT_EQ(plcInfoCount(state.chain), kPlcRegistryMax);
  EXPECT_EQ(listFile().size(), kPlcRegistryMax * 38u);
}

// A sender's repeated identity is not parsed again; what is recorded must be
// what a parse gives, however the senders' texts change, interleave and clash.
TEST_F(ServerPass, RepeatedAndChangedIdentitiesOfManySendersAreRecordedAsSent) {
  constexpr unsigned kSenders = 40;  // more than the memo has slots
  auto report = [&](unsigned i, unsigned addr, bool padded) {
    char id[160];
    std::snprintf(id, sizeof id, R"({"plcIp":"10.2.%u.%u",%s"plcMac":"02:00:00:00:01:%02X"})", i,
                  addr, padded ? "                                                  " : "", i);
    const uint8_t src[6] = {0x02, 0x00, 0xC2, 0x00, uint8_t(i * 7), uint8_t(i)};
    ASSERT_EQ(ask(frame(5, id, 0x2246, src)).size(), 1u);
  };
  auto expectListed = [&](unsigned addr, const char *what) {
    const std::string list = listFile();
    EXPECT_EQ(list.size(), kSenders * 38u) << what;
    for (unsigned i = 0; i < kSenders; ++i) {
      char line[48];
      std::snprintf(line, sizeof line, " 02:00:00:00:01:%02X %17s\r\n", i,
                    ("10.2." + std::to_string(i) + "." + std::to_string(addr)).c_str());
      EXPECT_NE(list.find(line), std::string::npos) << what << ": " << line;
    }
  };
  for (unsigned i = 0; i < kSenders; ++i) report(i, 1, false);
  expectListed(1, "first reports");
  for (unsigned i = 0; i < kSenders; ++i) report(i, 1, false);  // the same again
  expectListed(1, "same reports");
  for (unsigned i = 0; i < kSenders; ++i) report(i, 2, i % 2 == 0);  // every one changed
  expectListed(2, "new addresses");
  for (unsigned i = kSenders; i-- > 0;) report(i, 3, true);  // texts beyond the memo's room
  expectListed(3, "long texts");
  // The same text after the entry ran out lists it again, with a fresh lease.
  for (unsigned i = 0; i < kSenders; ++i) report(i, 3, false);
  link.clock += 1801;
  server_pass(state);
  ASSERT_EQ(listFile(), "");
  report(5, 3, false);
  report(5, 3, false);
  const char kFive[] = " 02:00:00:00:01:05          10.2.5.3\r\n";
  EXPECT_EQ(listFile(), kFive);
  link.clock += 1700;  // the idle pass waits at most a minute more
  server_pass(state);
  EXPECT_EQ(listFile(), kFive);
}

TEST_F(ServerPass, LoggedPayloadShowsOnlyPrintableAscii) {
  ask(frame(5,
            "{\"plcIp\":\"1\r\n2\x1b[2J\x9b"
            "31m\xc3\xa9\x7f\"}"));
  EXPECT_TRUE(loggedAsMain("Receive Msg = {\"plcIp\":\"1??2?[2J?31m???\"}"));
}

// One extender flooding invented identities: the registry holds a few of
// them, and an extender checking in later is listed.
TEST_F(ServerPass, OneSendersFloodLeavesARealExtenderListed) {
  char id[96];
  for (unsigned i = 0; i < 1024; ++i) {
    std::snprintf(id, sizeof id, R"({"plcIp":"10.6.%u.%u","plcMac":"02:66:00:00:%02X:%02X"})",
                  i >> 8, i & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    link.queue(frame(5, id));
  }
  while (!link.inbox.empty()) server_pass(state);
  const uint8_t real[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0B};
  ask(frame(5, R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})", 0x2246, real));
  EXPECT_EQ(plcInfoCount(state.chain), kPlcPerSenderMax + 1);
  const std::string list = listFile();
  EXPECT_NE(list.find(" 00:1A:2B:3C:4D:5E     192.168.1.101\r\n"), std::string::npos) << list;
}

}  // namespace
