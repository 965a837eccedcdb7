// ser_mac_file.h - the server status file: which configuration server this
// extender follows and how long its lease still runs, one line:
//   "Server-Mac: 00:11:22:33:44:55\tOver-time: 295\n"
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char *kSerMacFilePath = "/var/wlSynSerMacFile";

// 1 when all six bytes are zero (no server), else 0.
int isNoneMac(const uint8_t *mac);

// 1 when the six bytes of a and b are the same, else 0 (one loop the client
// shares instead of a library call for each comparison).
int sameMac(const uint8_t *a, const uint8_t *b);

// Writes the line for mac with the remaining lease last_time + lease_time -
// now (32-bit signed). Does nothing for an all-zero MAC, or while last_time or
// lease_time is 0. The file is replaced atomically (a temporary file in the
// same folder, then rename), so a reader never sees it half-written and a
// link planted at the path is replaced, never written through.
// 0 written or nothing to do, -1 the file could not be written (no message).
// written (optional, kSerMacLineMax bytes, "" at first) holds the line the
// file has: the file is left alone while the new line is the same, and
// written takes the new line once it is written.
constexpr size_t kSerMacLineMax = 64;
int writeSerMacToFile(const uint8_t *mac, uint32_t last_time, uint32_t lease_time, uint32_t now,
                      const char *path = kSerMacFilePath, char *written = nullptr);

// Deletes the file if it exists (a link at the path is removed, not its
// target). 0 removed or absent, -1 otherwise. written (optional, as above)
// is emptied.
int removeSerMacFile(const char *path = kSerMacFilePath, char *written = nullptr);
