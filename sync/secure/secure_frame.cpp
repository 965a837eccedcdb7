// secure_frame.cpp - sealing and opening secured sync frames.
#include "secure_frame.h"

#include <sodium.h>

#include <cstring>

#include "secure_random.h"

// Turns a SecMessage into an encrypted sync frame and back, using XChaCha20-Poly1305. One table,
// layoutOf, says which fields each type carries, and both directions follow it, so sealing and
// opening agree on the plaintext. There is a key for each direction: requests use c2s and the
// other types use s2c, and the opener's role decides which types it accepts. Opening fills the
// message only after the tag and the body have been checked, and plaintext buffers are wiped
// before returning.
static_assert(SEC_NONCE_LEN == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, "nonce size");
static_assert(SEC_TAG_LEN == crypto_aead_xchacha20poly1305_ietf_ABYTES, "tag size");
static_assert(SEC_KEY_LEN == crypto_aead_xchacha20poly1305_ietf_KEYBYTES, "AEAD key size");
static_assert(SEC_PLAINTEXT_MAX == 1445 && SEC_SNAPSHOT_MAX == 1425, "frame budget");

namespace {
constexpr size_t kVersionAt = SYNC_HDR_LEN;             // 28
constexpr size_t kNonceAt = kVersionAt + 1;             // 29
constexpr size_t kCipherAt = kNonceAt + SEC_NONCE_LEN;  // 53

// The plaintext of each type: [challenge] [crc, big-endian] [server
// challenge] [text, no NUL].
struct Layout {
  // The flags stand in wire order. Sealing and opening each walk them in this order with a running
  // offset, so a new field has to be added to both walks and to fixedLen.
  bool challenge;
  bool crc;
  bool serverChallenge;
  size_t textMax;  // 0: no text
};

// Returns false and leaves l untouched for a type that is not secured; the callers turn that into
// SEC_RES_TYPE.
bool layoutOf(uint16_t type, Layout *l) {
  switch (type) {
    case SEC_DISCOVER:
    case SEC_OFFER:
    case SEC_REQ:
      *l = {true, false, false, 0};
      return true;
    case SEC_ACK:
      *l = {true, true, false, SEC_SNAPSHOT_MAX};
      return true;
    case SEC_CHECK:
      *l = {true, false, true, SEC_IDENTITY_MAX};
      return true;
    case SEC_OK:
      *l = {true, true, true, 0};
      return true;
    case SEC_NOTIFY:
      *l = {false, true, false, 0};
      return true;
    default:
      return false;
  }
}

// Bytes of the plaintext before the text. This is also the least a valid plaintext can have, which
// secOpen checks.
size_t fixedLen(const Layout &l) {
  return (l.challenge ? SEC_CHALLENGE_LEN : 0) + (l.crc ? SEC_CRC_LEN : 0) +
         (l.serverChallenge ? SEC_CHALLENGE_LEN : 0);
}

// The types a client sends. Besides choosing the key, this lets secOpen reject a frame that runs
// the wrong way.
bool isRequest(uint16_t type) {
  return type == SEC_DISCOVER || type == SEC_REQ || type == SEC_CHECK;
}
}  // namespace

// A range test, so the secured types must stay consecutive from SEC_DISCOVER to SEC_NOTIFY.
bool secIsSecuredType(uint16_t type) {
  return type >= SEC_DISCOVER && type <= SEC_NOTIFY;
}

const char *secResultName(int result) {
  // The names in result order, each ended by a NUL, then the name of any other
  // value: one string, no table of pointers.
  static const char kNames[] =
      "ok\0short frame\0not a sync frame\0not a secured type\0wrong direction\0"
      "unknown version\0authentication failed\0bad body\0too big\0bad arguments\0"
      "unknown result";
  const char *name = kNames;
  // Any value out of range is mapped to SEC_RESULT_COUNT, whose walk ends on the last name. A new
  // result therefore needs its name at the matching place before "unknown result", or the walk
  // goes wrong.
  if (result < 0 || result >= SEC_RESULT_COUNT) result = SEC_RESULT_COUNT;
  // Each step skips one name and its NUL: result 2 passes "ok" (3 bytes) and "short frame" (12)
  // and stops at offset 15, "not a sync frame".
  for (; result > 0; --result) name += std::strlen(name) + 1;
  return name;
}

