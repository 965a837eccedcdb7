// secure_keys.cpp - library start-up, key derivation and the challenges.
#include <sodium.h>

#include <cstring>

#include "secure_frame.h"
#include "secure_random.h"

// Derives one key per direction from the sync key and tracks a client's outstanding challenges,
// both in records the caller owns. Key derivation and new challenges call secInit themselves, so
// neither needs a separate start-up call. A challenge starts in secChallengeNew, can be copied
// again by secChallengeCurrent for a resend, and ends when secChallengeTake matches an answer.
static_assert(SEC_KEY_LEN == crypto_kdf_KEYBYTES, "sync key size");
static_assert(sizeof SEC_KDF_CONTEXT - 1 == crypto_kdf_CONTEXTBYTES, "KDF context size");

int secInit() {
  // sodium_init returns 1 when it already ran; -1 only when it cannot work.
  static int state = 0;  // 0 not yet, 1 ready, -1 unusable
  // The outcome is kept either way, so a failed start is not retried in this process.
  if (state == 0) state = sodium_init() < 0 ? -1 : 1;
  return state == 1 ? 0 : -1;
}

int secDeriveKeys(const uint8_t syncKey[SEC_KEY_LEN], SecKeys *keys) {
  if (!keys) return SEC_RES_ARG;
  // Cleared before the other checks, so a failed call leaves ready false and no earlier keys
  // behind.
  explicit_bzero(keys, sizeof *keys);
  if (!syncKey || secInit() != 0) return SEC_RES_ARG;
  if (crypto_kdf_derive_from_key(keys->c2s, sizeof keys->c2s, SEC_KDF_ID_C2S, SEC_KDF_CONTEXT,
                                 syncKey) != 0 ||
      crypto_kdf_derive_from_key(keys->s2c, sizeof keys->s2c, SEC_KDF_ID_S2C, SEC_KDF_CONTEXT,
                                 syncKey) != 0) {
    explicit_bzero(keys, sizeof *keys);
    return SEC_RES_ARG;
  }
  keys->ready = true;
  return SEC_RES_OK;
}

void secWipeKeys(SecKeys *keys) {
  if (keys) explicit_bzero(keys, sizeof *keys);
}

namespace {
// The request kind an answer type answers; false for anything else.
bool kindOfAnswer(uint16_t type, SecRequestKind *kind) {
  switch (type) {
    case SEC_OFFER:
      *kind = SEC_KIND_DISCOVER;
      return true;
    case SEC_ACK:
      *kind = SEC_KIND_REQ;
      return true;
    case SEC_OK:
      *kind = SEC_KIND_CHECK;
      return true;
    // SEC_NOTIFY lands here too: it answers no request, so it consumes no challenge.
    default:
      return false;
  }
}
}  // namespace

int secChallengeNew(SecChallenges *c, SecRequestKind kind, uint8_t out[SEC_CHALLENGE_LEN]) {
  if (!c || !out || kind >= SEC_KIND_COUNT || secInit() != 0) return SEC_RES_ARG;
  if (secRandomFill(c->value[kind], SEC_CHALLENGE_LEN) != 0) return SEC_RES_ARG;
  c->outstanding[kind] = true;
  std::memcpy(out, c->value[kind], SEC_CHALLENGE_LEN);
  return SEC_RES_OK;
}

int secChallengeCurrent(const SecChallenges *c, SecRequestKind kind,
                        uint8_t out[SEC_CHALLENGE_LEN]) {
  if (!c || !out || kind >= SEC_KIND_COUNT || !c->outstanding[kind]) return SEC_RES_ARG;
  std::memcpy(out, c->value[kind], SEC_CHALLENGE_LEN);
  return SEC_RES_OK;
}

bool secChallengeTake(SecChallenges *c, const SecMessage *answer) {
  SecRequestKind kind;
  // kind is set only when kindOfAnswer returns true, so the outstanding test must come last.
  if (!c || !answer || !kindOfAnswer(answer->type, &kind) || !c->outstanding[kind]) return false;
  // A mismatch leaves the challenge outstanding, so a stale answer does not use it up before the
  // right one arrives.
  if (sodium_memcmp(c->value[kind], answer->challenge, SEC_CHALLENGE_LEN) != 0) return false;
  // A second copy of the same answer now fails the outstanding test.
  c->outstanding[kind] = false;
  explicit_bzero(c->value[kind], SEC_CHALLENGE_LEN);
  return true;
}

void secChallengeClear(SecChallenges *c) {
  if (c) explicit_bzero(c, sizeof *c);
}
