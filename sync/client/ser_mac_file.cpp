// ser_mac_file.cpp - the server status file.

#include "ser_mac_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int isNoneMac(const uint8_t *mac) {
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return 0;
  return 1;
}

namespace {

bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Permissions a plain fopen(path, "w") would give a new file.
mode_t defaultFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int writeSerMacToFile(const uint8_t *mac, uint32_t last_time, uint32_t lease_time, uint32_t now,
                      const char *path) {
  if (isNoneMac(mac)) return 0;
  if (last_time == 0 || lease_time == 0) return 0;

  char line[64];
  int32_t over = int32_t(last_time + lease_time - now);
  int n = snprintf(line, sizeof line, "Server-Mac: %02X:%02X:%02X:%02X:%02X:%02X\tOver-time: %d\n",
                   mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], over);
  if (n <= 0 || size_t(n) >= sizeof line) return -1;

  // mkstemp opens with O_EXCL: nothing planted at the temporary name is
  // followed. rename replaces whatever sits at the path, a link included.
  std::string tmp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return -1;
  bool ok = fchmod(fd, defaultFileMode()) == 0 && writeAll(fd, line, size_t(n));
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

int removeSerMacFile(const char *path) {
  if (unlink(path) == 0 || errno == ENOENT) return 0;
  return -1;
}
