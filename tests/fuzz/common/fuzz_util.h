// fuzz_util.h - small helpers shared by the fuzz targets.
#pragma once

#include <ftw.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline void removeTree(const std::string &dir) {
  nftw(
      dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); },
      8, FTW_DEPTH | FTW_PHYS);
}

// A private scratch folder for the files a target's code writes.
inline const std::string &fuzzScratchDir() {
  static std::string dir = [] {
    // Below the run's folder when the runner names one (it removes it at the
    // end), else in tmpfs: the targets rewrite small files on every pass.
    const char *parent = getenv("WLSYN_FUZZ_SCRATCH");
    std::string tmpl = std::string(parent && *parent ? parent : "/dev/shm") + "/wlsyn-fuzz-XXXXXX";
    const char *d = mkdtemp(&tmpl[0]);
    if (!d) abort();
    atexit([] { removeTree(fuzzScratchDir()); });
    return std::string(d);
  }();
  return dir;
}

// Splits the input into frames: each a 2-byte big-endian length and that many
// bytes (cut at the end of the input), at most max frames.
inline std::vector<std::vector<uint8_t>> splitFrames(const uint8_t *data, size_t size, size_t max) {
  std::vector<std::vector<uint8_t>> out;
  size_t at = 0;
  while (at + 2 <= size && out.size() < max) {
    size_t len = (size_t(data[at]) << 8) | data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    out.emplace_back(data + at, data + at + len);
    at += len;
  }
  return out;
}

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      abort();                                                                      \
    }                                                                               \
  } while (0)
