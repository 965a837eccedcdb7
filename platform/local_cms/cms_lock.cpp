// cms_lock.cpp - the data-model lock (flock on the state directory's lock
// file, so a dead holder releases it) and the cached working model it guards.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cms_hostapd.h"
#include "cms_local.h"
#include "cms_session.h"

namespace cmslocal {
namespace {

constexpr long kPollNs = 2 * 1000 * 1000;  // between attempts while waiting

// The working copy was written back during the current hold (at release or
// earlier through writeBackNow): the Wi-Fi output then renders again.
bool g_wroteBackInHold = false;

int64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const char *programName() {
  // GNU: the name the program was started under (declared in errno.h).
  return program_invocation_short_name ? program_invocation_short_name : "";
}

bool keyOf(Session &s, uint64_t generation, CacheKey *k) {
  struct stat st;
  if (s.dir.statFile(kWorkingFile, &st) != 0) return false;
  k->generation = generation;
  k->dev = st.st_dev;
  k->ino = st.st_ino;
  k->size = st.st_size;
  k->mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// A missing working copy comes from flash, a missing flash copy from the
// built-in defaults. Lock held.
bool bootstrap(Session &s, std::string *err) {
  std::string text;
  int r = s.dir.readFile(kFlashFile, &text, err);
  if (r == ENOENT) {
    if (!renderModelFile(defaultModel(), &text, err) ||
        !s.dir.replaceFile(kFlashFile, text, true, err))
      return false;
  } else if (r != 0) {
    return false;
  }
  Model m;
  std::string why;
  bool ok = modelFromJson(text.c_str(), &m, &why);
  wipeText(text);
  if (!ok) {
    *err = s.dir.path() + "/" + kFlashFile + ": " + why;
    return false;
  }
  ok = renderModelFile(m, &text, err) && s.dir.replaceFile(kWorkingFile, text, false, err);
  wipeText(text);
  return ok;
}

// Reads and parses the working copy. 0: loaded into *m; otherwise the errno
// of the read (EINVAL: not a regular file), or -1 when it does not parse or
// is larger than a model file may be; *err says why.
int readWorking(Session &s, Model *m, std::string *err) {
  std::string text, why;
  int r = s.dir.readFile(kWorkingFile, &text, err);
  if (r == 0 && !modelFromJson(text.c_str(), m, &why)) {
    *err = s.dir.path() + "/" + kWorkingFile + ": " + why;
    r = -1;
  }
  wipeText(text);
  return r == EFBIG ? -1 : r;
}

// Brings the cached model up to date with the working copy. Lock held.
// quiet: the watch saw nothing change since the cache was last checked.
void refresh(Session &s, bool quiet) {
  if (quiet && s.cached) return;
  CacheKey k;
  if (!keyOf(s, s.record.generation, &k)) {
    std::string err;
    if (!bootstrap(s, &err) || !keyOf(s, s.record.generation, &k)) {
      s.cached = false;
      s.modelOk = false;
      s.modelError = err.empty() ? "working copy missing" : err;
      platformError(__func__, __LINE__, s.modelError);
      return;
    }
  }
  if (s.cached && k == s.cacheKey) return;
  std::string err;
  Model m;
  int r = readWorking(s, &m, &err);
  if (r == -1) {
    // The working copy is not synced, so a power cut can leave it empty or
    // cut short: start again from flash, as a device that boots does.
    platformError(__func__, __LINE__, err + "; starting again from the flash copy");
    err.clear();
    r = bootstrap(s, &err) && keyOf(s, s.record.generation, &k) ? readWorking(s, &m, &err) : EIO;
  }
  s.cached = true;
  s.cacheKey = k;
  s.dirty = false;
  s.modelOk = r == 0;
  s.modelError = s.modelOk ? "" : err;
  if (s.modelOk) {
    wipeModelSecrets(s.model);  // the keys it held may have changed
    s.model = std::move(m);
  }
  if (!s.modelOk) {
    s.cached = false;  // read it again next time: someone may repair it
    platformError(__func__, __LINE__, s.modelError);
  }
}

// Writes the changed working model back. Lock held. A model that would not
// fit a model file is not written: the file keeps what it had.
bool writeBack(Session &s, std::string *errOut) {
  std::string err, text;
  bool ok = renderModelFile(s.model, &text, &err);
  LockRecord r = s.record;
  if (ok) {
    r.generation++;
    s.record = r;
    // The generation moves first: a writer killed before the rename only
    // costs the others a re-read.
    ok = s.lock.write(r) && s.dir.replaceFile(kWorkingFile, text, false, &err);
  }
  wipeText(text);
  if (!ok) {
    platformError(__func__, __LINE__, "working copy not written: " + err);
    if (errOut) *errOut = "working copy not written: " + err;
    s.cached = false;  // what is on disk is what counts
    s.dirty = false;
    return false;
  }
  s.dirty = false;
  g_wroteBackInHold = true;
  CacheKey k;
  s.cached = keyOf(s, r.generation, &k);
  s.cacheKey = k;
  return true;
}

}  // namespace

}  // namespace cmslocal

using namespace cmslocal;

extern "C" int cmsLck_acquireLockWithTimeoutTraced(const char *caller, uint32_t timeoutMs) {
  std::string err;
  if (!openState(&err)) {
    platformError(__func__, __LINE__, err);
    return CMS_RET_INTERNAL_ERROR;
  }
  Session &s = session();
  if (s.held) {
    // Not re-entrant: say so instead of waiting for ourselves.
    platformError(__func__, __LINE__,
                  std::string("lock already held by this process (") + s.heldBy + "), wanted by " +
                      (caller ? caller : ""));
    return CMS_RET_RESOURCE_EXCEEDED;
  }
  int64_t deadline = 0;
  for (;;) {
    int r = s.lock.tryLock();
    if (r == 0) break;
    if (deadline == 0) deadline = nowNs() + int64_t(timeoutMs) * 1000000;
    if (r != EWOULDBLOCK) {
      platformError(__func__, __LINE__, std::string("lock: ") + std::strerror(r));
      return CMS_RET_INTERNAL_ERROR;
    }
    int64_t left = deadline - nowNs();
    if (left <= 0) return CMS_RET_TIMED_OUT;
    struct timespec ts = {0, left < kPollNs ? long(left) : kPollNs};
    nanosleep(&ts, nullptr);
  }
  s.held = true;
  s.heldBy = caller ? caller : "";
  // The record names the last holder; rewritten only when that changes, so
  // a daemon taking the lock again and again writes nothing. While the file
  // holds what this process last read or wrote, s.record is still what it
  // says: nothing to parse. While the watch saw neither file change, not
  // even that read is needed.
  const bool quiet = s.watch.quiet();
  if (!quiet) s.lock.readChanged(&s.record);
  if (s.record.pid != s.pid || s.record.caller != s.heldBy || s.record.program != programName()) {
    s.record.pid = s.pid;
    s.record.program = programName();
    s.record.caller = s.heldBy;
    s.lock.write(s.record);
  }
  refresh(s, quiet);
  return CMS_RET_SUCCESS;
}

extern "C" void cmsLck_releaseLockTraced(const char *caller) {
  Session &s = session();
  if (!s.open || !s.held) {
    platformError(__func__, __LINE__,
                  std::string("release without holding the lock, by ") + (caller ? caller : ""));
    return;
  }
  if (s.dirty && s.modelOk) writeBack(s, nullptr);
  // The one place every committed change passes: the Wi-Fi output follows
  // it, and a hostapd that was restarted is given the settings again.
  if (s.modelOk) syncAccessPoints(s, g_wroteBackInHold);
  g_wroteBackInHold = false;
  s.lock.unlock();
  s.held = false;
  s.heldBy.clear();
}

extern "C" void cmsLck_dumpInfo(void) {
  std::string who = lockHolderText();
  platformError(
      __func__, __LINE__,
      who.empty() ? "data-model lock: no holder recorded" : "data-model lock held by " + who);
}

namespace cmslocal {

bool writeBackNow(std::string *err) {
  Session &s = session();
  if (!s.open || !s.held) {
    *err = "the lock is not held";
    return false;
  }
  return !s.dirty || !s.modelOk || writeBack(s, err);
}

std::string lockHolderText() {
  std::string err;
  if (!openState(&err)) return "";
  LockRecord r = session().lock.read();
  if (r.pid <= 0 || !session().lock.heldByAnyone()) return "";
  std::string t = "pid " + std::to_string(r.pid) + " (" + r.program + "), caller " + r.caller;
  if (kill(r.pid, 0) != 0 && errno == ESRCH) t += " (not running)";
  return t;
}

}  // namespace cmslocal