void secWipeMessage(SecMessage *msg) {
  if (msg) explicit_bzero(msg, sizeof *msg);
}

int secSealWithNonce(const SecKeys *keys, const uint8_t ownMac[6], const uint8_t dstMac[6],
                     const SecMessage *msg, const uint8_t nonce[SEC_NONCE_LEN], uint8_t *out,
                     size_t cap, size_t *outLen) {
  // Cleared first, so a caller that looks only at the length sees 0 after any failure.
  if (outLen) *outLen = 0;
  if (!keys || !keys->ready || !ownMac || !dstMac || !msg || !nonce || !out || !outLen)
    return SEC_RES_ARG;
  if (secInit() != 0) return SEC_RES_ARG;
  Layout l;
  if (!layoutOf(msg->type, &l)) return SEC_RES_TYPE;

  size_t textLen = 0;
  // For a type without text, whatever msg->text holds is ignored rather than refused.
  if (l.textMax > 0) {
    textLen = strnlen(msg->text, sizeof msg->text);
    // A length equal to the buffer size means no NUL was found, so the text is not a terminated
    // string.
    if (textLen == sizeof msg->text || textLen > l.textMax) return SEC_RES_TOO_BIG;
  }
  const size_t ptLen = fixedLen(l) + textLen;
  const size_t frameLen = SYNC_HDR_LEN + SEC_OVERHEAD + ptLen;
  // The last size check comes before the first write, so a buffer that is too small is left as it
  // was.
  if (frameLen > SEC_FRAME_MAX || frameLen > cap) return SEC_RES_TOO_BIG;

  // Header as the plain composer fills it; data_crc stays 0.
  std::memcpy(out, dstMac, 6);
  std::memcpy(out + 6, ownMac, 6);
  put_be16(out + 12, SYNC_ETHTYPE);
  put_be16(out + 14, msg->type);
  put_be32(out + 16, SYNC_LEASE_TIME);
  // The length counts the whole frame, tag included. secOpen relies on it to find the end of the
  // ciphertext when link padding follows.
  put_be32(out + 20, uint32_t(frameLen));
  put_be32(out + 24, 0);
  out[kVersionAt] = SEC_VERSION;
  std::memcpy(out + kNonceAt, nonce, SEC_NONCE_LEN);

  uint8_t pt[SEC_PLAINTEXT_MAX];
  size_t at = 0;
  if (l.challenge) {
    std::memcpy(pt, msg->challenge, SEC_CHALLENGE_LEN);
    at += SEC_CHALLENGE_LEN;
  }
  if (l.crc) {
    put_be32(pt + at, msg->crc);
    at += SEC_CRC_LEN;
  }
  if (l.serverChallenge) {
    std::memcpy(pt + at, msg->serverChallenge, SEC_CHALLENGE_LEN);
    at += SEC_CHALLENGE_LEN;
  }
  std::memcpy(pt + at, msg->text, textLen);

  // Must agree with the choice by role in secOpen: a server opens requests with c2s, a client
  // opens the rest with s2c.
  const uint8_t *key = isRequest(msg->type) ? keys->c2s : keys->s2c;
  unsigned long long cLen = 0;
  // The start of out is passed as associated data, so the header fields above must be final by
  // now; changing one of them afterwards would break the tag.
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out + kCipherAt, &cLen, pt, ptLen, out,
                                                            SEC_AD_LEN, nullptr, nonce, key);
  explicit_bzero(pt, sizeof pt);
  if (rc != 0 || cLen != ptLen + SEC_TAG_LEN) {
    explicit_bzero(out, frameLen);
    return SEC_RES_ARG;
  }
  *outLen = frameLen;
  return SEC_RES_OK;
}

int secSeal(const SecKeys *keys, const uint8_t ownMac[6], const uint8_t dstMac[6],
            const SecMessage *msg, uint8_t *out, size_t cap, size_t *outLen) {
  if (secInit() != 0) return SEC_RES_ARG;
  uint8_t nonce[SEC_NONCE_LEN];
  // A failed random source ends the sealing, because a nonce that repeats under the same key would
  // expose the plaintexts and allow forgeries.
  if (secRandomFill(nonce, sizeof nonce) != 0) return SEC_RES_ARG;
  return secSealWithNonce(keys, ownMac, dstMac, msg, nonce, out, cap, outLen);
}

