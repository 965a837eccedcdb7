// The contract on the local platform (platform/local_cms): a real state
// directory per case, started as the daemons start it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "cms_local.h"
#include "contract.h"
#include "test_dir.h"

namespace contract {
namespace {
// Runs the platform contract against real on-disk state. The three functions share the directory
// and the message handle through these globals, so platformStart must run first: it creates the
// directory, points CMS_STATE_DIR at it, then opens messaging and the MDM. platformLoad replaces
// the working model, and platformStop closes both layers before the directory goes.
std::unique_ptr<TestDir> g_dir;
void *g_msgHandle = nullptr;
}  // namespace

void platformStart() {
  g_dir.reset(new TestDir("platform_contract"));
  ASSERT_TRUE(g_dir->ok());
  setenv("CMS_STATE_DIR", g_dir->file("state").c_str(), 1);
  ASSERT_EQ(0, cmsMsg_initWithFlags(CMS_EID_WLSYN_CLIENT, 0, &g_msgHandle));
  int shm = -1;
  ASSERT_EQ(0,
            cmsMdm_initWithAcc(CMS_EID_WLSYN_CLIENT, CMS_ACCESS_WLSYN_CLIENT, g_msgHandle, &shm));
}

void platformLoad(const cmslocal::Model &m) {
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("platformLoad", CMS_LOCK_TIMEOUT_MS));
  std::string err;
  EXPECT_EQ(0, cmslocal::replaceWorkingModel(m, &err)) << err;
  cmsLck_releaseLockTraced("platformLoad");
}

void platformStop() {
  cmsMdm_cleanup();
  cmsMsg_cleanup(&g_msgHandle);
  g_dir.reset();
  unsetenv("CMS_STATE_DIR");
}

}  // namespace contract
