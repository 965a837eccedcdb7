// cms_pairing.cpp - the local platform's side of push-button pairing: the
// press as a request file in the state directory, the status as a file
// beside it, and storing the mode and key a pairing brought.
//
// A press starts wlsyn_pair, which holds an flock on `pair-run` in the state
// directory while it runs. A press while it runs is the file `pair-request`
// appearing there (`dmctl pair` makes it): wlsyn_pair takes it by removing
// it, so a press counts once. wlsyn_pair publishes its status in
// `pair-status` (one line), which `dmctl pair --status` shows.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cms_local.h"
#include "cms_pairing.h"
#include "cms_session.h"

using namespace cmslocal;

extern "C" {

int setWlL2SynSecConfig(const cms_sync_secure *in) {
  if (!in || in->mode < CMS_SYNC_MODE_OFF || in->mode > CMS_SYNC_MODE_STRICT)
    return CMS_RET_INVALID_ARGUMENTS;
  Session &s = session();
  if (!s.open || !s.held) {
    platformError(__func__, __LINE__, "data model used without the lock");
    return CMS_RET_INTERNAL_ERROR;
  }
  if (!s.modelOk) return CMS_RET_INTERNAL_ERROR;
  Model &m = s.model;
  m.syncMode = in->mode == CMS_SYNC_MODE_STRICT  ? "strict"
               : in->mode == CMS_SYNC_MODE_MIXED ? "mixed"
                                                 : "off";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  if (in->hasKey == 1) {
    hex.reserve(2 * CMS_SYNC_KEY_LEN);
    for (size_t i = 0; i < CMS_SYNC_KEY_LEN; ++i) {
      hex.push_back(kHex[in->key[i] >> 4]);
      hex.push_back(kHex[in->key[i] & 0xf]);
    }
  }
  wipeText(m.syncKey);
  m.syncKey.swap(hex);
  s.dirty = true;
  return CMS_RET_SUCCESS;
}

int takeWlL2SynPairPress(void) {
  std::string err;
  if (!openState(&err)) return 0;
  // Removing the request takes it: of two takers, one succeeds.
  return unlinkat(session().dir.fd(), kPairRequestFile, 0) == 0 ? 1 : 0;
}

int claimWlL2SynPairRun(void) {
  static int held = -1;  // kept open for the life of the process: the lock goes with it
  if (held >= 0) return 1;
  std::string err;
  if (!openState(&err)) return 0;
  const int fd =
      openat(session().dir.fd(), kPairRunFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 0;
  }
  held = fd;
  return 1;
}

int setWlL2SynPairStatus(const char *line) {
  if (!line) return CMS_RET_INVALID_ARGUMENTS;
  std::string err;
  if (!openState(&err)) return CMS_RET_INTERNAL_ERROR;
  // One writer (the daemon); readers see the old line or the new one.
  if (!session().dir.replaceFile(kPairStatusFile, std::string(line) + "\n", false, &err)) {
    platformError(__func__, __LINE__, err);
    return CMS_RET_INTERNAL_ERROR;
  }
  return CMS_RET_SUCCESS;
}

}  // extern "C"

namespace cmslocal {

bool pressPair(std::string *err) {
  if (!openState(err)) return false;
  const int fd = openat(session().dir.fd(), kPairRequestFile,
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = stateDirPath() + "/" + kPairRequestFile + ": cannot create it (errno " +
           std::to_string(errno) + ")";
    return false;
  }
  close(fd);
  return true;
}

bool pairRunning() {
  std::string err;
  if (!openState(&err)) return false;
  const int fd = openat(session().dir.fd(), kPairRunFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;  // never run here
  const bool running = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // and with it a shared lock taken
  return running;
}

std::string pairStatusText(bool *known) {
  std::string err, text;
  const bool opened = openState(&err);
  if (known) *known = opened;
  if (!opened) return "idle";
  if (session().dir.readFile(kPairStatusFile, &text, &err) != 0) return "idle";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? "idle" : text;
}

}  // namespace cmslocal
