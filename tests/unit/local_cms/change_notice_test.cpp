// The change notice: readable once the working copy is replaced, by this
// process or another writer; its take says a change only then, not for what
// leaves the model as it is (a lock taken and released, a flash save, a
// writer's temporary file), which may at most wake its poller.
#include <poll.h>

#include <functional>
#include <utility>

#include "local_fixture.h"

namespace {

bool readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

class ChangeNotice : public LocalPlatform {
 protected:
  void SetUp() override {
    LocalPlatform::SetUp();
    ASSERT_EQ(0, cmsMdm_initWithAcc(1, 0, nullptr, nullptr));
    fd_ = cmsMdm_changeNoticeFd();
    ASSERT_GE(fd_, 0);
    cmsMdm_changeNoticeTake();  // what start-up wrote
  }
  // Whether the notice polls readable now, and what a take then says.
  std::pair<bool, int> look() {
    const bool r = readable(fd_);
    return {r, cmsMdm_changeNoticeTake()};
  }
  int fd_ = -1;
};

TEST_F(ChangeNotice, SaysAReplacedWorkingCopyAndNothingElse) {
  struct Case {
    const char *what;
    bool changes;
    std::function<void()> act;
  };
  cmslocal::Model other = cmslocal::defaultModel();
  other.wifi[0].ssid = "Other";
  const Case cases[] = {
      {"nothing", false, [] {}},
      {"lock taken and released", false,
       [] {
         Held h("reader");
         ASSERT_EQ(h.status, 0);
       }},
      {"flash save", false,
       [] {
         Held h("saver");
         ASSERT_EQ(cmsMgm_saveConfigToFlash(), 0);
       }},
      {"a temporary file", false, [this] { std::ofstream(file("working.json.other")) << "{}"; }},
      {"model written through the platform", true, [&] { load(other); }},
      {"working copy renamed in by another writer", true,
       [this] { put("working.json", cmslocal::defaultModel()); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    const std::pair<bool, int> seen = look();
    EXPECT_TRUE(seen.first || !c.changes);  // it may wake for other files too
    EXPECT_EQ(seen.second, c.changes ? 1 : 0);
    EXPECT_FALSE(readable(fd_));  // taken
    EXPECT_EQ(cmsMdm_changeNoticeTake(), 0);
  }
}

// A state directory moved away: the notice cannot tell any more, says so
// once, and gives no descriptor from then on (the caller's timer takes over).
TEST_F(ChangeNotice, MovedDirectoryEndsTheNotice) {
  ASSERT_EQ(0, rename(state_.c_str(), (state_ + ".moved").c_str()));
  EXPECT_TRUE(readable(fd_));
  EXPECT_EQ(cmsMdm_changeNoticeTake(), 1);
  EXPECT_EQ(cmsMdm_changeNoticeFd(), -1);
  EXPECT_EQ(cmsMdm_changeNoticeTake(), 1);
  ASSERT_EQ(0, rename((state_ + ".moved").c_str(), state_.c_str()));
}

}  // namespace
