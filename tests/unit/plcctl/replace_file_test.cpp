// Output files plcctl writes for the user (snr --svg): replaced whole, and
// never through a link planted at the file or beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "replace_file.h"
#include "test_dir.h"

namespace {

class ReplaceFile : public ::testing::Test {
 protected:
  TestDir dir_{"plcctl_replace"};
  std::string out_ = dir_.file("plot.svg");
  std::string victim_ = dir_.file("victim");
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    TestDir::write(victim_, "precious");
  }
};

// Links planted where a temporary name could be guessed, and at the output
// itself: the victim keeps its content, the output is a regular file.
TEST_F(ReplaceFile, PlantedLinksAreNeverFollowed) {
  for (const char *planted : {"plot.svg.tmp", ".plot.svg.tmp", "plot.svg"})
    ASSERT_EQ(symlink(victim_.c_str(), dir_.file(planted).c_str()), 0) << planted;
  std::string err;
  ASSERT_TRUE(plcctl::replace_file(out_, "<svg/>\n", &err)) << err;
  EXPECT_EQ(TestDir::read(victim_), "precious");
  struct stat st;
  ASSERT_EQ(lstat(out_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(TestDir::read(out_), "<svg/>\n");
}

TEST_F(ReplaceFile, ReplacesWholeWithTheUsualModeAndLeavesNoTemporaryFile) {
  TestDir::write(out_, "an older, longer plot that must not show through");
  mode_t mask = umask(022);
  std::string err;
  ASSERT_TRUE(plcctl::replace_file(out_, "new", &err)) << err;
  umask(mask);
  EXPECT_EQ(TestDir::read(out_), "new");
  struct stat st;
  ASSERT_EQ(stat(out_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto names = dir_.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plot.svg", "victim"}));
}

TEST_F(ReplaceFile, MissingFolderFailsWithAReasonAndWritesNothing) {
  std::string err;
  EXPECT_FALSE(plcctl::replace_file(dir_.file("no/such/plot.svg"), "x", &err));
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  EXPECT_EQ(dir_.names().size(), 1u);
}

}  // namespace
