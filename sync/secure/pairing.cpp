// pairing.cpp - pairing frames, the key exchange and the pairing window.
#include "pairing.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "config_platform.h"
#include "secure_frame.h"
#include "sync_log.h"

// Builds and parses the pairing frames, does the key exchange behind them and keeps the state of
// one pairing run. The session key the two public keys yield seals the household's sync key into
// PAIR_KEY, and the comparison code is derived from that same key. Frames are bounded by lengthOf,
// which the builder, the header writer and the parser share. The pairRun functions work on a
// PairRun the caller owns: a press opens the window and makes the key pair, and pairing or
// aborting wipes that pair. Time comes in as a parameter, and sending frames is left to the
// caller.
static_assert(PAIR_PK_LEN == crypto_kx_PUBLICKEYBYTES, "public key size");
static_assert(PAIR_SK_LEN == crypto_kx_SECRETKEYBYTES, "secret key size");
static_assert(crypto_kx_SESSIONKEYBYTES == crypto_aead_xchacha20poly1305_ietf_KEYBYTES,
              "session key seals");
static_assert(PAIR_NONCE_LEN == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, "nonce size");
static_assert(PAIR_TAG_LEN == crypto_aead_xchacha20poly1305_ietf_ABYTES, "tag size");
static_assert(PAIR_SYNC_KEY_LEN == CMS_SYNC_KEY_LEN, "the sync key is sent whole");
// The context array is 9 bytes with its NUL; the KDF reads exactly 8, so the NUL is left out of
// the comparison.
static_assert(sizeof PAIR_KDF_CONTEXT - 1 == crypto_kdf_CONTEXTBYTES, "KDF context size");
static_assert(PAIR_COMMIT_LEN <= crypto_kdf_BYTES_MAX && PAIR_PK_LEN == crypto_kdf_KEYBYTES,
              "a public key keys the commitment");
static_assert(PAIR_KEY_LEN == 102 && PAIR_OFFER_LEN == 93 && PAIR_HELLO_LEN == 61, "frame sizes");

// A const array at namespace scope is local to its source file by default; the extern declaration
// in pairing.h is what lets other files link to it.
const char PAIR_WHY_OVERLAP[] = "more than one device is pairing: press again";

namespace {

// Whole frame length by type, header included. 0 marks a type that is not a pairing type, and both
// pairParse and pairBuild test for it.
size_t lengthOf(uint16_t type) {
  switch (type) {
    case PAIR_HELLO:
      return PAIR_HELLO_LEN;
    case PAIR_OFFER:
      return PAIR_OFFER_LEN;
    case PAIR_REVEAL:
      return PAIR_REVEAL_LEN;
    case PAIR_KEY:
      return PAIR_KEY_LEN;
    default:
      return 0;
  }
}

// Writes the first PAIR_BODY_AT (29) bytes of a frame: the 28-byte sync header and the version.
// For PAIR_KEY these bytes are also the associated data of the seal, so a change here changes what
// the tag covers.
void putHeader(uint8_t *out, const uint8_t ownMac[6], const uint8_t dstMac[6], uint16_t type) {
  std::memcpy(out, dstMac, 6);
  std::memcpy(out + 6, ownMac, 6);
  put_be16(out + 12, SYNC_ETHTYPE);
  put_be16(out + 14, type);
  put_be32(out + 16, SYNC_LEASE_TIME);
  put_be32(out + 20, uint32_t(lengthOf(type)));
  put_be32(out + 24, 0);
  out[SYNC_HDR_LEN] = PAIR_VERSION;
}

}  // namespace

