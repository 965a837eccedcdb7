// file_replace.cpp - atomic replacement of a small published file.
#include "file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Permissions a plain fopen(path, "w") gives a new file. The umask is read
// once: nothing in the programs changes it.
mode_t defaultFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mode_t(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

int replaceFileContents(const char *path, const char *data, size_t len) {
  // Beside the target, so the rename stays within one file system.
  std::string tmp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  if (fd < 0) return -1;
  bool ok = fchmod(fd, defaultFileMode()) == 0 && writeAll(fd, data, len);
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}
