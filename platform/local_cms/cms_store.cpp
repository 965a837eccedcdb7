// cms_store.cpp - files of the state directory.
#include "cms_store.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cms_model.h"

namespace cmslocal {
namespace {

std::string errnoText(const std::string &what, int e) {
  return what + ": " + std::strerror(e);
}

// mkdir -p with private permissions for what we create.
bool makeDirs(const std::string &path, std::string *err) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      if (err) *err = errnoText("cannot create " + part, errno);
      return false;
    }
  }
  return true;
}

bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

bool StateDir::open(const std::string &path, std::string *err) {
  close();
  if (path.empty()) {
    if (err) *err = "empty state directory path";
    return false;
  }
  if (!makeDirs(path, err)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errnoText("cannot open state directory " + path, errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    if (err) *err = errnoText("cannot stat state directory " + path, errno);
    ::close(fd);
    return false;
  }
  // The model holds secrets and the files are trusted as ours: a directory
  // that someone else can write to could be used to plant or read them.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != geteuid() && st.st_uid != 0)) {
    if (err) *err = "state directory " + path + " is writable by others or not ours";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void StateDir::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int StateDir::readFile(const char *name, std::string *out, std::string *err) const {
  // Without blocking: a FIFO or a device planted at the name must not hang
  // the caller (who may hold the lock); only a regular file is read.
  int fd = openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (err) *err = errnoText(path_ + "/" + name, e);
    return e;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (err) *err = path_ + "/" + name + ": not a regular file";
    ::close(fd);
    return EINVAL;
  }
  // Read straight into the result, sized for the whole file: no stack buffer
  // and no reallocation leaves a copy of the content (the model holds the
  // Wi-Fi keys) behind. One byte more than the file shows whether it grew.
  size_t want = st.st_size > 0 ? size_t(st.st_size) : 0;
  if (want > kMaxModelBytes) want = kMaxModelBytes;
  std::string data(want + 1, '\0');
  size_t n = 0;
  int e = 0;
  for (;;) {
    if (n == data.size()) {
      if (n > kMaxModelBytes) {
        e = EFBIG;
        break;
      }
      std::string bigger(std::min(2 * n, kMaxModelBytes + 1), '\0');
      std::memcpy(&bigger[0], data.data(), n);
      wipeText(data);
      data.swap(bigger);
    }
    ssize_t r = ::read(fd, &data[n], data.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      e = errno;
      break;
    }
    if (r == 0) break;
    n += size_t(r);
  }
  ::close(fd);
  if (e != 0) {
    wipeText(data);
    if (err)
      *err = e == EFBIG
                 ? path_ + "/" + name + ": larger than " + std::to_string(kMaxModelBytes) + " bytes"
                 : errnoText(path_ + "/" + name, e);
    return e;
  }
  data.resize(n);  // shrinking keeps the buffer
  wipeText(*out);
  out->swap(data);
  return 0;
}

bool StateDir::replaceFile(const char *name, const std::string &data, bool durable,
                           std::string *err) const {
  std::string tmp = std::string(name) + ".tmp";
  unlinkat(fd_, tmp.c_str(), 0);  // a leftover of a writer that was killed
  int fd = openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (err) *err = errnoText("cannot create " + path_ + "/" + tmp, errno);
    return false;
  }
  bool ok = writeAll(fd, data.data(), data.size()) && (!durable || fsync(fd) == 0);
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && renameat(fd_, tmp.c_str(), fd_, name) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    if (err) *err = errnoText("cannot write " + path_ + "/" + name, e);
    unlinkat(fd_, tmp.c_str(), 0);
    return false;
  }
  if (durable && fsync(fd_) != 0) {
    if (err) *err = errnoText("cannot sync " + path_, errno);
    return false;
  }
  return true;
}

