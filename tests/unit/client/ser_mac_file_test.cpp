// The server status file: its exact bytes, when it is not written, and that
// a link planted at its path is never written through.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "ser_mac_file.h"
#include "test_dir.h"

namespace {

// Each test gets its own fresh folder, and a fatal failure in SetUp keeps the test body from
// running without one.
class SerMacFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.ok()); }
  static std::string slurp(const std::string &p) { return TestDir::read(p); }
  static bool exists(const std::string &p) { return TestDir::exists(p); }
  // Nothing but the file itself in the folder: no temporary left behind.
  int entries() const { return int(tmp.names().size()); }
  // Must stay declared before dir and path: members are initialised in declaration order, and both
  // take their value from tmp.
  TestDir tmp{"sermac"};
  const std::string dir = tmp.path();
  const std::string path = tmp.file("wlSynSerMacFile");
};

// One call's inputs and the exact line expected. The number printed is last + lease - now, so 1000
// + 300 - 1005 gives 295.
struct LineCase {
  uint8_t mac[6];
  uint32_t last, lease, now;
  const char *text;
};

TEST_F(SerMacFileTest, LineHoldsTheMacInUppercaseAndTheRemainingLease) {
  // The third case is one second past the lease (1000 + 300 - 1301), so the result has to print as
  // signed -1. In the fourth, last + lease overflows 32 bits to 4, and 4 - 4294967295 wraps round
  // to 5, the true remainder after 295 seconds elapsed.
  const LineCase cases[] = {
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
       1000,
       300,
       1005,
       "Server-Mac: 00:11:22:33:44:55\tOver-time: 295\n"},
      {{0xab, 0xcd, 0xef, 0x0a, 0x0b, 0xff},
       1000,
       300,
       1000,
       "Server-Mac: AB:CD:EF:0A:0B:FF\tOver-time: 300\n"},
      {{0x02, 0, 0, 0, 0, 0x01}, 1000, 300, 1301, "Server-Mac: 02:00:00:00:00:01\tOver-time: -1\n"},
      {{0, 0, 0, 0, 0, 1},
       4294967000u,
       300,
       4294967295u,
       "Server-Mac: 00:00:00:00:00:01\tOver-time: 5\n"},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.text);
    // No kept line is passed here, and from the second case on the write replaces the previous
    // case's file.
    ASSERT_EQ(writeSerMacToFile(c.mac, c.last, c.lease, c.now, path.c_str()), 0);
    EXPECT_EQ(slurp(path), c.text);
    EXPECT_EQ(entries(), 1);
  }
}

// With the line last written kept, the file is replaced (a new inode) only
// when the line changes, and again after a removal.
TEST_F(SerMacFileTest, KeptLineLeavesTheFileAloneWhileTheSame) {
  const uint8_t server[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
  struct Step {
    const uint8_t *mac;
    uint32_t last, now;
    bool removeFirst;
    bool replaced;
    const char *text;
  };
  // In the third step last and now both move by 5, so the remainder is still 300 and the file must
  // stay. In the fourth only now moves: 1005 + 300 - 1010 = 295, a new line. The fifth changes
  // just the MAC.
  const Step steps[] = {
      {server, 1000, 1000, false, true, "Server-Mac: 00:11:22:33:44:55\tOver-time: 300\n"},
      {server, 1000, 1000, false, false, "Server-Mac: 00:11:22:33:44:55\tOver-time: 300\n"},
      {server, 1005, 1005, false, false, "Server-Mac: 00:11:22:33:44:55\tOver-time: 300\n"},
      {server, 1005, 1010, false, true, "Server-Mac: 00:11:22:33:44:55\tOver-time: 295\n"},
      {other, 1005, 1010, false, true, "Server-Mac: 00:11:22:33:44:56\tOver-time: 295\n"},
      {other, 1005, 1010, true, true, "Server-Mac: 00:11:22:33:44:56\tOver-time: 295\n"},
  };
  // Starts empty so that it equals no real line and the first step has to write.
  char written[kSerMacLineMax] = "";
  ino_t ino = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE(st.text);
    if (st.removeFirst) {
      // The kept line goes to the removal too, because the last step writes the same text as the
      // step before it and must still create the file.
      ASSERT_EQ(removeSerMacFile(path.c_str(), written), 0);
      ASSERT_FALSE(exists(path));
    }
    ASSERT_EQ(writeSerMacToFile(st.mac, st.last, 300, st.now, path.c_str(), written), 0);
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    if (!st.removeFirst) {  // after a removal the freed inode may come back
      EXPECT_EQ(sb.st_ino != ino, st.replaced);
    }
    EXPECT_EQ(slurp(path), st.text);
    EXPECT_STREQ(written, st.text);
    // The next step compares against this inode to tell a replaced file from an untouched one.
    ino = sb.st_ino;
  }
}

