// bench_seal - writes one sealed SEC_CHECK frame to a file, for the load
// generator's secured capacity figure (bench_secure.py). A helper, not a
// benchmark:
//
//   bench_seal KEY_HEX DST_MAC SRC_MAC IP OUTFILE
//
// The identity is the one bench_loadgen puts in its CONFIG_CHECK. The
// server answers every authentic SEC_CHECK, so one frame sent again and
// again is answered each time; it records only a check that carries back
// its last challenge, so the copies skip the registry update that every
// plain CONFIG_CHECK makes.
#include <cstdio>
#include <cstring>

#include "secure_frame.h"

namespace {
int hexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool parseMac(const char *t, uint8_t out[6]) {
  unsigned v[6];
  if (std::sscanf(t, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return false;
  for (int i = 0; i < 6; ++i) out[i] = uint8_t(v[i]);
  return true;
}
}  // namespace

int main(int argc, char **argv) {
  if (argc != 6 || std::strlen(argv[1]) != 64) {
    std::fprintf(stderr, "usage: bench_seal KEY_HEX DST_MAC SRC_MAC IP OUTFILE\n");
    return 2;
  }
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) {
    const int hi = hexNibble(argv[1][2 * i]), lo = hexNibble(argv[1][2 * i + 1]);
    if (hi < 0 || lo < 0) return 2;
    key[i] = uint8_t(hi * 16 + lo);
  }
  uint8_t dst[6], src[6];
  if (!parseMac(argv[2], dst) || !parseMac(argv[3], src)) return 2;
  SecKeys keys;
  if (secDeriveKeys(key, &keys) != SEC_RES_OK) return 1;
  static SecMessage m;
  secWipeMessage(&m);
  m.type = SEC_CHECK;
  const int n = std::snprintf(m.text, sizeof m.text, "{\"plcIp\":\"%s\",\"plcMac\":\"%s\"}",
                              argv[4], argv[3]);
  if (n <= 0) return 2;
  m.textLen = size_t(n);
  uint8_t out[SEC_FRAME_MAX];
  size_t len = 0;
  if (secSeal(&keys, src, dst, &m, out, sizeof out, &len) != SEC_RES_OK) return 1;
  std::FILE *f = std::fopen(argv[5], "wb");
  if (f == nullptr || std::fwrite(out, 1, len, f) != len) return 1;
  std::fclose(f);
  return 0;
}
