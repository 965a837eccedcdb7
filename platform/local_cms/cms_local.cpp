// cms_local.cpp - session of the local platform: state directory, start-up
// and clean-up, and the whole-model calls of cms_local.h.
#include "cms_local.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include "cms_session.h"

namespace cmslocal {

Session &session() {
  static Session s;
  return s;
}

std::string stateDirPath() {
  const char *env = std::getenv("CMS_STATE_DIR");
  return env && *env ? env : kDefaultStateDir;
}

// A forked child shares the parent's lock file description, so its hold
// would be the parent's: the child starts over with descriptors of its own.
static void forgetAfterFork() {
  Session &s = session();
  s.open = s.held = s.cached = s.dirty = false;
}

bool openState(std::string *err) {
  Session &s = session();
  if (s.open) return true;
  static bool atforkSet = false;
  if (!atforkSet) {
    pthread_atfork(nullptr, nullptr, forgetAfterFork);
    atforkSet = true;
  }
  s.watch.close();
  s.notice.close();
  s.noticeTried = false;
  s.lock.close();
  s.dir.close();
  s.open = s.held = s.cached = s.dirty = false;
  if (!s.dir.open(stateDirPath(), err) || !s.lock.open(s.dir, err)) {
    s.dir.close();
    return false;
  }
  s.watch.open(s.dir);  // without one, every lock looks at the files
  s.pid = getpid();
  s.open = true;
  return true;
}

static void closeState() {
  Session &s = session();
  if (s.open && s.held) cmsLck_releaseLockTraced("cmsMdm_cleanup");
  s.watch.close();
  s.notice.close();
  s.noticeTried = false;
  s.lock.close();
  s.dir.close();
  s.open = s.held = s.cached = s.dirty = false;
  wipeModelSecrets(s.model);
  s.model = Model{};
}

const Model *workingModel(std::string *err) {
  Session &s = session();
  if (!s.open || !s.held) {
    *err = "the lock is not held";
    return nullptr;
  }
  if (!s.modelOk) {
    *err = s.modelError;
    return nullptr;
  }
  return &s.model;
}

int replaceWorkingModel(const Model &m, std::string *err) {
  Session &s = session();
  if (!s.open || !s.held) {
    *err = "the lock is not held";
    return CMS_RET_INTERNAL_ERROR;
  }
  // Refused before anything changes: a text its reader would not take,
  // radios and WPA3 settings that do not hang together, or a model whose
  // file could not be read back.
  std::string text;
  bool fits = checkModelTexts(m, err) && checkModelRadios(m, err) && renderModelFile(m, &text, err);
  wipeText(text);
  if (!fits) return CMS_RET_INVALID_ARGUMENTS;
  wipeModelSecrets(s.model);
  s.model = m;
  s.modelOk = true;
  s.modelError.clear();
  s.dirty = true;
  return CMS_RET_SUCCESS;
}

bool readFlashModel(Model *m, std::string *err) {
  Session &s = session();
  if (!s.open || !s.held) {
    *err = "the lock is not held";
    return false;
  }
  std::string text, why;
  if (s.dir.readFile(kFlashFile, &text, err) != 0) return false;
  bool ok = modelFromJson(text.c_str(), m, &why);
  wipeText(text);
  if (!ok) *err = s.dir.path() + "/" + kFlashFile + ": " + why;
  return ok;
}

}  // namespace cmslocal

using namespace cmslocal;

extern "C" {

static int msgHandleToken;

int cmsMsg_initWithFlags(int eid, int flags, void **msgHandle) {
  (void)flags;
  std::string err;
  if (!openState(&err)) {
    platformError(__func__, __LINE__, err);
    return CMS_RET_INTERNAL_ERROR;
  }
  mdmLibCtx.eid = eid;
  if (msgHandle) *msgHandle = &msgHandleToken;
  return CMS_RET_SUCCESS;
}

void cmsMsg_cleanup(void **msgHandle) {
  if (msgHandle) *msgHandle = nullptr;
}

// Loads the model once under the lock, so that a broken state directory or
// model shows at start-up and not at the first use.
int cmsMdm_initWithAcc(int eid, uint32_t accessMask, void *msgHandle, const int *shmId) {
  (void)accessMask;
  (void)msgHandle;
  (void)shmId;
  std::string err;
  if (!openState(&err)) {
    platformError(__func__, __LINE__, err);
    return CMS_RET_INTERNAL_ERROR;
  }
  int r = cmsLck_acquireLockWithTimeoutTraced(__func__, CMS_LOCK_TIMEOUT_MS);
  if (r != CMS_RET_SUCCESS) {
    platformError(__func__, __LINE__, "data-model lock not obtained");
    return r;
  }
  bool ok = session().modelOk;
  cmsLck_releaseLockTraced(__func__);
  if (!ok) return CMS_RET_INTERNAL_ERROR;
  mdmLibCtx.eid = eid;
  mdmLibCtx.allocFlags = 0;
  return CMS_RET_SUCCESS;
}

void cmsMdm_cleanup(void) {
  closeState();
}

int cmsMdm_changeNoticeFd(void) {
  std::string err;
  if (!openState(&err)) return -1;
  Session &s = session();
  // Opened once: a watch that broke is not made again behind the caller's back.
  if (!s.noticeTried) {
    s.noticeTried = true;
    s.notice.open(s.dir);
  }
  return s.notice.fd();
}

int cmsMdm_changeNoticeTake(void) {
  Session &s = session();
  if (!s.open || s.notice.fd() < 0) return 1;
  return s.notice.take() ? 1 : 0;
}

}  // extern "C"