TEST_F(SerMacFileTest, FailedWriteKeepsTheOldKeptLine) {
  const uint8_t server[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  char written[kSerMacLineMax] = "";
  const std::string missing = tmp.file("gone/wlSynSerMacFile");
  // The parent folder "gone" is never created, so the write fails. Were the line kept anyway, a
  // later call with the same text could take it as already written.
  EXPECT_EQ(writeSerMacToFile(server, 1000, 300, 1000, missing.c_str(), written), -1);
  EXPECT_STREQ(written, "");
}

TEST_F(SerMacFileTest, NotWrittenWithoutServerOrAnswer) {
  const uint8_t server[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t none[6] = {0, 0, 0, 0, 0, 0};
  // Each of the three calls has one disqualifying input: last is 0, then the lease is 0, then the
  // MAC is all zero.
  writeSerMacToFile(server, 0, 300, 1005, path.c_str());  // offer taken, no answer yet
  writeSerMacToFile(server, 1000, 0, 1005, path.c_str());
  writeSerMacToFile(none, 1000, 300, 1005, path.c_str());
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(entries(), 0);
}

TEST_F(SerMacFileTest, ReplacesAnOlderLongerLine) {
  const uint8_t server[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // "-700" is one character longer than the "299" that follows, so overwriting in place without
  // truncating would leave a stray character for the exact comparison to catch.
  writeSerMacToFile(server, 1000, 300, 2000, path.c_str());  // Over-time: -700
  writeSerMacToFile(server, 1000, 300, 1001, path.c_str());
  EXPECT_EQ(slurp(path), "Server-Mac: 00:11:22:33:44:55\tOver-time: 299\n");
}

TEST_F(SerMacFileTest, PlantedLinkIsReplacedNotFollowed) {
  const std::string victim = dir + "/victim";
  { std::ofstream(victim) << "precious\n"; }
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  const uint8_t server[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(writeSerMacToFile(server, 1000, 300, 1005, path.c_str()), 0);
  EXPECT_EQ(slurp(victim), "precious\n");
  struct stat sb;
  // lstat looks at the path itself; stat would follow a remaining link and report the victim as a
  // regular file.
  ASSERT_EQ(lstat(path.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(slurp(path), "Server-Mac: 00:11:22:33:44:55\tOver-time: 295\n");
}

TEST_F(SerMacFileTest, RemoveDeletesTheFileAndOnlyALinkNotItsTarget) {
  const uint8_t server[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  writeSerMacToFile(server, 1000, 300, 1005, path.c_str());
  EXPECT_EQ(removeSerMacFile(path.c_str()), 0);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(removeSerMacFile(path.c_str()), 0);  // absent: nothing happens

  const std::string victim = dir + "/victim";
  { std::ofstream(victim) << "precious\n"; }
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  removeSerMacFile(path.c_str());
  // The victim still exists, so a link left behind would resolve; a false result means the link
  // itself is gone.
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(slurp(victim), "precious\n");
}

TEST_F(SerMacFileTest, UnwritableFolderGivesNoFileAndNoCrash) {
  const uint8_t server[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::string p = dir + "/missing-folder/wlSynSerMacFile";
  EXPECT_NE(writeSerMacToFile(server, 1000, 300, 1005, p.c_str()), 0);
  EXPECT_FALSE(exists(p));
}

TEST(IsNoneMac, OnlyAllZeroIsNone) {
  const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
  // One bit set at either end of the address, to catch a comparison that skips the last or the
  // first byte.
  const uint8_t last[6] = {0, 0, 0, 0, 0, 1};
  const uint8_t first[6] = {0x80, 0, 0, 0, 0, 0};
  const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(isNoneMac(zero), 1);
  EXPECT_EQ(isNoneMac(last), 0);
  EXPECT_EQ(isNoneMac(first), 0);
  EXPECT_EQ(isNoneMac(bcast), 0);
}

}  // namespace
