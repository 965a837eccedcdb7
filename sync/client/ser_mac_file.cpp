// ser_mac_file.cpp - the server status file.

#include "ser_mac_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_replace.h"
#include "sync_frame.h"

// Keeps one status line on disk, replacing the file only when the line differs from the caller's
// cached copy; removal empties that copy, so the next write reaches the disk.
int isNoneMac(const uint8_t *mac) {
  for (int i = 0; i < 6; ++i)
    if (mac[i] != 0) return 0;
  return 1;
}

int sameMac(const uint8_t *a, const uint8_t *b) {
  return std::memcmp(a, b, 6) == 0;
}

int writeSerMacToFile(const uint8_t *mac, uint32_t last_time, uint32_t lease_time, uint32_t now,
                      const char *path, char *written) {
  if (isNoneMac(mac)) return 0;
  if (last_time == 0 || lease_time == 0) return 0;

  char line[kSerMacLineMax];
  // The sum wraps unsigned, and the cast lets an overrun lease go negative: 1000 + 300 - 1310
  // gives -10.
  int32_t over = int32_t(last_time + lease_time - now);
  int n = snprintf(line, sizeof line, "Server-Mac: %s\tOver-time: %d\n", macText(mac).s, over);
  if (n <= 0 || size_t(n) >= sizeof line) return -1;

  if (written != nullptr && std::strcmp(written, line) == 0) return 0;  // the file has it
  if (replaceFileContents(path, line, size_t(n)) != 0) return -1;
  // Copied only after the replace succeeded, so a failed write is tried again next call; + 1 takes
  // the terminating NUL.
  if (written != nullptr) std::memcpy(written, line, size_t(n) + 1);
  return 0;
}

int removeSerMacFile(const char *path, char *written) {
  if (written != nullptr) written[0] = '\0';
  if (unlink(path) == 0 || errno == ENOENT) return 0;
  return -1;
}
