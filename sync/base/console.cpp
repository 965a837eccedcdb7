// console.cpp - whole lines on standard output and standard error.
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

void consoleLine(int fd, const char *line) {
  (void)writeAll(fd, line, std::strlen(line));
}

void consoleError(const char *what) {
  const int err = errno;
  char line[256];
  // %m: the C library's text for errno, as strerror(errno) gives it.
  const int n = std::snprintf(line, sizeof line, "%s: %m\n", what);
  if (n > 0)
    (void)writeAll(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
  errno = err;
}
