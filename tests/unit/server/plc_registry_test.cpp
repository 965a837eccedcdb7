// The extender registry and its list file, on a fake clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_link.h"
#include "fake_platform.h"
#include "plc_registry.h"
#include "sync_io.h"
#include "test_dir.h"

namespace {

// A well-formed identity as an extender reports it; the raw string keeps the JSON quotes readable.
const char kId101[] = R"({"plcIp":"192.168.1.101","plcMac":"00:1A:2B:3C:4D:5E"})";

class Registry : public ::testing::Test {
 protected:
  // All log levels are captured because the expiry message is logged at level 7. The fake link
  // must be installed before anything reads the clock, since report times come from it.
  void SetUp() override {
    fakecms::reset();
    fakecms::captureAllLevels(true);
    setSyncIo(&link);
    head = newPlcInfoChain();
    ASSERT_NE(head, nullptr);
  }
  void TearDown() override {
    freePlcInfoChain(head);
    // The link is a member of the fixture, so the global pointer to it is dropped here, before the
    // fixture is destroyed.
    setSyncIo(nullptr);
  }
  // One report as the loop makes it: parse, note the frame's sender, then
  // merge when both are set.
  PlcInfoNode *report(const std::string &identity, unsigned sender = 1) {
    // The scratch node lives on this stack frame, so the node returned is the chain's own and
    // stays valid after the call.
    PlcInfoNode scratch;
    std::memset(&scratch, 0, sizeof scratch);
    get_plc_paramter(identity.c_str(), &scratch);
    // Spreads the sender number over the last two address bytes: 0x666 becomes 06 66. Different
    // numbers up to 65535 thus count as different senders.
    const uint8_t from[6] = {0x02, 0xee, 0, 0, uint8_t(sender >> 8), uint8_t(sender)};
    std::memcpy(scratch.sender, from, 6);
    // Without both values nothing reaches the chain; a null result therefore means either an
    // incomplete identity or a refusal by the registry.
    if (scratch.ip[0] == '\0' || scratch.mac[0] == '\0') return nullptr;
    return addPlcInfoToChain(&scratch, head);
  }
  // Pastes the values into the JSON without escaping, so they must not contain quotes or
  // backslashes.
  PlcInfoNode *report(const std::string &ip, const std::string &mac, unsigned sender = 1) {
    return report(R"({"plcIp":")" + ip + R"(","plcMac":")" + mac + R"("})", sender);
  }
  std::vector<std::string> macs() const {
    std::vector<std::string> out;
    // Starts behind head, which is an anchor and holds no device.
    for (PlcInfoNode *e = head->next; e; e = e->next) out.push_back(e->mac);
    return out;
  }
  // Rewrites the file on each call and reads it back, so the result reflects the chain at that
  // moment.
  std::string listFile() {
    const std::string p = dir.file("plc_list.txt");
    refresh_plc_list_file(head, p.c_str());
    return TestDir::read(p);
  }

  FakeLink link;
  PlcInfoChain *head = nullptr;
  TestDir dir;
};

struct ParseCase {
  const char *name;
  const char *identity;
  const char *ip;
  const char *mac;
};

class ParseIdentity : public Registry, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseIdentity, FillsIpMacAndTheTimeOfReceipt) {
  const ParseCase &c = GetParam();
  PlcInfoNode e;
  // The fill pattern exposes fields the parser leaves untouched: both texts must come back empty
  // on bad input, while next must keep its bytes. That pointer is compared but never followed.
  std::memset(&e, 0x5A, sizeof e);
  PlcInfoNode *const keepNext = e.next;
  link.clock = 1700000000;
  // The return value is the time of receipt, also when the text could not be parsed.
  EXPECT_EQ(get_plc_paramter(c.identity, &e), 1700000000);
  EXPECT_STREQ(e.ip, c.ip);
  EXPECT_STREQ(e.mac, c.mac);
  EXPECT_EQ(e.seen_time, 1700000000);
  EXPECT_EQ(e.next, keepNext);
}

