// The identity report: br0's address and the cached powerline MAC.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_link.h"
#include "fake_platform.h"
#include "wifi_config_record.h"

namespace {

using fakecms::Kind;

// Checks load_device_basic_info and get_plc_info against a scripted br0 query and the fake data
// model. SetUp hooks scriptedBr0 into a FakeLink, and report() turns the JSON text into an address
// and MAC pair for the tests to compare. The script is a plain function that cannot see the
// fixture, so these globals steer it and count its calls; the address is in network byte order, as
// inet_addr returns it. A MAC, once found, is cached, so a test that changes the model afterwards
// sees the new one only after reset_plc_info_cache.
uint32_t g_br0Addr;
bool g_br0HasAddr;
int g_br0Queries;

// Stands in for the interface query and pins how it is called: for br0, with null for the index
// and MAC outputs. On failure it returns -1 and leaves *addr unwritten.
int scriptedBr0(const char *name, int *idx, uint32_t *addr, uint8_t *mac) {
  ++g_br0Queries;
  EXPECT_STREQ(name, "br0");
  EXPECT_EQ(idx, nullptr);
  EXPECT_EQ(mac, nullptr);
  if (!g_br0HasAddr || !addr) return -1;
  *addr = g_br0Addr;
  return 0;
}

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    // The cache is not part of the fake model, so fakecms::reset alone would let a MAC found by an
    // earlier test show up here.
    reset_plc_info_cache();
    g_br0Addr = inet_addr("192.168.1.20");
    g_br0HasAddr = true;
    g_br0Queries = 0;
    link.queryFn = scriptedBr0;
    setSyncIo(&link);
  }
  // link is a fixture member and dies with the test, so the pointer given to setSyncIo is replaced
  // first.
  void TearDown() override { setSyncIo(nullptr); }
  FakeLink link;
  // One report: (plcIp, plcMac), after checking the member order.
  std::pair<std::string, std::string> report() {
    std::vector<char> buf(WIFI_SNAPSHOT_MAX, 0);
    load_device_basic_info(buf.data());
    cJSON *root = cJSON_Parse(buf.data());
    EXPECT_NE(root, nullptr) << buf.data();
    if (!root) return {};
    const cJSON *ip = root->child;
    const cJSON *mac = ip ? ip->next : nullptr;
    // Demands exactly two members; the names checked below then fix their order.
    EXPECT_TRUE(ip && mac && !mac->next);
    std::pair<std::string, std::string> out;
    // cJSON leaves valuestring null for values that are not strings, and a std::string must not be
    // built from null.
    if (ip && mac && cJSON_IsString(ip) && cJSON_IsString(mac)) {
      EXPECT_STREQ(ip->string, "plcIp");
      EXPECT_STREQ(mac->string, "plcMac");
      out = {ip->valuestring, mac->valuestring};
    }
    // Deleting the root also frees the strings ip and mac point to; out already holds copies.
    cJSON_Delete(root);
    return out;
  }
};

TEST_F(Identity, AddressAndPowerlineMac) {
  EXPECT_EQ(report(),
            std::make_pair(std::string("192.168.1.20"), std::string("00:1A:2B:3C:4D:5E")));
  // One report takes the lock once, in get_plc_info's name; the br0 query adds no lock of its own.
  const auto locks = fakecms::callsOf(Kind::LockAcquire);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].caller, "get_plc_info");
  for (const auto &c : fakecms::callsOf(Kind::GetNext)) EXPECT_EQ(c.oid, 1231u);
}

