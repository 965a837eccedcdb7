// Network membership key from a network password, the HomePlug AV way:
// SHA-256 over password and salt, then 999 more passes over the digest; the
// key is the first 16 bytes.
#include <openssl/evp.h>

#include <cstring>

#include "sim_world.h"

namespace plcsim {

bool derive_nmk(const char *password, size_t len, uint8_t out[16]) {
  static const uint8_t kSalt[8] = {0x08, 0x85, 0x6D, 0xAF, 0x7C, 0xF5, 0x81, 0x86};
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, password, len) == 1 &&
            EVP_DigestUpdate(ctx, kSalt, sizeof kSalt) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &dlen) == 1;
  for (int i = 0; ok && i < 999; ++i) {
    ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx, digest, dlen) == 1 && EVP_DigestFinal_ex(ctx, digest, &dlen) == 1;
  }
  EVP_MD_CTX_free(ctx);
  if (ok) std::memcpy(out, digest, 16);
  OPENSSL_cleanse(digest, sizeof digest);
  return ok;
}

}  // namespace plcsim