// In CutOff the address is complete but the JSON is not, and both fields stay empty: nothing is
// taken from a text that fails to parse. Nested shows that the names are looked up at the top
// level only.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIdentity,
    ::testing::Values(
        ParseCase{"Both", kId101, "192.168.1.101", "00:1A:2B:3C:4D:5E"},
        ParseCase{"NoIp", R"({"plcMac":"00:1A:2B:3C:4D:5E"})", "", "00:1A:2B:3C:4D:5E"},
        ParseCase{"EmptyMac", R"({"plcIp":"10.0.0.1","plcMac":""})", "10.0.0.1", ""},
        ParseCase{"NotJson", "hello", "", ""},
        ParseCase{"CutOff", R"({"plcIp":"10.0.0.1","plcMac":"00:1)", "", ""},
        ParseCase{"NotStrings", R"({"plcIp":17,"plcMac":["x"]})", "", ""},
        ParseCase{"Nested", R"({"x":{"plcIp":"10.0.0.1","plcMac":"aa"}})", "", ""},
        // Longer values are cut to the field (16 and 17 characters).
        ParseCase{"Long", R"({"plcIp":"1234567890123456789","plcMac":"00:1A:2B:3C:4D:5E:6F"})",
                  "1234567890123456", "00:1A:2B:3C:4D:5E"}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.name); });

// The MAC is matched without regard to letter case, but the stored text, the address and the time
// all come from the later report.
TEST_F(Registry, SameMacInOtherCaseMergesAndKeepsTheLatestReport) {
  link.clock = 5000;
  report("192.168.1.7", "00:1a:2b:3c:4d:5e");
  link.clock = 5010;
  PlcInfoNode *e = report("192.168.1.8", "00:1A:2B:3C:4D:5E");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(plcInfoCount(head), 1u);
  EXPECT_EQ(head->next, e);
  EXPECT_STREQ(e->mac, "00:1A:2B:3C:4D:5E");
  EXPECT_STREQ(e->ip, "192.168.1.8");
  EXPECT_EQ(e->seen_time, 5010);
}

TEST_F(Registry, EntriesStayInFirstReportOrder) {
  report("10.0.0.1", "02:00:00:00:00:0A");
  report("10.0.0.2", "02:00:00:00:00:0B");
  report("10.0.0.3", "02:00:00:00:00:0C");
  // The same device as the first, written in lower case. Its entry changes in place and does not
  // move to the end.
  report("10.0.0.9", "02:00:00:00:00:0a");
  EXPECT_EQ(macs(), (std::vector<std::string>{"02:00:00:00:00:0a", "02:00:00:00:00:0B",
                                              "02:00:00:00:00:0C"}));
  EXPECT_EQ(listFile(),
            " 02:00:00:00:00:0a          10.0.0.9\r\n"
            " 02:00:00:00:00:0B          10.0.0.2\r\n"
            " 02:00:00:00:00:0C          10.0.0.3\r\n");
}

// A MAC of 17 characters leaves one leading space in its 18 columns. The 13-character address gets
// 4 spaces of padding after the separator, and 18 + 1 + 17 + 2 gives 38 bytes.
TEST_F(Registry, ListLineIsMacIn18ColumnsThenIpIn17) {
  report(kId101);
  const std::string text = listFile();
  EXPECT_EQ(text, " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n");
  EXPECT_EQ(text.size(), 38u);
}

TEST(PlcListLine, IsThePrintfFormatOfMacThenIp) {
  // The rows include nearly empty fields and fields filled to their limits of 17 and 16
  // characters. They need not be valid addresses, since formatting does not check the form.
  const char *const texts[][2] = {{"00:1A:2B:3C:4D:5E", "192.168.1.101"},
                                  {"a", "1"},
                                  {"0123456789ABCDEFG", "255.255.255.2555"},
                                  {"02:00:00:00:00:0a", "10.0.0.1"}};
  for (const auto &t : texts) {
    PlcInfoNode e;
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.mac, sizeof e.mac, "%s", t[0]);
    std::snprintf(e.ip, sizeof e.ip, "%s", t[1]);
    char want[64];
    const int n = std::snprintf(want, sizeof want, "%18s %17s\r\n", t[0], t[1]);
    char line[kPlcListLineMax];
    ASSERT_EQ(formatPlcListLine(e, line), size_t(n));
    // Builds the string from the returned length, so the test does not depend on the line ending
    // in a NUL.
    EXPECT_EQ(std::string(line, size_t(n)), std::string(want)) << t[0];
  }
}