// Checks go from the outside in, so that no byte is read before the received length is known to
// cover it. Once past the argument check, out is cleared, and a rejected frame leaves its pointers
// null.
int pairParse(const uint8_t *buf, size_t len, PairFrame *out) {
  if (!buf || !out) return PAIR_RES_ARG;
  *out = PairFrame{};
  if (len < SYNC_HDR_LEN) return PAIR_RES_SHORT;
  if (get_be16(buf + 12) != SYNC_ETHTYPE) return PAIR_RES_TYPE;
  const uint16_t type = get_be16(buf + 14);
  const size_t want = lengthOf(type);
  if (want == 0) return PAIR_RES_TYPE;
  // Each type has one length; the frame holds it all (padding may follow).
  if (get_be32(buf + 20) != want || len < want) return PAIR_RES_SHORT;
  // The shortest pairing frame has 61 bytes, so the length check above already covers the version
  // byte at offset 28.
  if (buf[SYNC_HDR_LEN] != PAIR_VERSION) return PAIR_RES_VERSION;
  const uint8_t *body = buf + PAIR_BODY_AT;
  out->type = type;
  out->dst = buf;
  out->src = buf + 6;
  if (type == PAIR_HELLO || type == PAIR_OFFER) out->commit = body;
  if (type == PAIR_OFFER) out->pk = body + PAIR_COMMIT_LEN;
  if (type == PAIR_REVEAL) out->pk = body;
  return PAIR_RES_OK;
}

size_t pairBuild(uint16_t type, const uint8_t ownMac[6], const uint8_t dstMac[6],
                 const uint8_t *commit, const uint8_t *pk, uint8_t *out) {
  // PAIR_KEY is refused because its body has to be sealed, which pairSealKey does. Nothing is
  // written to out in that case.
  if (type == PAIR_KEY || lengthOf(type) == 0) return 0;
  putHeader(out, ownMac, dstMac, type);
  uint8_t *body = out + PAIR_BODY_AT;
  if (type != PAIR_REVEAL) std::memcpy(body, commit, PAIR_COMMIT_LEN);  // HELLO, OFFER
  // The public key follows the commitment in an OFFER (body offset 32) but opens the body of a
  // REVEAL (offset 0), matching where pairParse looks for it.
  if (type != PAIR_HELLO)
    std::memcpy(body + (type == PAIR_OFFER ? PAIR_COMMIT_LEN : 0), pk,
                PAIR_PK_LEN);  // OFFER, REVEAL
  return lengthOf(type);
}

int pairNewKeyPair(PairKeyPair *kp) {
  if (!kp || secInit() != 0) return -1;
  return crypto_kx_keypair(kp->pk, kp->sk) == 0 ? 0 : -1;
}

void pairCommit(const uint8_t pk[PAIR_PK_LEN], uint8_t out[PAIR_COMMIT_LEN]) {
  // The public key takes the place of the KDF master key, so whoever later receives the key can
  // recompute these 32 bytes and compare them with the commitment sent earlier.
  crypto_kdf_derive_from_key(out, PAIR_COMMIT_LEN, PAIR_KDF_ID_COMMIT, PAIR_KDF_CONTEXT, pk);
}

void pairCode(const uint8_t sessionKey[32], char out[7]) {
  uint8_t h[crypto_kdf_BYTES_MIN];
  crypto_kdf_derive_from_key(h, sizeof h, PAIR_KDF_ID_CODE, PAIR_KDF_CONTEXT, sessionKey);
  // Reading the hash as big-endian gives both devices the same digits whatever their byte order.
  // %06u keeps leading zeros: 4294967295 becomes "967295" and 42 becomes "000042".
  std::snprintf(out, 7, "%06u", unsigned(get_be32(h) % 1000000u));
  explicit_bzero(h, sizeof h);
}

int pairGatewayKey(const PairKeyPair *gw, const uint8_t extenderPk[PAIR_PK_LEN], uint8_t key[32]) {
  uint8_t rx[crypto_kx_SESSIONKEYBYTES];
  if (!gw || !extenderPk || !key || secInit() != 0) return -1;
  // The gateway takes the server role of crypto_kx and keeps its transmit key, since PAIR_KEY
  // travels from gateway to extender. The receive key is not needed and is wiped.
  const int rc = crypto_kx_server_session_keys(rx, key, gw->pk, gw->sk, extenderPk);
  explicit_bzero(rx, sizeof rx);
  if (rc != 0) explicit_bzero(key, 32);
  return rc == 0 ? 0 : -1;
}

int pairExtenderKey(const PairKeyPair *ex, const uint8_t gatewayPk[PAIR_PK_LEN], uint8_t key[32]) {
  uint8_t tx[crypto_kx_SESSIONKEYBYTES];
  if (!ex || !gatewayPk || !key || secInit() != 0) return -1;
  // Mirror of pairGatewayKey: the client's receive key equals the server's transmit key, so both
  // sides end up with the same bytes. Swapping the two outputs on one side only would make each
  // PAIR_KEY fail its tag.
  const int rc = crypto_kx_client_session_keys(key, tx, ex->pk, ex->sk, gatewayPk);
  explicit_bzero(tx, sizeof tx);
  if (rc != 0) explicit_bzero(key, 32);
  return rc == 0 ? 0 : -1;
}

