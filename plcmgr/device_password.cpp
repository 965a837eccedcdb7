// device_password.cpp - the device password setting handed to l2driver_open.
//
// Read at initialisation from the first line of the file that
// PLCMGR_DEVICE_PASSWORD_FILE names (default /etc/plcmgr/device_password):
// up to 49 printable characters. The text is never printed, logged or
// returned to a caller of the library. A missing, unreadable or malformed
// setting leaves the password empty, so every open is refused by the driver,
// and says so once per process on standard output (without the content).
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

// Reads the first line into out (size PLCMGR_DEVICE_PASSWORD_SIZE).
// False when the file cannot be read or the line is not 1 to 49 printable
// characters; out is then empty.
static bool readPasswordLine(const char *path, char *out) {
  char line[PLCMGR_DEVICE_PASSWORD_SIZE + 16];
  std::memset(line, 0, sizeof line);
  FILE *f = std::fopen(path, "re");
  if (!f) return false;
  bool ok = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);

  size_t len = ok ? std::strlen(line) : 0;
  if (len && line[len - 1] == '\n') line[--len] = '\0';
  if (len && line[len - 1] == '\r') line[--len] = '\0';
  ok = ok && len >= 1 && len <= PLCMGR_DEVICE_PASSWORD_MAX_LEN;
  for (size_t i = 0; ok && i < len; ++i)
    ok = line[i] >= 0x20 && line[i] <= 0x7e;
  if (ok) std::memcpy(out, line, len + 1);
  std::memset(line, 0, sizeof line);
  return ok;
}

void plcmgr_loadDevicePassword(void) {
  PlcDevicePassword &pw = g_plcDevicePassword;
  std::memset(pw.text, 0, sizeof pw.text);
  const char *path = passwordFile();
  if (readPasswordLine(path, pw.text)) return;
  if (!pw.warned) {
    pw.warned = 1;
    std::printf(
        "plcmgr: no usable device password in %s (first line, 1 to %d "
        "printable characters); powerline devices will refuse to open\n",
        path, PLCMGR_DEVICE_PASSWORD_MAX_LEN);
    std::fflush(stdout);
  }
}

const char *plcmgr_devicePassword(void) { return g_plcDevicePassword.text; }