TEST_F(Registry, EmptyRegistryGivesAnEmptyFile) {
  const std::string p = dir.file("plc_list.txt");
  // Old content must be gone afterwards: an empty registry still writes the file, it does not skip
  // or delete it.
  TestDir::write(p, "stale\r\n");
  refresh_plc_list_file(head, p.c_str());
  EXPECT_TRUE(TestDir::exists(p));
  EXPECT_EQ(TestDir::read(p), "");
}

TEST_F(Registry, ExpiresOnlyWhenMoreThanTheLeaseHasPassed) {
  const uint32_t T = 1700000000;
  link.clock = T;
  report(kId101);
  // An age of exactly 1800 seconds is still within the lease; one second more removes the entry.
  link.clock = T + 1800;
  refreshPlcInfoChain(head);
  EXPECT_EQ(plcInfoCount(head), 1u);
  EXPECT_FALSE(fakecms::logged("time expired"));

  link.clock = T + 1801;
  refreshPlcInfoChain(head);
  EXPECT_EQ(plcInfoCount(head), 0u);
  EXPECT_EQ(listFile(), "");
  bool found = false;
  for (const fakecms::LogLine &l : fakecms::logLines()) {
    if (l.message == "Device 00:1A:2B:3C:4D:5E time expired.") {
      found = true;
      EXPECT_EQ(l.level, 7);
      EXPECT_EQ(l.func, "refreshPlcInfoChain");
    }
  }
  EXPECT_TRUE(found);
}

// Removes two neighbours at the front and one at the end in a single pass. If the walk lost its
// place after unlinking a node, the entry behind it would survive.
TEST_F(Registry, AdjacentExpiredEntriesGoInOneRefresh) {
  link.clock = 1000;
  report("10.0.0.1", "02:00:00:00:00:01");
  report("10.0.0.2", "02:00:00:00:00:02");
  report("10.0.0.3", "02:00:00:00:00:03");
  report("10.0.0.4", "02:00:00:00:00:04");
  link.clock = 2000;
  report("10.0.0.3", "02:00:00:00:00:03");  // refreshed: survives
  // The clock is now 2801: the entries from 1000 are 1801 seconds old and go, the one refreshed at
  // 2000 is 801 seconds old and stays.
  link.clock = 1000 + 1801;
  refreshPlcInfoChain(head);
  EXPECT_EQ(macs(), (std::vector<std::string>{"02:00:00:00:00:03"}));
  EXPECT_EQ(listFile(), " 02:00:00:00:00:03          10.0.0.3\r\n");
}

TEST_F(Registry, RefreshesWhenTheClockPassesTheSignedRange) {
  // seen_time is signed 32-bit on the record; the comparison is unsigned.
  link.clock = 0x7FFFFF00u;
  report(kId101);
  // The sum is 0x80000608, negative when read as a signed 32-bit number. An unsigned difference to
  // the stored time is still 1800, so the entry stays.
  link.clock = 0x7FFFFF00u + 1800;
  refreshPlcInfoChain(head);
  EXPECT_EQ(plcInfoCount(head), 1u);
  link.clock = 0x7FFFFF00u + 1801;
  refreshPlcInfoChain(head);
  EXPECT_EQ(plcInfoCount(head), 0u);
}

