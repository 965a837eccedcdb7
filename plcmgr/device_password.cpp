// device_password.cpp - the device password setting handed to l2driver_open.
//
// Read at initialisation from the first line of the file that
// PLCMGR_DEVICE_PASSWORD_FILE names (default /etc/plcmgr/device_password):
// up to 49 printable characters, from a regular file. The text is never
// printed, logged or returned to a caller of the library. A missing,
// unreadable or malformed setting leaves the password empty, so every open is
// refused by the driver, and says so once per process on standard output
// (without the content); a file others can read is used, with a warning once
// per process that names the path only.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plcmgr_internal.h"

PlcDevicePassword g_plcDevicePassword;

static const char kDefaultPasswordFile[] = "/etc/plcmgr/device_password";

static const char *passwordFile(void) {
  const char *env = std::getenv("PLCMGR_DEVICE_PASSWORD_FILE");
  return (env && *env) ? env : kDefaultPasswordFile;
}

// Reads the first line into out (size PLCMGR_DEVICE_PASSWORD_SIZE), bounded.
// False when the file cannot be read, is not a regular file (a FIFO or a
// device must not block or flood the host process), or the line is not 1 to
// 49 printable characters (a NUL byte that would cut it short included); out
// is then empty. *others_can_read tells whether group or others may read it.
static bool readPasswordLine(const char *path, char *out, bool *others_can_read) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  *others_can_read = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;

  char line[PLCMGR_DEVICE_PASSWORD_SIZE + 16];
  std::memset(line, 0, sizeof line);
  size_t n = 0;
  while (n < sizeof line) {
    ssize_t r = read(fd, line + n, sizeof line - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
    if (std::memchr(line, '\n', n)) break;
  }
  close(fd);

  const char *nl = static_cast<const char *>(std::memchr(line, '\n', n));
  size_t len = nl ? static_cast<size_t>(nl - line) : n;
  if (len && line[len - 1] == '\r') --len;
  bool ok = len >= 1 && len <= PLCMGR_DEVICE_PASSWORD_MAX_LEN;
  for (size_t i = 0; ok && i < len; ++i) ok = line[i] >= 0x20 && line[i] <= 0x7e;
  if (ok) {
    std::memcpy(out, line, len);
    out[len] = '\0';
  }
  explicit_bzero(line, sizeof line);
  return ok;
}

void plcmgr_loadDevicePassword(void) {
  PlcDevicePassword &pw = g_plcDevicePassword;
  explicit_bzero(pw.text, sizeof pw.text);
  const char *path = passwordFile();
  bool others_can_read = false;
  if (readPasswordLine(path, pw.text, &others_can_read)) {
    if (others_can_read && !pw.warned_readable) {
      pw.warned_readable = 1;
      plcmgr_print("plcmgr: the device password file %s can be read by other users\n", path);
    }
    return;
  }
  if (!pw.warned) {
    pw.warned = 1;
    plcmgr_print(
        "plcmgr: no usable device password in %s (a regular file whose first "
        "line holds 1 to %d printable characters); powerline devices will "
        "refuse to open\n",
        path, PLCMGR_DEVICE_PASSWORD_MAX_LEN);
  }
}

const char *plcmgr_devicePassword(void) {
  return g_plcDevicePassword.text;
}
