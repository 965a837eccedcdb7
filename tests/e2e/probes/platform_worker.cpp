// platform_worker - a small program on the platform API for the process
// tests of the local platform:
//   incr N         N locked read-modify-write increments of the radio setting
//   save-loop I    forever: set wl0's SSID to "v<I>", save to flash, print I, I+1...
//   log            log lines and a direct syslog line, as the daemons write them
//   lock-once MS   take the lock with a timeout of MS; on failure log and dump
//                  the holder as the daemons do, exit 2
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_platform.h"

namespace {

const cms_instance_path kRadio = {2, {1, 1, 0, 0, 0, 0}};

int increment(long n) {
  for (long i = 0; i < n; ++i) {
    int r = cmsLck_acquireLockWithTimeoutTraced("worker_incr", CMS_LOCK_TIMEOUT_MS);
    if (r != 0) {
      std::fprintf(stderr, "failed to get lock, ret=%d\n", r);
      return 3;
    }
    void *obj = nullptr;
    r = cmsObj_get(CMS_OID_RADIO, &kRadio, 0, &obj);
    if (r == 0) {
      static_cast<cms_radio_obj *>(obj)->radioSetting++;
      r = cmsObj_set(obj, &kRadio);
    }
    cmsObj_free(&obj);
    cmsLck_releaseLockTraced("worker_incr");
    if (r != 0) {
      std::fprintf(stderr, "radio not updated, ret=%d\n", r);
      return 4;
    }
  }
  return 0;
}

int setSsid(const char *ssid) {
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  while (cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj) == 0) {
    auto *w = static_cast<cms_wifi_intf_obj *>(obj);
    if (cmsUtl_strcmp(w->name, "wl0") == 0) {
      cmsMem_free(w->ssid);
      w->ssid = cmsMem_strdupFlags(ssid, mdmLibCtx.allocFlags);
      int r = cmsObj_set(obj, &path);
      cmsObj_free(&obj);
      return r;
    }
    cmsObj_free(&obj);
  }
  return CMS_RET_OBJECT_NOT_FOUND;
}

int saveLoop(long first) {
  for (long i = first;; ++i) {
    int r = cmsLck_acquireLockWithTimeoutTraced("worker_save", CMS_LOCK_TIMEOUT_MS);
    if (r != 0) return 3;
    std::string ssid = "v" + std::to_string(i);
    r = setSsid(ssid.c_str());
    if (r == 0) r = cmsMgm_saveConfigToFlash();
    cmsLck_releaseLockTraced("worker_save");
    if (r != 0) return 4;
    std::printf("%ld\n", i);
    std::fflush(stdout);
  }
}

int logLines(const char *argv0) {
  cmsLog_initWithName(CMS_EID_WLSYN_SERVER, argv0);
  cmsLog_setLevel(CMS_LOG_ERROR);
  log_log(CMS_LOG_ERROR, "logLines", 1, "error line %d", 3);
  log_log(CMS_LOG_DEBUG, "logLines", 2, "debug line %d", 7);
  syslog(LOG_INFO, "direct syslog line");
  cmsLog_cleanup();
  return 0;
}

int lockOnce(const char *argv0, long ms) {
  cmsLog_initWithName(CMS_EID_WLSYN_CLIENT, argv0);
  int r = cmsLck_acquireLockWithTimeoutTraced("lockOnce", uint32_t(ms));
  if (r != 0) {
    log_log(CMS_LOG_ERROR, "lockOnce", __LINE__, "failed to get lock, ret=%d", r);
    cmsLck_dumpInfo();
    return 2;
  }
  cmsLck_releaseLockTraced("lockOnce");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "incr") == 0) return increment(std::atol(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "save-loop") == 0) return saveLoop(std::atol(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "log") == 0) return logLines(argv[0]);
  if (argc == 3 && std::strcmp(argv[1], "lock-once") == 0)
    return lockOnce(argv[0], std::atol(argv[2]));
  std::fprintf(stderr, "usage: platform_worker incr N | save-loop FIRST | log | lock-once MS\n");
  return 1;
}