TEST_F(Registry, BoundedAt1024EntriesButKnownDevicesStillRefresh) {
  char mac[18];
  for (unsigned i = 0; i < 1100; ++i) {
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", (i >> 8) & 0xFF, i & 0xFF);
    // Each report has its own sender number, so the limit per sender does not interfere and only
    // the limit on the whole registry is reached.
    PlcInfoNode *e = report("10.0.0.1", mac, i);
    EXPECT_EQ(e != nullptr, i < kPlcRegistryMax) << i;
  }
  EXPECT_EQ(plcInfoCount(head), kPlcRegistryMax);
  link.clock += 60;
  // A full registry refuses new devices, but a known MAC updates its existing entry and needs no
  // room.
  PlcInfoNode *first = report("10.9.9.9", "02:00:00:00:00:00", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->ip, "10.9.9.9");
  EXPECT_EQ(plcInfoCount(head), kPlcRegistryMax);
  const std::string text = listFile();
  // Every line has the same 38 bytes whatever the length of the address, so the file size is a
  // direct count of the entries.
  EXPECT_EQ(text.size(), kPlcRegistryMax * 38u);
  EXPECT_EQ(text.substr(0, 38), " 02:00:00:00:00:00          10.9.9.9\r\n");
}

struct DirtyCase {
  const char *name;
  const char *ip;
  const char *mac;
};

class DirtyIdentity : public Registry, public ::testing::WithParamInterface<DirtyCase> {};

// Hands the node straight to the registry without parsing, so the refusal is the registry's own.
// The entry added first must come through unchanged.
TEST_P(DirtyIdentity, IsNotRecorded) {
  report("10.0.0.1", "02:00:00:00:00:01");
  PlcInfoNode e;
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.ip, sizeof e.ip, "%s", GetParam().ip);
  std::snprintf(e.mac, sizeof e.mac, "%s", GetParam().mac);
  EXPECT_EQ(addPlcInfoToChain(&e, head), nullptr);
  EXPECT_EQ(listFile(), " 02:00:00:00:00:01          10.0.0.1\r\n");
}

// The list file holds one device per line, separated by blanks. A line break inside a value would
// show up as an extra device, and a space or tab would shift the columns.
INSTANTIATE_TEST_SUITE_P(
    Texts, DirtyIdentity,
    ::testing::Values(DirtyCase{"CrLfInMac", "10.0.0.2", "AA\r\n   10.6.6.6"},
                      DirtyCase{"LfInIp", "10.0.0.2\n", "02:00:00:00:00:02"},
                      DirtyCase{"SpaceInMac", "10.0.0.2", "02:00 00:00:00:02"},
                      DirtyCase{"TabInIp", "10.0.\t0.2", "02:00:00:00:00:02"},
                      DirtyCase{"Escape", "10.0.0.2", "\x1b[2J"},
                      DirtyCase{"Delete", "10.0.0.2", "02:00:00:00:00:0\x7f"},
                      DirtyCase{"NotAscii", "10.0.0.2", "02:00:00:00:00:\xc2\x85"},
                      DirtyCase{"EmptyIp", "", "02:00:00:00:00:02"},
                      DirtyCase{"EmptyMac", "10.0.0.2", ""}),
    [](const ::testing::TestParamInfo<DirtyCase> &i) { return std::string(i.param.name); });

// Only an IPv4 address in dotted-quad form and a MAC in six hex pairs are
// recorded; both sides of each limit.
struct FormCase {
  const char *ip;
  const char *mac;
  bool recorded;
};

