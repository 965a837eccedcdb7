// cms_session.h - per-process state of the local platform: the open state
// directory, the lock held or not, and the cached working model.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "cms_model.h"
#include "cms_store.h"

namespace cmslocal {

// Identifies one version of the working copy without reading it.
struct CacheKey {
  uint64_t generation = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const CacheKey &o) const {
    return generation == o.generation && dev == o.dev && ino == o.ino && size == o.size &&
           mtimeNs == o.mtimeNs;
  }
};

struct Session {
  pid_t pid = 0;  // the process that opened it; a forked child reopens
  bool open = false;
  StateDir dir;
  LockFile lock;
  ChangeWatch watch;   // lets a lock taken again skip looking at the files
  ModelNotice notice;  // cmsMdm_changeNoticeFd: opened at its first call
  bool noticeTried = false;
  LockRecord record;  // as written when the lock was taken
  bool held = false;
  std::string heldBy;
  bool cached = false;  // model/modelError belong to cacheKey
  CacheKey cacheKey;
  bool modelOk = false;
  std::string modelError;
  Model model;
  bool dirty = false;
};

Session &session();

// Both log through log_log; the platform's own messages.
void platformError(const char *func, int line, const std::string &msg);

}  // namespace cmslocal
