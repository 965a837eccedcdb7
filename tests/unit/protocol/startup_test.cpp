// Start-up: options, platform initialisation, bringing the link up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_platform.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "link.h"

namespace {

using fakecms::Kind;

// argv as getopt wants it: writable strings.
struct Argv {
  // The pointers lead into store's own characters, so store must not change after this; a copied
  // Argv would still point into the original. The closing null is argv[argc].
  explicit Argv(std::vector<std::string> a) : store(std::move(a)) {
    for (std::string &s : store) ptrs.push_back(&s[0]);
    ptrs.push_back(nullptr);
  }
  int argc() const { return int(store.size()); }
  char **argv() { return ptrs.data(); }
  std::vector<std::string> store;
  std::vector<char *> ptrs;
};

class Startup : public ::testing::Test {
 protected:
  // Clearing the fake's records lets a test count calls and log lines from zero. TearDown takes
  // the link out of the seam before the member is destroyed.
  void SetUp() override {
    fakecms::reset();
    setSyncIo(&link);
  }
  void TearDown() override { setSyncIo(nullptr); }
  // Puts a program name in front because getopt starts at argv[1], so run({"-v", "1"}) passes argc
  // 3.
  int run(std::vector<std::string> args, int eid = CMS_EID_WLSYN_SERVER,
          uint32_t acc = CMS_ACCESS_WLSYN_SERVER) {
    args.insert(args.begin(), "wlsyn_server");
    Argv a(args);
    return sync_startup(a.argc(), a.argv(), eid, acc, &st);
  }
  SyncStartup st{};
  FakeLink link;
};

struct LevelCase {
  const char *arg;
  int level;
};

class VerbosityOption : public Startup, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(VerbosityOption, SetsTheLogLevel) {
  ASSERT_EQ(run({"-v", GetParam().arg}), 0);
  EXPECT_EQ(fakecms::logThreshold(), GetParam().level);
}

// "9" acts like "2", while "0" and text without a number give 3, the level without options. The
// leading blank of " 1" is skipped, not refused.
INSTANTIATE_TEST_SUITE_P(Levels, VerbosityOption,
                         ::testing::Values(LevelCase{"1", 5}, LevelCase{"2", 7}, LevelCase{"9", 7},
                                           LevelCase{"0", 3}, LevelCase{"abc", 3},
                                           LevelCase{" 1", 5}));

TEST_F(Startup, WithoutOptionsLevelThreeAndNoShmId) {
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(fakecms::logThreshold(), 3);
  // Minus one stands for an absent -m, and it is still handed on to the data model as a given id.
  EXPECT_EQ(st.shmId, -1);
  EXPECT_TRUE(fakecms::initInfo().mdmShmIdGiven);
  EXPECT_EQ(fakecms::initInfo().mdmShmId, -1);
  EXPECT_EQ(fakecms::initInfo().logEid, 5100);
  EXPECT_EQ(fakecms::initInfo().logName, "wlsyn_server");
  EXPECT_EQ(fakecms::initInfo().msgEid, 5100);
  EXPECT_EQ(fakecms::initInfo().msgFlags, 0);
  EXPECT_EQ(fakecms::initInfo().mdmEid, 5100);
  EXPECT_EQ(fakecms::initInfo().mdmAccess, 0u);
}

TEST_F(Startup, ShmIdHandedToTheDataModel) {
  ASSERT_EQ(run({"-m", "4242"}, CMS_EID_WLSYN_CLIENT, CMS_ACCESS_WLSYN_CLIENT), 0);
  EXPECT_EQ(st.shmId, 4242);
  EXPECT_EQ(fakecms::initInfo().mdmShmId, 4242);
  EXPECT_EQ(fakecms::initInfo().mdmEid, 5101);
  EXPECT_EQ(fakecms::initInfo().mdmAccess, 0x7fffu);
}

TEST_F(Startup, BadOptionsEndWithoutInitialisingAnything) {
  // -v and -m stand here without the value they need; in the last row a good option does not save
  // the bad one after it.
  const std::vector<std::vector<std::string>> bad = {
      {"-o"}, {"-x"}, {"-v"}, {"-m"}, {"-v", "1", "-q"}};
  for (const auto &args : bad) {
    // SetUp runs once for the whole test, so without this the single-line check would count
    // earlier rows.
    fakecms::reset();
    EXPECT_EQ(run(args), -1) << args[0];
    ASSERT_EQ(fakecms::logLines().size(), 1u) << args[0];
    const fakecms::LogLine &l = fakecms::logLines()[0];
    EXPECT_EQ(l.level, 3);
    EXPECT_EQ(l.func, "main");
    EXPECT_EQ(l.message, "bad arguments, exit");
    EXPECT_EQ(fakecms::countOf(Kind::MsgInit), 0);
    EXPECT_EQ(fakecms::countOf(Kind::LogCleanup), 0);  // no clean-up
  }
}

TEST_F(Startup, WithoutRawSocketPermissionEndsBeforeThePlatform) {
  // The log is cleaned up on this path, unlike after bad options, but neither bus nor data model
  // has been started.
  link.permittedResult = 0;
  EXPECT_EQ(run({"-v", "2"}), -1);
  ASSERT_EQ(fakecms::logLines().size(), 1u);
  EXPECT_EQ(fakecms::logLines()[0].level, 3);
  EXPECT_EQ(fakecms::logLines()[0].message,
            "no permission to open a raw socket (needs CAP_NET_RAW), exit");
  EXPECT_EQ(fakecms::countOf(Kind::MsgInit), 0);
  EXPECT_EQ(fakecms::countOf(Kind::MdmInit), 0);
  EXPECT_EQ(fakecms::countOf(Kind::LogCleanup), 1);
}

TEST_F(Startup, MessageBusFailure) {
  // The first bus initialisation returns 9002. Only what succeeded before it is undone: the log is
  // cleaned up, the bus is not.
  fakecms::failNth(Kind::MsgInit, 1, 9002);
  EXPECT_EQ(run({}), -1);
  EXPECT_TRUE(fakecms::logged("cmsMsg_init failed, ret=9002"));
  EXPECT_EQ(fakecms::countOf(Kind::LogCleanup), 1);
  EXPECT_EQ(fakecms::countOf(Kind::MsgCleanup), 0);
  EXPECT_EQ(fakecms::countOf(Kind::MdmInit), 0);
}

TEST_F(Startup, DataModelFailureCleansUpBusThenLog) {
  fakecms::failNth(Kind::MdmInit, 1, 9805);
  EXPECT_EQ(run({"-m", "7"}), -1);
  EXPECT_TRUE(fakecms::logged("cmsMdm_init failed, ret=9805"));
  // Other recorded calls are left out, so the test fixes just this order: clean-up runs in reverse
  // of initialisation.
  std::vector<Kind> tail;
  for (const fakecms::Call &c : fakecms::calls()) {
    if (c.kind == Kind::MdmInit || c.kind == Kind::MsgCleanup || c.kind == Kind::LogCleanup)
      tail.push_back(c.kind);
  }
  EXPECT_EQ(tail, (std::vector<Kind>{Kind::MdmInit, Kind::MsgCleanup, Kind::LogCleanup}));
}

// Link-up with scripted interface calls and a clock that moves only when the
// code sleeps.
struct SleepLog : FakeLink {
  std::vector<unsigned> sleeps;
  void sleepSec(unsigned s) override {
    sleeps.push_back(s);
    FakeLink::sleepSec(s);
  }
};

// The scripted functions get nothing that leads back to the test, so their script and records are
// global. Set them all before sync_link_up; g_link points to a test's local.
SleepLog *g_link;
int g_initFailures, g_readFailures;
std::vector<uint32_t> g_initAt, g_readAt;

int scriptedInit() {
  g_initAt.push_back(g_link->clock);
  // One is success, zero failure. With three failures set, the calls see 3, 2, 1 and 0, so the
  // fourth succeeds.
  return g_initFailures-- > 0 ? 0 : 1;
}

int scriptedRead(const char *name, int *idx, uint32_t *addr, uint8_t *mac) {
  g_readAt.push_back(g_link->clock);
  // Fails without using up a scripted failure. Success is 0 here, the opposite of scriptedInit.
  if (std::string(name) != "br0" || !idx || !addr || !mac) return -1;
  if (g_readFailures-- > 0) return -1;
  *idx = 7;
  *addr = 0x140100c0u;
  const uint8_t m[6] = {0x02, 0, 0, 0, 0, 0x01};
  for (int i = 0; i < 6; ++i) mac[i] = m[i];
  return 0;
}

// The environment variable of the start-up pause, set for one test and
// restored after it.
struct PauseVar {
  explicit PauseVar(const char *value) {
    const char *old = getenv(kStartPauseVar);
    hadOld = old != nullptr;
    // The text is copied because setenv and unsetenv may invalidate the pointer getenv returned.
    if (hadOld) oldValue = old;
    if (value)
      setenv(kStartPauseVar, value, 1);
    else
      unsetenv(kStartPauseVar);
  }
  ~PauseVar() {
    if (hadOld)
      setenv(kStartPauseVar, oldValue.c_str(), 1);
    else
      unsetenv(kStartPauseVar);
  }
  bool hadOld;
  std::string oldValue;
};

TEST(StartPause, OnlyAPlainShorterNumberShortensIt) {
  struct Case {
    const char *text;
    unsigned ms;
  };
  // Only digits alone count, and only below 5000. Signs, blanks, hexadecimal and exponents give
  // the full 5000, and the twenty-digit number must not wrap round to a small one.
  const Case cases[] = {
      {nullptr, 5000}, {"", 5000},     {"1000", 1000},
      {"0", 0},        {"4999", 4999}, {"5000", 5000},
      {"60000", 5000}, {"-1", 5000},   {"+100", 5000},
      {" 100", 5000},  {"100 ", 5000}, {"1e3", 5000},
      {"abc", 5000},   {"0x10", 5000}, {"99999999999999999999", 5000},
  };
  for (const Case &c : cases) EXPECT_EQ(startPauseMs(c.text), c.ms) << (c.text ? c.text : "unset");
}

TEST(LinkUp, RetriesEveryTwoSecondsAfterTheFirstFive) {
  PauseVar unset(nullptr);
  SleepLog link;
  g_link = &link;
  g_initFailures = 3;
  g_readFailures = 2;
  g_initAt.clear();
  g_readAt.clear();
  const uint32_t t0 = link.clock;
  link.openFn = scriptedInit;
  link.queryFn = scriptedRead;
  setSyncIo(&link);

  SyncStartup st{};
  sync_link_up(&st);

  setSyncIo(nullptr);
  // Five seconds pass before the first attempt, then two after each of three failed opens and two
  // failed reads. The first read follows the successful open at once, both at t0 + 11, and a
  // failed read does not open again.
  EXPECT_EQ(link.sleeps, (std::vector<unsigned>{5, 2, 2, 2, 2, 2}));
  EXPECT_EQ(g_initAt, (std::vector<uint32_t>{t0 + 5, t0 + 7, t0 + 9, t0 + 11}));
  EXPECT_EQ(g_readAt, (std::vector<uint32_t>{t0 + 11, t0 + 13, t0 + 15}));
  EXPECT_EQ(st.ifindex, 7);
  EXPECT_EQ(st.ipaddr, 0x140100c0u);
  EXPECT_EQ(st.ownMac[0], 0x02);
  EXPECT_EQ(st.ownMac[5], 0x01);
  EXPECT_TRUE(link.sent.empty());
}

// A shorter pause from the environment replaces the first five seconds; the
// retries keep their two. A longer or malformed one leaves the five.
TEST(LinkUp, PauseFromTheEnvironmentOnlyShortens) {
  const struct {
    const char *value;
    std::vector<unsigned> sleeps;
  } cases[] = {{"0", {2}}, {"60000", {5, 2}}, {"soon", {5, 2}}};
  for (const auto &c : cases) {
    PauseVar var(c.value);
    SleepLog link;
    g_link = &link;
    // One failed open gives one retry, hence the single 2 at the end of each list. With "0" the
    // first pause is left out, not recorded as a sleep of zero.
    g_initFailures = 1;
    g_readFailures = 0;
    g_initAt.clear();
    g_readAt.clear();
    link.openFn = scriptedInit;
    link.queryFn = scriptedRead;
    setSyncIo(&link);
    SyncStartup st{};
    sync_link_up(&st);
    setSyncIo(nullptr);
    EXPECT_EQ(link.sleeps, c.sleeps) << c.value;
    EXPECT_EQ(st.ifindex, 7) << c.value;
  }
}

}  // namespace