TEST_F(Registry, OnlyDottedQuadAddressesAndHexPairMacsAreRecorded) {
  // One row has 17 characters and five colons with the first one misplaced, so counting alone
  // would accept it. Leading zeros are refused too, as in 01 or 0004.
  const FormCase cases[] = {
      {"192.168.1.101", "00:1A:2B:3C:4D:5E", true},
      {"0.0.0.0", "00:1a:2b:3c:4d:5e", true},
      {"255.255.255.255", "FF:ff:Ff:fF:00:99", true},
      {"256.0.0.1", "00:1A:2B:3C:4D:5E", false},
      {"999.999.999.999", "00:1A:2B:3C:4D:5E", false},
      {"1.2.3", "00:1A:2B:3C:4D:5E", false},
      {"1.2.3.4.5", "00:1A:2B:3C:4D:5E", false},
      {"1.2.3.", "00:1A:2B:3C:4D:5E", false},
      {".1.2.3", "00:1A:2B:3C:4D:5E", false},
      {"01.2.3.4", "00:1A:2B:3C:4D:5E", false},
      {"1.2.3.0004", "00:1A:2B:3C:4D:5E", false},
      {"1.2.3.4x", "00:1A:2B:3C:4D:5E", false},
      {"-1.2.3.4", "00:1A:2B:3C:4D:5E", false},
      {"<svg/onload=1>", "00:1A:2B:3C:4D:5E", false},
      {"10.0.0.1", "not-a-mac", false},
      {"10.0.0.1", "00:1A:2B:3C:4D", false},
      {"10.0.0.1", "00:1A:2B:3C:4D:5", false},
      {"10.0.0.1", "00-1A-2B-3C-4D-5E", false},
      {"10.0.0.1", "001A:2B:3C:4D:5E:", false},
      {"10.0.0.1", "00:1A:2B:3C:4D:5G", false},
      {"10.0.0.1", "<svg/onload=1>", false},
  };
  for (const FormCase &c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " " + c.mac);
    // Each row gets an empty registry, so the count is 0 or 1 and no row can merge with an earlier
    // one. TearDown frees the last chain.
    freePlcInfoChain(head);
    head = newPlcInfoChain();
    EXPECT_EQ(report(c.ip, c.mac) != nullptr, c.recorded);
    EXPECT_EQ(plcInfoCount(head), c.recorded ? 1u : 0u);
  }
}

// One sender inventing identities gets a few entries; a real extender that
// reports later is listed, and the sender's own entries still refresh.
TEST_F(Registry, OneSenderCannotCrowdOutTheOthers) {
  char mac[18];
  for (unsigned i = 0; i < 1024; ++i) {
    std::snprintf(mac, sizeof mac, "02:66:00:00:%02X:%02X", (i >> 8) & 0xFF, i & 0xFF);
    // All reports come from sender 0x666 with a new MAC each time. The first kPlcPerSenderMax are
    // recorded and the rest refused, long before the registry is full.
    EXPECT_EQ(report("10.6.6.6", mac, 0x666) != nullptr, i < kPlcPerSenderMax) << i;
  }
  EXPECT_EQ(plcInfoCount(head), kPlcPerSenderMax);
  ASSERT_NE(report("192.168.1.101", "00:1A:2B:3C:4D:5E", 7), nullptr);
  EXPECT_EQ(macs().back(), "00:1A:2B:3C:4D:5E");
  link.clock += 10;
  // The sender is at its limit, yet its known MAC still refreshes, because an update adds no
  // entry. The count stays one above the limit on account of the other extender.
  PlcInfoNode *again = report("10.6.6.7", "02:66:00:00:00:00", 0x666);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->ip, "10.6.6.7");
  EXPECT_EQ(plcInfoCount(head), kPlcPerSenderMax + 1);
}

