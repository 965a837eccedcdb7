// wifi_objects.h - the data-model objects that reading and applying share.
#pragma once

#include "config_platform.h"
#include "sync_log.h"

// Reads the radio object (instance path depth 2, instances 1 and 1) into
// *obj and its path into *path. On failure logs "cmsObj_get returns error.
// ret=%d" under the caller's name and returns the status; a "success" that
// delivers nothing counts as an internal error.
inline int syncGetRadioObject(const char *caller, int line, cms_instance_path *path, void **obj) {
  *path = CMS_INSTANCE_PATH_ZERO;
  path->depth = 2;
  path->inst[0] = 1;
  path->inst[1] = 1;
  *obj = nullptr;
  int ret = cmsObj_get(CMS_OID_RADIO, path, 0, obj);
  if (ret == CMS_RET_SUCCESS && *obj == nullptr) ret = CMS_RET_INTERNAL_ERROR;
  if (ret != CMS_RET_SUCCESS)
    log_log(CMS_LOG_ERROR, caller, line, "cmsObj_get returns error. ret=%d", ret);
  return ret;
}

#define SYNC_GET_RADIO(path, obj) syncGetRadioObject(__func__, __LINE__, (path), (obj))
