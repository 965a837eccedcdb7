// Network membership key (NMK) and network ID (NID), the HomePlug AV way:
// both are PBKDF1 with SHA-256 (libcrypto). The NMK: password and salt,
// 1000 passes, first 16 bytes. The NID: the NMK, no salt, 5 passes, first
// 52 bits, with the security level in bits 4 and 5 of the last byte.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include "mme_codec.h"

namespace hpav {
namespace {

// digest = SHA-256^passes(data || salt)
bool pbkdf1_sha256(const uint8_t *data, size_t len, const uint8_t *salt, size_t salt_len,
                   int passes, uint8_t digest[32]) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  unsigned int dlen = 0;
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, data, len) == 1 &&
            (!salt_len || EVP_DigestUpdate(ctx, salt, salt_len) == 1) &&
            EVP_DigestFinal_ex(ctx, digest, &dlen) == 1 && dlen == 32;
  for (int i = 1; ok && i < passes; ++i) {
    ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx, digest, 32) == 1 && EVP_DigestFinal_ex(ctx, digest, &dlen) == 1;
  }
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

bool nmk_from_password(const char *password, size_t len, uint8_t nmk[kNmkLen]) {
  static const uint8_t kSalt[8] = {0x08, 0x85, 0x6D, 0xAF, 0x7C, 0xF5, 0x81, 0x86};
  uint8_t digest[32];
  bool ok = pbkdf1_sha256(reinterpret_cast<const uint8_t *>(password), len, kSalt, sizeof kSalt,
                          1000, digest);
  if (ok) memcpy(nmk, digest, kNmkLen);
  OPENSSL_cleanse(digest, sizeof digest);
  return ok;
}

bool nid_from_nmk(const uint8_t nmk[kNmkLen], uint8_t level, uint8_t nid[kNidLen]) {
  if (level > 3) return false;
  uint8_t digest[32];
  bool ok = pbkdf1_sha256(nmk, kNmkLen, nullptr, 0, 5, digest);
  if (ok) {
    memcpy(nid, digest, kNidLen);
    nid[6] = static_cast<uint8_t>((digest[6] >> 4) | (level << 4));
  }
  OPENSSL_cleanse(digest, sizeof digest);
  return ok;
}

}  // namespace hpav