// Many entries share lookup buckets: after half of them expire, a report of
// an expired MAC (in either letter case) is a new entry at the end and one
// of a remaining MAC refreshes it in place.
TEST_F(Registry, LookupFindsEveryEntryAcrossExpiriesAndLetterCase) {
  char mac[18];
  // Puts the low byte of i in two places and the high byte in one, so 600 numbers give 600
  // distinct MACs. The buffer is shared, but each call returns its own string.
  auto macOf = [&mac](unsigned i, bool lower) {
    std::snprintf(mac, sizeof mac, lower ? "02:%02x:00:00:%02x:%02x" : "02:%02X:00:00:%02X:%02X",
                  i & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
    return std::string(mac);
  };
  const unsigned n = 600;
  link.clock = 10000;
  for (unsigned i = 0; i < n; ++i) ASSERT_NE(report("10.1.0.1", macOf(i, false), i), nullptr);
  link.clock = 11000;
  // Refreshes the odd entries at 11000 under lower-case spellings, so the lookup must find them
  // across letter case. The even ones keep their time of 10000.
  for (unsigned i = 1; i < n; i += 2) ASSERT_NE(report("10.1.0.2", macOf(i, true), i), nullptr);
  EXPECT_EQ(plcInfoCount(head), n);
  // At 11801 the even entries are 1801 seconds old and expire, while the odd ones have reached
  // 801.
  link.clock = 10000 + 1801;
  EXPECT_EQ(refreshPlcInfoChain(head), n / 2);  // the even ones
  EXPECT_EQ(plcInfoCount(head), n / 2);
  PlcInfoNode *again = report("10.1.0.3", macOf(4, true), 4);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(macs().back(), macOf(4, true));
  EXPECT_EQ(plcInfoCount(head), n / 2 + 1);
  // Device 5 was last stored in lower case and is reported in upper case. It stays third, behind 1
  // and 3, and takes over the new spelling.
  PlcInfoNode *odd = report("10.1.0.4", macOf(5, false), 5);
  ASSERT_NE(odd, nullptr);
  EXPECT_STREQ(odd->ip, "10.1.0.4");
  EXPECT_EQ(macs().front(), macOf(1, true));
  EXPECT_EQ(macs()[2], macOf(5, false));
  EXPECT_EQ(plcInfoCount(head), n / 2 + 1);
  uint32_t oldest = 0;
  link.clock = 11000 + 1801;
  // At 12801 the odd entries from 11000 expire, 300 less device 5, which was refreshed at 11801.
  // Devices 5 and 4 remain, and oldest receives the earliest report time among the survivors,
  // 11801.
  EXPECT_EQ(refreshPlcInfoChain(head, &oldest), n / 2 - 1);  // all but the two reported last
  EXPECT_EQ(oldest, 10000u + 1801);
  EXPECT_EQ(macs(), (std::vector<std::string>{macOf(5, false), macOf(4, true)}));
}

// In the raw string the escapes are still backslash and letter; the JSON parser turns them into
// control characters, so the check has to run on the decoded value.
TEST_F(Registry, CrLfInsideAReceivedIdentityIsNotRecorded) {
  // As received: JSON escapes that decode to CR LF inside plcMac.
  EXPECT_EQ(report(R"({"plcIp":"10.0.0.2","plcMac":"AA\r\n 00:00:00:00:00:01"})"), nullptr);
  EXPECT_EQ(plcInfoCount(head), 0u);
}

TEST_F(Registry, ListFileReplacesAPlantedLinkAndLeavesItsTargetAlone) {
  const std::string target = dir.file("victim");
  const std::string path = dir.file("plc_list.txt");
  TestDir::write(target, "precious\n");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  report(kId101);
  refresh_plc_list_file(head, path.c_str());
  EXPECT_EQ(TestDir::read(target), "precious\n");
  struct stat st;
  // Uses lstat because stat would follow a link and report its target as a regular file, hiding a
  // link left in place.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(TestDir::read(path), " 00:1A:2B:3C:4D:5E     192.168.1.101\r\n");
}

TEST_F(Registry, ListFileLeavesNoTemporaryFilesAndHasDefaultPermissions) {
  const std::string path = dir.file("plc_list.txt");
  // The mask can only be read by setting one, so it is set to 0 and restored at once. With a mask
  // of 022 the file is expected to have mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  report(kId101);
  for (int i = 0; i < 3; ++i) refresh_plc_list_file(head, path.c_str());
  // After three rewrites the directory holds the list file alone, so whatever a rewrite creates on
  // the way is gone when it returns.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"plc_list.txt"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // as fopen(path, "w+") would create it
}

TEST_F(Registry, UnwritableListFileIsReportedAndChangesNothing) {
  report(kId101);
  // The parent directory does not exist, so the file cannot be created. The call reports this on
  // standard output, and the registry keeps its entry.
  const std::string path = dir.file("missing-dir/plc_list.txt");
  ::testing::internal::CaptureStdout();
  refresh_plc_list_file(head, path.c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fopen plc_list.txt failed\n");
  EXPECT_EQ(plcInfoCount(head), 1u);
  EXPECT_FALSE(TestDir::exists(path));
}

}  // namespace
