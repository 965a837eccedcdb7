// secure_random.cpp - the pool of random bytes behind nonces and challenges.
#include "secure_random.h"

#include <sodium.h>

#include <cstring>

#include "secure_frame.h"

namespace {
struct RandomPool {
  uint8_t bytes[SEC_RANDOM_POOL];
  size_t fresh;  // the last `fresh` bytes are not handed out yet; 0: empty
};
RandomPool g_pool;  // empty: the first draw fills it
}  // namespace

int secRandomFill(uint8_t *out, size_t n) {
  if (n > SEC_RANDOM_POOL || secInit() != 0) {
    if (out && n) explicit_bzero(out, n);
    return -1;
  }
  if (g_pool.fresh < n) {
    // What is left is too short: thrown away, never handed out.
    randombytes_buf(g_pool.bytes, sizeof g_pool.bytes);
    g_pool.fresh = SEC_RANDOM_POOL;
  }
  uint8_t *from = g_pool.bytes + (SEC_RANDOM_POOL - g_pool.fresh);
  std::memcpy(out, from, n);
  explicit_bzero(from, n);
  g_pool.fresh -= n;
  return 0;
}

void secRandomWipe() {
  explicit_bzero(g_pool.bytes, sizeof g_pool.bytes);
  g_pool.fresh = 0;
}