int secOpen(const SecKeys *keys, SecRole role, const uint8_t *buf, size_t len, SecMessage *msg,
            uint8_t srcMac[6]) {
  // Wiped before any check, so a rejected frame cannot leave the fields of an earlier message in
  // place.
  if (msg) explicit_bzero(msg, sizeof *msg);
  if (!keys || !keys->ready || (!buf && len) || !msg ||
      (role != SEC_ROLE_SERVER && role != SEC_ROLE_CLIENT))
    return SEC_RES_ARG;
  if (secInit() != 0) return SEC_RES_ARG;

  // Header fields, each read only after the length check that covers it.
  if (len < SYNC_HDR_LEN) return SEC_RES_SHORT;
  if (get_be16(buf + 12) != SYNC_ETHTYPE) return SEC_RES_NOT_SYNC;
  const uint16_t type = get_be16(buf + 14);
  Layout l;
  if (!layoutOf(type, &l)) return SEC_RES_TYPE;  // the secured types, and only they
  // Each role accepts one half of the types: SEC_REQ reaching a client gives true != false, a
  // wrong direction, without any decryption.
  if (isRequest(type) != (role == SEC_ROLE_SERVER)) return SEC_RES_DIRECTION;

  const uint32_t frameLen = get_be32(buf + 20);
  // The lower bound keeps the subtractions below from wrapping around, the upper one keeps the
  // reads inside buf. Received bytes beyond frameLen are ignored.
  if (frameLen < SYNC_HDR_LEN + SEC_OVERHEAD || frameLen > len) return SEC_RES_SHORT;
  // Bounds what the decryption writes into pt, which is a fixed array on the stack.
  if (frameLen > SEC_FRAME_MAX) return SEC_RES_TOO_BIG;
  if (buf[kVersionAt] != SEC_VERSION) return SEC_RES_VERSION;

  // A frame of 100 bytes has 47 from offset 53 on; less the 16-byte tag, that leaves 31 of
  // plaintext.
  const size_t cLen = frameLen - kCipherAt;
  const size_t ptLen = cLen - SEC_TAG_LEN;  // at most SEC_PLAINTEXT_MAX
  uint8_t pt[SEC_PLAINTEXT_MAX];
  unsigned long long got = 0;
  const uint8_t *key = role == SEC_ROLE_SERVER ? keys->c2s : keys->s2c;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(pt, &got, nullptr, buf + kCipherAt, cLen, buf,
                                                 SEC_AD_LEN, buf + kNonceAt, key) != 0 ||
      got != ptLen) {
    explicit_bzero(pt, sizeof pt);
    return SEC_RES_TAG;
  }

  const size_t fixed = fixedLen(l);
  const size_t textLen = ptLen >= fixed ? ptLen - fixed : 0;
  // With textMax 0 the plaintext must match the fixed fields exactly. The length is compared first
  // because ptLen - fixed would wrap for a short body.
  bool ok = ptLen >= fixed && textLen <= l.textMax;
  // With a NUL inside, strlen of the text would disagree with textLen and the rest would go
  // unseen.
  for (size_t i = 0; ok && i < textLen; ++i) ok = pt[fixed + i] != 0;  // no NUL inside the text
  if (!ok) {
    explicit_bzero(pt, sizeof pt);
    return SEC_RES_BODY;
  }

  msg->type = type;
  size_t at = 0;
  if (l.challenge) {
    std::memcpy(msg->challenge, pt, SEC_CHALLENGE_LEN);
    at += SEC_CHALLENGE_LEN;
  }
  if (l.crc) {
    msg->crc = get_be32(pt + at);
    at += SEC_CRC_LEN;
  }
  if (l.serverChallenge) {
    std::memcpy(msg->serverChallenge, pt + at, SEC_CHALLENGE_LEN);
    at += SEC_CHALLENGE_LEN;
  }
  std::memcpy(msg->text, pt + at, textLen);
  // The text travels without its NUL, so it is put back here.
  msg->text[textLen] = '\0';
  msg->textLen = textLen;
  explicit_bzero(pt, sizeof pt);
  // Written on success only: after any error the caller's srcMac still holds its old value.
  if (srcMac) std::memcpy(srcMac, buf + 6, 6);
  return SEC_RES_OK;
}
