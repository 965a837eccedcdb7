// cms_store.h - the state directory: model files replaced atomically, and the
// lock file with its record of generation and holder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace cmslocal {

constexpr const char *kWorkingFile = "working.json";
constexpr const char *kFlashFile = "flash.json";
constexpr const char *kLockFile = "lock";
constexpr const char *kDefaultStateDir = "/var/lib/cms-local";

// The state directory, opened once; every file is reached relative to it and
// never through a symbolic link.
class StateDir {
 public:
  ~StateDir() { close(); }
  // Creates the directory (and missing parents) if absent. Refuses one that
  // others may write to or that belongs to another user.
  bool open(const std::string &path, std::string *err);
  void close();
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

  // 0 and the content, or an errno (ENOENT: absent), with *err on failure.
  int readFile(const char *name, std::string *out, std::string *err) const;
  // Replaces `name` by a temporary file renamed over it. Durable: the data
  // and the directory entry are on disk before it returns. Callers hold the
  // lock, so one temporary name per file is enough.
  bool replaceFile(const char *name, const std::string &data, bool durable, std::string *err) const;
  int statFile(const char *name, struct stat *st) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// What the lock file records: a generation of the working copy, bumped on
// every write-back, and the last holder (pid 0: none yet).
struct LockRecord {
  uint64_t generation = 0;
  int pid = 0;
  std::string program;
  std::string caller;
};

// The lock file's record as stored: fixed size, text padded with spaces.
constexpr size_t kLockRecordBytes = 256;

class LockFile {
 public:
  ~LockFile() { close(); }
  bool open(const StateDir &dir, std::string *err);
  void close();
  // One attempt: 0 taken, EWOULDBLOCK held elsewhere, else an errno.
  int tryLock();
  void unlock();
  // Whether some holder has the lock now (a probe on a second descriptor,
  // so this process's own hold counts too).
  bool heldByAnyone() const;
  LockRecord read() const;
  // Stores r; remembers the bytes written (see readChanged).
  bool write(const LockRecord &r);
  // One read of the record. When the file still holds the bytes this
  // descriptor last read or wrote, returns false and leaves *r alone (no
  // one else has held the lock or moved the generation since); otherwise
  // parses them into *r, remembers them and returns true.
  bool readChanged(LockRecord *r);

 private:
  int fd_ = -1;
  int dirFd_ = -1;
  bool haveLast_ = false;  // last_ holds the record's bytes as last seen
  char last_[kLockRecordBytes] = {};
};

// Tells, without touching the files, that neither the lock record nor the
// working copy has changed: an inotify watch on the state directory. What it
// cannot vouch for (no watch, an overflowed queue, the directory moved or
// gone, its first call) counts as a change, so the caller then looks at the
// files themselves, as it would without the watch.
class ChangeWatch {
 public:
  ~ChangeWatch() { close(); }
  // Watches the directory dir has open; false when the kernel gives no
  // watch (quiet() is then always false).
  bool open(const StateDir &dir);
  void close();
  // Takes what the kernel queued since the last call. True only when the
  // watch was up at the last call and nothing has been written, truncated,
  // touched, created, removed or renamed at the lock file or the working
  // copy since.
  bool quiet();
  bool up() const { return fd_ >= 0; }
  // Set when quiet() took an event about another file of the directory (or
  // could not tell); whoever looks at those files clears it first.
  bool othersTouched = true;

 private:
  int fd_ = -1;
  bool primed_ = false;  // called once since open: a baseline exists
};

// The change notice of config_platform.h: an inotify watch of its own on the
// state directory (apart from the lock's, so that neither takes the other's
// events) for files renamed into place. Every writer replaces the working
// copy by a rename, so one arriving at its name is a change of the model.
class ModelNotice {
 public:
  ~ModelNotice() { close(); }
  // False when the kernel gives no watch (fd() is then -1).
  bool open(const StateDir &dir);
  void close();
  int fd() const { return fd_; }
  // Takes what the kernel queued. True when the working copy was replaced
  // since the last call, or when the watch cannot tell (an overflowed queue;
  // the directory moved or gone, after which the watch is closed).
  bool take();

 private:
  int fd_ = -1;
};

}  // namespace cmslocal