int pairSealKeyWithNonce(const uint8_t key[32], const uint8_t ownMac[6], const uint8_t dstMac[6],
                         int32_t mode, const uint8_t syncKey[PAIR_SYNC_KEY_LEN],
                         const uint8_t nonce[PAIR_NONCE_LEN], uint8_t out[PAIR_KEY_LEN]) {
  if (!key || !ownMac || !dstMac || !syncKey || !nonce || !out || secInit() != 0) return -1;
  // Checked before the mode is narrowed to one byte below; otherwise 256 would be sent as 0.
  if (mode < CMS_SYNC_MODE_OFF || mode > CMS_SYNC_MODE_STRICT) return -1;
  // The header must be complete before the encryption, which authenticates it as associated data.
  // The layout is header and version 0 to 28, nonce 29 to 52, then 33 encrypted bytes and the
  // 16-byte tag, 102 in all.
  putHeader(out, ownMac, dstMac, PAIR_KEY);
  std::memcpy(out + PAIR_BODY_AT, nonce, PAIR_NONCE_LEN);
  uint8_t pt[PAIR_SECRET_LEN];
  pt[0] = uint8_t(mode);
  std::memcpy(pt + 1, syncKey, PAIR_SYNC_KEY_LEN);
  unsigned long long cLen = 0;
  const int rc =
      crypto_aead_xchacha20poly1305_ietf_encrypt(out + PAIR_BODY_AT + PAIR_NONCE_LEN, &cLen, pt,
                                                 sizeof pt, out, PAIR_BODY_AT, nullptr, nonce, key);
  explicit_bzero(pt, sizeof pt);
  if (rc != 0 || cLen != PAIR_SECRET_LEN + PAIR_TAG_LEN) {
    explicit_bzero(out, PAIR_KEY_LEN);
    return -1;
  }
  return 0;
}

int pairSealKey(const uint8_t key[32], const uint8_t ownMac[6], const uint8_t dstMac[6],
                int32_t mode, const uint8_t syncKey[PAIR_SYNC_KEY_LEN], uint8_t out[PAIR_KEY_LEN]) {
  if (secInit() != 0) return -1;
  uint8_t nonce[PAIR_NONCE_LEN];
  // A nonce must not be used twice under one key. 24 random bytes make a repeat negligible, so no
  // counter has to be kept.
  randombytes_buf(nonce, sizeof nonce);
  return pairSealKeyWithNonce(key, ownMac, dstMac, mode, syncKey, nonce, out);
}

int pairOpenKey(const uint8_t key[32], const uint8_t *buf, size_t len, cms_sync_secure *out) {
  if (!key || !out || secInit() != 0) return PAIR_RES_ARG;
  PairFrame f;
  int rc = pairParse(buf, len, &f);
  if (rc == PAIR_RES_OK && f.type != PAIR_KEY) rc = PAIR_RES_TYPE;
  uint8_t pt[PAIR_SECRET_LEN] = {};
  unsigned long long got = 0;
  // The tag covers the first 29 bytes too, so altered addresses, type, length or version fail here
  // just like altered ciphertext.
  if (rc == PAIR_RES_OK &&
      (crypto_aead_xchacha20poly1305_ietf_decrypt(
           pt, &got, nullptr, buf + PAIR_BODY_AT + PAIR_NONCE_LEN, PAIR_SECRET_LEN + PAIR_TAG_LEN,
           buf, PAIR_BODY_AT, buf + PAIR_BODY_AT, key) != 0 ||
       got != PAIR_SECRET_LEN))
    rc = PAIR_RES_TAG;
  if (rc == PAIR_RES_OK && pt[0] > CMS_SYNC_MODE_STRICT) rc = PAIR_RES_BODY;
  if (rc != PAIR_RES_OK) explicit_bzero(pt, sizeof pt);  // out zero on any failure
  // Reached on failure as well: pt is then all zero, so mode, hasKey and key are cleared by the
  // same lines that fill them on success.
  out->mode = pt[0];
  out->hasKey = rc == PAIR_RES_OK ? 1 : 0;
  std::memcpy(out->key, pt + 1, PAIR_SYNC_KEY_LEN);
  explicit_bzero(pt, sizeof pt);
  return rc;
}