int StateDir::statFile(const char *name, struct stat *st) const {
  return fstatat(fd_, name, st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool LockFile::open(const StateDir &dir, std::string *err) {
  close();
  fd_ = openat(dir.fd(), kLockFile,
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  dirFd_ = dir.fd();
  if (fd_ < 0) {
    if (err) *err = errnoText("cannot open " + dir.path() + "/" + kLockFile, errno);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (err) *err = dir.path() + "/" + kLockFile + ": not a regular file";
    close();
    return false;
  }
  return true;
}

void LockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  dirFd_ = -1;
  haveLast_ = false;
}

bool LockFile::heldByAnyone() const {
  int fd = openat(dirFd_, kLockFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // releases the probe's hold, if it got one
  return held;
}

int LockFile::tryLock() {
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

void LockFile::unlock() {
  flock(fd_, LOCK_UN);
}

namespace {

// "gen N\npid P\nprog NAME\ncaller NAME\n"; names hold no white space.
LockRecord parseRecord(const char *bytes, size_t n) {
  LockRecord r;
  if (n == 0) return r;
  char buf[kLockRecordBytes + 1];
  std::memcpy(buf, bytes, n);
  buf[n] = '\0';
  char prog[64] = "", caller[128] = "";
  unsigned long long gen = 0;
  int pid = 0;
  if (std::sscanf(buf, "gen %llu pid %d prog %63s caller %127s", &gen, &pid, prog, caller) >= 2) {
    r.generation = gen;
    r.pid = pid;
    r.program = std::strcmp(prog, "-") == 0 ? "" : prog;
    r.caller = std::strcmp(caller, "-") == 0 ? "" : caller;
  }
  return r;
}

}  // namespace

LockRecord LockFile::read() const {
  char buf[kLockRecordBytes];
  ssize_t n = pread(fd_, buf, kLockRecordBytes, 0);
  return parseRecord(buf, n > 0 ? size_t(n) : 0);
}

bool LockFile::readChanged(LockRecord *r) {
  char buf[kLockRecordBytes];
  ssize_t n = pread(fd_, buf, kLockRecordBytes, 0);
  if (n == ssize_t(kLockRecordBytes) && haveLast_ && std::memcmp(buf, last_, n) == 0) return false;
  *r = parseRecord(buf, n > 0 ? size_t(n) : 0);
  haveLast_ = n == ssize_t(kLockRecordBytes);
  if (haveLast_) std::memcpy(last_, buf, sizeof last_);
  return true;
}

bool LockFile::write(const LockRecord &r) {
  auto word = [](const std::string &s, size_t max) {
    std::string w;
    for (char c : s.substr(0, max)) w += (c > 0x20 && c < 0x7f) ? c : '_';
    return w.empty() ? std::string("-") : w;
  };
  char buf[kLockRecordBytes];
  std::memset(buf, ' ', sizeof buf);
  int n =
      std::snprintf(buf, sizeof buf, "gen %" PRIu64 "\npid %d\nprog %s\ncaller %s\n", r.generation,
                    r.pid, word(r.program, 63).c_str(), word(r.caller, 127).c_str());
  haveLast_ = false;
  if (n < 0) return false;
  if (size_t(n) < sizeof buf) buf[n] = ' ';
  buf[sizeof buf - 1] = '\n';
  if (pwrite(fd_, buf, sizeof buf, 0) != ssize_t(sizeof buf)) return false;
  std::memcpy(last_, buf, sizeof last_);
  haveLast_ = true;
  return true;
}

namespace {
// A non-blocking inotify descriptor watching the directory dir has open for
// events; -1 when the kernel gives none.
int watchDirectory(const StateDir &dir, uint32_t events) {
  if (dir.fd() < 0) return -1;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  // Through the open descriptor, so the watch is on the very directory the
  // files are read from, whatever the path names now.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir.fd());
  if (inotify_add_watch(fd, self, events) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

bool ChangeWatch::open(const StateDir &dir) {
  close();
  fd_ = watchDirectory(dir, IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR);
  return fd_ >= 0;
}

void ChangeWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  primed_ = false;
  othersTouched = true;
}

bool ChangeWatch::quiet() {
  if (fd_ < 0) return false;
  bool quiet = primed_;
  primed_ = true;
  alignas(struct inotify_event) char buf[4096];
  constexpr size_t kLargestEvent = sizeof(struct inotify_event) + NAME_MAX + 1;
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return quiet;
    if (n <= 0) {
      close();  // the watch is broken: the files themselves from now on
      return false;
    }
    for (size_t at = 0; at + sizeof(struct inotify_event) <= size_t(n);) {
      const auto *e = reinterpret_cast<const struct inotify_event *>(buf + at);
      at += sizeof(struct inotify_event) + e->len;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        close();
        return false;
      }
      const bool ours = e->len != 0 && (std::strcmp(e->name, kLockFile) == 0 ||
                                        std::strcmp(e->name, kWorkingFile) == 0);
      if ((e->mask & IN_Q_OVERFLOW) || !ours) othersTouched = true;
      if ((e->mask & IN_Q_OVERFLOW) || e->len == 0 || ours) quiet = false;
    }
    // Room left for the largest event: the queue was empty after these.
    // Once it is not quiet, what is left only makes the next call look too.
    if (!quiet || size_t(n) + kLargestEvent <= sizeof buf) return quiet;
  }
}

bool ModelNotice::open(const StateDir &dir) {
  close();
  // Renames only: a writer's temporary file and the lock record wake no one.
  fd_ = watchDirectory(dir, IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  return fd_ >= 0;
}

void ModelNotice::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ModelNotice::take() {
  if (fd_ < 0) return true;
  alignas(struct inotify_event) char buf[4096];
  bool changed = false;
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return changed;
    if (n <= 0) {
      close();
      return true;
    }
    for (size_t at = 0; at + sizeof(struct inotify_event) <= size_t(n);) {
      const auto *e = reinterpret_cast<const struct inotify_event *>(buf + at);
      at += sizeof(struct inotify_event) + e->len;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        close();
        return true;
      }
      if ((e->mask & IN_Q_OVERFLOW) || e->len == 0 || std::strcmp(e->name, kWorkingFile) == 0)
        changed = true;
    }
  }
}

}  // namespace cmslocal
