// The platform's log as standard error shows it (CMS_LOG_STDERR=1).
#include <fcntl.h>
#include <syslog.h>

#include "local_fixture.h"

namespace {

// Each test redirects standard error into a file, starts the log, provokes messages and then
// searches the captured text. The variable that sends the log to standard error is set before a
// test starts the log, and the log is closed before the variable and the state directory go away.
class PlatformLog : public LocalPlatform {
 protected:
  void SetUp() override {
    LocalPlatform::SetUp();
    setenv("CMS_LOG_STDERR", "1", 1);
  }
  void TearDown() override {
    cmsLog_cleanup();
    unsetenv("CMS_LOG_STDERR");
    LocalPlatform::TearDown();
  }
};

TEST_F(PlatformLog, LinesBelowTheThresholdAreWrittenWithFunctionAndLine) {
  StderrCapture cap(root_ + "/stderr");
  cmsLog_initWithName(CMS_EID_WLSYN_SERVER, "/usr/sbin/wlsyn_server");
  // The starting level is error, so the first debug line is dropped; after setLevel a debug line
  // passes.
  EXPECT_EQ(CMS_LOG_ERROR, cmsLog_getLevel());
  log_log(CMS_LOG_DEBUG, "hidden_fn", 1, "not shown %d", 1);
  log_log(CMS_LOG_ERROR, "shown_fn", 42, "failed to get lock, ret=%d", 9804);
  cmsLog_setLevel(CMS_LOG_DEBUG);
  log_log(CMS_LOG_DEBUG, "debug_fn", 7, "now %s", "shown");
  syslog(LOG_INFO, "direct syslog line");
  // text() puts the real standard error back first, so the failure messages below are not
  // captured.
  std::string out = cap.text();
  EXPECT_EQ(std::string::npos, out.find("not shown"));
  EXPECT_NE(std::string::npos, out.find("shown_fn:42: failed to get lock, ret=9804")) << out;
  EXPECT_NE(std::string::npos, out.find("debug_fn:7: now shown")) << out;
  EXPECT_NE(std::string::npos, out.find("direct syslog line")) << out;
  EXPECT_NE(std::string::npos, out.find("wlsyn_server")) << out;
  EXPECT_EQ(std::string::npos, out.find("/usr/sbin")) << out;
}

TEST_F(PlatformLog, PlatformMessagesNeverShowSecrets) {
  StderrCapture cap(root_ + "/stderr");
  cmsLog_initWithName(CMS_EID_WLSYN_CLIENT, "wlsyn_client");
  cmsLog_setLevel(CMS_LOG_DEBUG);
  cmslocal::Model m = cmslocal::defaultModel();
  m.wifi[0].wpaPsk = "psk-SECRET-1";
  m.wifi[0].keys1 = {"key-SECRET-2"};
  load(m);
  {
    Held lock("first");
    // Its status is not 0, so its destructor releases nothing and the first hold lasts to the end
    // of the block.
    Held twice("second");  // refused, with a message
    cmsLck_dumpInfo();
  }
  // A broken working copy with a secret in it: reported, not quoted (and
  // the platform starts again from flash).
  put(cmslocal::kWorkingFile, "{\"wifi\": [{\"wpaPsk\": \"psk-SECRET-3\" ");
  void *handle = nullptr;
  cmsMsg_initWithFlags(CMS_EID_WLSYN_CLIENT, 0, &handle);
  EXPECT_EQ(0, cmsMdm_initWithAcc(CMS_EID_WLSYN_CLIENT, CMS_ACCESS_WLSYN_CLIENT, handle, nullptr));
  std::string out = cap.text();
  EXPECT_NE(std::string::npos, out.find("already held")) << out;
  EXPECT_NE(std::string::npos, out.find("caller first")) << out;
  EXPECT_NE(std::string::npos, out.find("invalid JSON")) << out;
  // The three planted secrets share this word, so one search covers them.
  EXPECT_EQ(std::string::npos, out.find("SECRET")) << out;
}

}  // namespace
