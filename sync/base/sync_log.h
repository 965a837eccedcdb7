// sync_log.h - logging and data-model lock helpers shared by the sync code.
//
//   SYNC_LOG_ERROR("fmt", ...)            level 3, the calling function's name
//   SYNC_LOG_DEBUG("fmt", ...)            level 7
//   SYNC_LOG_AS(level, "name", "fmt", ...) under an explicit function name
//   SYNC_LOCK()                           takes the data-model lock traced
//                                         under the calling function's name
//   SYNC_UNLOCK()                         releases it
//
// Never pass a Wi-Fi key or password to these lines.
#pragma once

#include "config_platform.h"

#define SYNC_LOG_AS(level, name, fmt, ...) log_log((level), (name), __LINE__, fmt, ##__VA_ARGS__)
#define SYNC_LOG(level, fmt, ...) log_log((level), __func__, __LINE__, fmt, ##__VA_ARGS__)
#define SYNC_LOG_ERROR(fmt, ...) SYNC_LOG(CMS_LOG_ERROR, fmt, ##__VA_ARGS__)
#define SYNC_LOG_NOTICE(fmt, ...) SYNC_LOG(CMS_LOG_NOTICE, fmt, ##__VA_ARGS__)
#define SYNC_LOG_DEBUG(fmt, ...) SYNC_LOG(CMS_LOG_DEBUG, fmt, ##__VA_ARGS__)

// Acquires the data-model lock for caller (5000 ms). On failure logs
// "failed to get lock, ret=%d" under caller's name, dumps the lock holder and
// returns the lock's status; the caller then gives up.
inline int syncLockDataModel(const char *caller, int line) {
  const int ret = cmsLck_acquireLockWithTimeoutTraced(caller, CMS_LOCK_TIMEOUT_MS);
  if (ret != CMS_RET_SUCCESS) {
    log_log(CMS_LOG_ERROR, caller, line, "failed to get lock, ret=%d", ret);
    cmsLck_dumpInfo();
  }
  return ret;
}

#define SYNC_LOCK() syncLockDataModel(__func__, __LINE__)
#define SYNC_UNLOCK() cmsLck_releaseLockTraced(__func__)