// ---- the window ----

bool pairRunPress(PairRun *r, uint32_t now, const char *who) {
  // What the last run learnt of its peer counts no more (havePeer guards it).
  r->havePeer = false;
  // Makes the first pairRunRepeatDue after a press return true at once, even if the last run sent
  // something in this same second.
  r->sentOnce = false;
  r->pressAt = now;
  r->phase = PAIR_WAITING;
  log_log(CMS_LOG_NOTICE, who, __LINE__, "Pairing: pressed (%u s).", unsigned(PAIR_WINDOW_SEC));
  if (pairNewKeyPair(&r->own) == 0) return true;
  r->phase = PAIR_ABORTED;
  r->why = "no key pair could be made";
  return false;
}

// Only the pointer why is kept and pairRunStatus prints it later, so the text must outlive the
// run, as a string literal does.
void pairRunAbort(PairRun *r, const char *why, const char *who) {
  explicit_bzero(&r->own, sizeof r->own);
  r->phase = PAIR_ABORTED;
  r->why = why;
  log_log(CMS_LOG_ERROR, who, __LINE__, "Pairing aborted: %s.", why);
}

void pairRunPaired(PairRun *r, const char *code, const char *who) {
  explicit_bzero(&r->own, sizeof r->own);
  r->phase = PAIR_PAIRED;
  // Copies all 7 bytes, so code must point to a full buffer as pairCode fills it, NUL included.
  std::memcpy(r->code, code, sizeof r->code);
  log_log(CMS_LOG_NOTICE, who, __LINE__, "Paired (code %s).", r->code);
}

// Pressed at 1000, the window has 90 s left at 1030 and 0 from 1120 on. The phase is not changed
// here: a run whose time is up stays PAIR_WAITING until the caller ends it.
uint32_t pairRunLeft(const PairRun *r, uint32_t now) {
  if (r->phase != PAIR_WAITING) return 0;
  const uint32_t gone = now - r->pressAt;  // a clock gone back makes it huge: over
  return gone >= PAIR_WINDOW_SEC ? 0 : PAIR_WINDOW_SEC - gone;
}

// With sentAt 50, another call in second 50 is refused and one in second 51 is due. The time is
// marked before the caller sends, so a failed send also waits for the next repeat.
bool pairRunRepeatDue(PairRun *r, uint32_t now) {
  // A clock gone back makes the difference huge: due.
  if (r->sentOnce && now - r->sentAt < PAIR_REPEAT_SEC) return false;
  r->sentOnce = true;
  r->sentAt = now;
  return true;
}

void pairRunStatus(const PairRun *r, uint32_t now, char out[PAIR_STATUS_MAX]) {
  switch (r->phase) {
    case PAIR_WAITING:
      std::snprintf(out, PAIR_STATUS_MAX, "waiting (%u s left)", unsigned(pairRunLeft(r, now)));
      break;
    case PAIR_PAIRED:
      std::snprintf(out, PAIR_STATUS_MAX, "paired (code %s)", r->code);
      break;
    case PAIR_ABORTED:
      // snprintf cuts a long reason to fit the 96 bytes, NUL included.
      std::snprintf(out, PAIR_STATUS_MAX, "aborted (%s)", r->why);
      break;
    default:
      std::memcpy(out, "idle", sizeof "idle");
      break;
  }
}

// While waiting, the text holds the seconds left, so it changes and is written about once a
// second; in the other phases an unchanged line costs only the comparison.
void pairRunPublish(PairRun *r, uint32_t now) {
  char line[PAIR_STATUS_MAX];
  pairRunStatus(r, now, line);
  if (std::strcmp(line, r->published) == 0) return;
  // A failed write is tried again at the next pass.
  if (setWlL2SynPairStatus(line) == CMS_RET_SUCCESS)
    std::snprintf(r->published, sizeof r->published, "%s", line);
}

uint32_t pairRunWait(const PairRun *r) {
  return r->phase == PAIR_WAITING ? PAIR_REPEAT_SEC : UINT32_MAX;
}
