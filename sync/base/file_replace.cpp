// file_replace.cpp - atomic replacement of a small published file.
#include "file_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Writes n bytes to fd, again after a short write or a signal. False when the
// descriptor fails.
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

// Content already in one buffer (replaceFileContents).
struct WholeText {
  const char *data;
  size_t len;
};

}  // namespace

int replaceFileContents(const char *path, const char *data, size_t len) {
  WholeText whole{data, len};
  return replaceFileContentsBy(path, nullptr, &whole);
}

int replaceFileContentsBy(const char *path, size_t (*fill)(void *ctx, char *buf, size_t cap),
                          void *ctx) {
  // Beside the target, so the rename stays within one file system.
  char tmp[PATH_MAX];
  const int n = std::snprintf(tmp, sizeof tmp, "%s.XXXXXX", path);
  if (n < 0 || size_t(n) >= sizeof tmp) return -1;
  const int fd = mkstemp(tmp);
  if (fd < 0) return -1;
  bool ok = fchmod(fd, defaultFileMode()) == 0;
  if (fill == nullptr) {
    const auto *whole = static_cast<const WholeText *>(ctx);
    ok = ok && writeAll(fd, whole->data, whole->len);
  } else {
    char chunk[4096];
    for (size_t got; ok && (got = fill(ctx, chunk, sizeof chunk)) > 0;) {
      ok = writeAll(fd, chunk, got);
    }
  }
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp, path) != 0) {
    unlink(tmp);
    return -1;
  }
  return 0;
}