// The address is asked for every report; a new one is in the next report,
// and after the MAC cache is emptied the model's MAC of that moment.
TEST_F(Identity, EveryReportShowsTheAddressOfItsMoment) {
  const std::string mac = "00:1A:2B:3C:4D:5E";
  EXPECT_EQ(report(), std::make_pair(std::string("192.168.1.20"), mac));
  EXPECT_EQ(report(), std::make_pair(std::string("192.168.1.20"), mac));
  g_br0Addr = inet_addr("10.0.0.7");
  EXPECT_EQ(report(), std::make_pair(std::string("10.0.0.7"), mac));
  g_br0HasAddr = false;
  EXPECT_EQ(report(), std::make_pair(std::string("0.0.0.0"), mac));
  g_br0HasAddr = true;
  EXPECT_EQ(report(), std::make_pair(std::string("10.0.0.7"), mac));
  // Five reports made five queries, the failed one included, so neither an address nor a failure
  // is remembered. The MAC stayed the same throughout, even while br0 had no address.
  EXPECT_EQ(g_br0Queries, 5);
  fakecms::model().plc = {fakecms::PlcIntf{std::string("00:00:00:00:00:02")}};
  reset_plc_info_cache();
  EXPECT_EQ(report(), std::make_pair(std::string("10.0.0.7"), std::string("00:00:00:00:00:02")));
}

TEST_F(Identity, NoAddressOnBr0GivesZeros) {
  g_br0HasAddr = false;
  // A failed query still yields the plcIp member, filled with zeros; report() would fail if it
  // were left out.
  EXPECT_EQ(report().first, "0.0.0.0");
}

TEST_F(Identity, TwoPowerlineObjectsLastWins) {
  fakecms::model().plc = {fakecms::PlcIntf{std::string("00:00:00:00:00:01")},
                          fakecms::PlcIntf{std::string("00:00:00:00:00:02")}};
  fakecms::captureAllLevels(true);
  // Calling get_plc_info directly fills the same cache the report reads at the end of this test.
  EXPECT_EQ(get_plc_info(), 0);
  std::vector<std::string> lines;
  for (const auto &l : fakecms::logLines()) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (l.message.rfind("Get PLC MACAddress = ", 0) == 0) {
      lines.push_back(l.message);
      EXPECT_EQ(l.level, 7);
    }
  }
  // Both objects are logged in model order, and the later MAC overwrites the earlier one.
  EXPECT_EQ(lines, (std::vector<std::string>{"Get PLC MACAddress = 00:00:00:00:00:01",
                                             "Get PLC MACAddress = 00:00:00:00:00:02"}));
  EXPECT_EQ(report().second, "00:00:00:00:00:02");
}

