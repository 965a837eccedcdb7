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

void platformLoad(const Device &d) {
  cmslocal::Model m;
  m.radioSetting = d.radio;
  for (const Intf &i : d.wifi) {
    cmslocal::WifiIntf w;
    w.name = i.name;
    w.ssid = i.ssid;
    w.keys1 = i.keys1;
    w.keys0 = i.keys0;
    m.wifi.push_back(w);
  }
  for (const Text &mac : d.plc) m.plc.push_back(cmslocal::PlcIntf{mac});
  m.syncEnable = d.syncEnable;
  m.syncMask = d.syncMask;
  m.syncMode = d.syncMode;
  m.syncKey.clear();
  static const char hex[] = "0123456789abcdef";
  // Without a key the text stays empty. Otherwise a byte gives two lowercase digits, high nibble
  // first: 0x1A becomes "1a".
  if (d.syncKey)
    for (uint8_t b : *d.syncKey) m.syncKey += {hex[b >> 4], hex[b & 15]};
  ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("platformLoad", CMS_LOCK_TIMEOUT_MS));
  std::string err;
  // A failure here is recorded without leaving the function, so the lock is still released below.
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
