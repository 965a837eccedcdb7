// The pool behind nonces and challenges: every draw fresh, never a byte
// handed out twice, across refills and after a wipe.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "secure_frame.h"
#include "secure_random.h"

namespace {

// Draws of the sizes the protocol uses, across several refills of the pool
// (and one right after a wipe): no two values alike, none all zero.
TEST(SecureRandom, DrawsAreNeverRepeatedAcrossRefillsAndWipes) {
  ASSERT_EQ(secInit(), 0);
  const size_t sizes[] = {SEC_NONCE_LEN, SEC_CHALLENGE_LEN, 1, SEC_RANDOM_POOL};
  std::set<std::string> seen;
  size_t draws = 0;
  for (int round = 0; round < 2; ++round) {
    for (size_t n : sizes) {
      for (size_t taken = 0; taken < 4 * SEC_RANDOM_POOL; taken += n) {
        uint8_t v[SEC_RANDOM_POOL];
        ASSERT_EQ(secRandomFill(v, n), 0);
        if (n >= SEC_CHALLENGE_LEN) {
          EXPECT_NE(std::string(n, '\0'), std::string(reinterpret_cast<char *>(v), n));
          EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<char *>(v), n)).second);
          ++draws;
        }
      }
    }
    secRandomWipe();
  }
  EXPECT_EQ(seen.size(), draws);
}

TEST(SecureRandom, MoreThanThePoolIsRefusedZeroFilled) {
  uint8_t v[SEC_RANDOM_POOL + 1];
  std::memset(v, 0xAA, sizeof v);
  EXPECT_EQ(secRandomFill(v, sizeof v), -1);
  for (uint8_t b : v) ASSERT_EQ(b, 0);
}

// Nonces of frames sealed one after another come from the pool: all differ.
TEST(SecureRandom, SealedFramesCarryDistinctNonces) {
  uint8_t key[SEC_KEY_LEN] = {7};
  SecKeys keys;
  ASSERT_EQ(secDeriveKeys(key, &keys), SEC_RES_OK);
  const uint8_t a[6] = {2, 0, 0, 0, 0, 1}, b[6] = {2, 0, 0, 0, 0, 2};
  SecMessage m;
  secWipeMessage(&m);
  m.type = SEC_NOTIFY;
  std::set<std::string> nonces;
  const int frames = int(3 * SEC_RANDOM_POOL / SEC_NONCE_LEN);
  for (int i = 0; i < frames; ++i) {
    uint8_t out[SEC_FRAME_MAX];
    size_t n = 0;
    ASSERT_EQ(secSeal(&keys, a, b, &m, out, sizeof out, &n), SEC_RES_OK);
    nonces.insert(std::string(reinterpret_cast<char *>(out) + SYNC_HDR_LEN + 1, SEC_NONCE_LEN));
  }
  EXPECT_EQ(nonces.size(), size_t(frames));
  secWipeKeys(&keys);
}

}  // namespace