TEST_F(Identity, CacheIsNotRefreshedAfterSuccess) {
  EXPECT_EQ(report().second, "00:1A:2B:3C:4D:5E");
  // The model changes without a cache reset, so the next report must still show the old MAC.
  fakecms::model().plc[0].macAddress = std::string("02:00:00:00:00:99");
  EXPECT_EQ(report().second, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(fakecms::countOf(Kind::LockAcquire), 1);  // asked once only
}

TEST_F(Identity, AskedAgainWhileEmpty) {
  fakecms::model().plc.clear();
  EXPECT_EQ(report().second, "");
  EXPECT_EQ(report().second, "");
  // An empty result is not cached: two reports take the lock twice, and a MAC that turns up later
  // is found without a reset.
  EXPECT_EQ(fakecms::countOf(Kind::LockAcquire), 2);
  EXPECT_FALSE(fakecms::logged("Get PLC MACAddress"));

  fakecms::model().plc = {fakecms::PlcIntf{std::string("00:1A:2B:3C:4D:5F")}};
  EXPECT_EQ(report().second, "00:1A:2B:3C:4D:5F");
}

TEST_F(Identity, EmptyOrAbsentMacTextIsAskedAgain) {
  // An object without a MAC text and one with an empty text both count as nothing found, so each
  // report asks again.
  fakecms::model().plc = {fakecms::PlcIntf{std::nullopt}};
  EXPECT_EQ(report().second, "");
  fakecms::model().plc = {fakecms::PlcIntf{std::string("")}};
  EXPECT_EQ(report().second, "");
  EXPECT_EQ(fakecms::countOf(Kind::LockAcquire), 2);
}

TEST_F(Identity, LockFailureReportsEmptyMacThenRecovers) {
  // Only the first acquire fails. That report still carries the address, and the next one fetches
  // the MAC.
  fakecms::failNth(Kind::LockAcquire, 1, 9804);
  EXPECT_EQ(report(), std::make_pair(std::string("192.168.1.20"), std::string()));
  EXPECT_TRUE(fakecms::logged("failed to get lock, ret=9804"));
  EXPECT_EQ(fakecms::stats().lockDumps, 1);
  EXPECT_EQ(fakecms::countOf(Kind::GetNext), 0);
  EXPECT_EQ(report().second, "00:1A:2B:3C:4D:5E");
}

TEST_F(Identity, WalkFailures) {
  // Failing at once: that status; failing after one delivery: success.
  fakecms::failNth(Kind::GetNext, 1, 9002);
  EXPECT_EQ(get_plc_info(), 9002);
  fakecms::model().plc.push_back(fakecms::PlcIntf{std::string("00:00:00:00:00:09")});
  // Calls are counted across walks: call 1 failed above, call 2 delivers the default object, and
  // call 3 fails before the object ending in 09 is reached.
  fakecms::failNth(Kind::GetNext, 3, 9002);  // second call of the next walk
  EXPECT_EQ(get_plc_info(), 0);
  // The MAC delivered before the failure was kept.
  EXPECT_EQ(report().second, "00:1A:2B:3C:4D:5E");
}

TEST_F(Identity, EndOfWalkStatusWhenNothingThere) {
  fakecms::model().plc.clear();
  // With no object delivered, the end-of-walk status itself is returned, unlike a walk that found
  // something, which gives 0.
  EXPECT_EQ(get_plc_info(), CMS_RET_NO_MORE_INSTANCES);
}

// The report's text byte for byte as the JSON library prints the same object,
// for addresses of every width and MAC texts with every byte that needs an
// escape (the data model hands over whatever text it holds).
TEST_F(Identity, TextAsTheJsonLibraryPrintsIt) {
  std::vector<std::string> macs = {"00:1A:2B:3C:4D:5E", "",         "q\"uo\\te/", "del\x7f\x80\xff",
                                   "Caf\xc3\xa9",       "</script>"};
  // Covers the control bytes 1 to 31 in runs starting at 1, 9, 17 and 25, the last with seven
  // bytes. Short runs stay below the 31-character cut; zero is left out because it would end the C
  // string.
  for (int c = 1; c < 0x20; c += 8) {
    std::string m;
    for (int k = c; k < c + 8 && k < 0x20; ++k) m += char(k);
    macs.push_back(m);
  }
  const char *addrs[] = {"0.0.0.0", "255.255.255.255", "10.0.0.7", "192.168.100.9", "1.20.3.40"};
  for (const char *a : addrs) {
    for (const std::string &m : macs) {
      SCOPED_TRACE(std::string(a) + " " + m);
      g_br0Addr = inet_addr(a);
      fakecms::model().plc = {fakecms::PlcIntf{m}};
      // Without this, the first non-empty MAC would be repeated for the remaining rows.
      reset_plc_info_cache();
      std::vector<char> buf(WIFI_SNAPSHOT_MAX, 0);
      load_device_basic_info(buf.data());

      cJSON *o = cJSON_CreateObject();
      cJSON_AddItemToObject(o, "plcIp", cJSON_CreateString(a));
      cJSON_AddItemToObject(o, "plcMac", cJSON_CreateString(m.c_str()));
      char *want = cJSON_PrintUnformatted(o);
      EXPECT_STREQ(buf.data(), want);
      // cJSON_PrintUnformatted allocates the text and leaves it to the caller to free.
      cJSON_free(want);
      cJSON_Delete(o);
    }
  }
}

TEST_F(Identity, LongMacTextCutTo31Characters) {
  // Forty characters go in and 31 come out; the rest is dropped without failing the report.
  fakecms::model().plc = {fakecms::PlcIntf{std::string(40, 'M')}};
  EXPECT_EQ(report().second, std::string(31, 'M'));
}

}  // namespace
