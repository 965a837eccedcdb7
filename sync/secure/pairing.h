// pairing.h - push-button pairing: the frames, the key exchange and the
// window both sides keep.
//
// "Pair" pressed on the gateway and on a new extender within the window
// (120 s) gives the extender the household's sync key and mode. Each side
// makes a fresh X25519 key pair per press (libsodium crypto_kx); the
// extender first commits to its public key, the gateway answers with its
// own, the extender reveals its key, and the gateway sends the sync key and
// mode sealed (XChaCha20-Poly1305) under the session key both derived. Both
// show a 6-digit comparison code computed from the two public keys.
// docs/protocol.md describes the frames byte by byte.
//
// Message types 32 to 35: deployed peers (plain 1 to 6, secured 17 to 23)
// ignore them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config_platform.h"
#include "sync_frame.h"

enum PairMessageType : uint16_t {
  PAIR_HELLO = 32,   // extender -> broadcast: commitment to its public key
  PAIR_OFFER = 33,   // gateway -> broadcast: the commitment answered, gateway public key
  PAIR_REVEAL = 34,  // extender -> gateway: its public key
  PAIR_KEY = 35,     // gateway -> extender: mode and sync key, sealed
};
// The four types as a link's type mask counted from PAIR_HELLO (the pairing
// program's SyncLink::typeBase).
constexpr uint32_t kPairTypeMask = (1u << (PAIR_KEY - PAIR_HELLO + 1)) - 1;

constexpr uint8_t PAIR_VERSION = 1;
constexpr size_t PAIR_PK_LEN = 32;
constexpr size_t PAIR_SK_LEN = 32;
constexpr size_t PAIR_COMMIT_LEN = 32;
constexpr size_t PAIR_SYNC_KEY_LEN = 32;
constexpr size_t PAIR_NONCE_LEN = 24;
constexpr size_t PAIR_TAG_LEN = 16;
constexpr size_t PAIR_SECRET_LEN = 1 + PAIR_SYNC_KEY_LEN;  // mode, key
constexpr size_t PAIR_BODY_AT = SYNC_HDR_LEN + 1;          // after header and version
// Frame lengths (the `length` field; no NUL, nothing after).
constexpr size_t PAIR_HELLO_LEN = PAIR_BODY_AT + PAIR_COMMIT_LEN;                // 61
constexpr size_t PAIR_OFFER_LEN = PAIR_BODY_AT + PAIR_COMMIT_LEN + PAIR_PK_LEN;  // 93
constexpr size_t PAIR_REVEAL_LEN = PAIR_BODY_AT + PAIR_PK_LEN;                   // 61
constexpr size_t PAIR_KEY_LEN =
    PAIR_BODY_AT + PAIR_NONCE_LEN + PAIR_SECRET_LEN + PAIR_TAG_LEN;  // 102
constexpr size_t PAIR_FRAME_MAX = PAIR_KEY_LEN;

constexpr uint32_t PAIR_WINDOW_SEC = 120;  // a press counts this long
constexpr uint32_t PAIR_REPEAT_SEC = 1;    // HELLO and REVEAL repeat this often
// Another device asking to pair (PAIR_HELLO) this recently, also before the
// press, makes the pairing abort: a button cannot tell which one was meant.
// Short, so that "press again" works once the other device has stopped.
constexpr uint32_t PAIR_OVERLAP_SEC = 10;

// True for the pairing types (what a loop hands to the pairing code).
inline bool pairIsPairingType(uint16_t type) {
  return type >= PAIR_HELLO && type <= PAIR_KEY;
}

// Results of pairParse and pairOpenKey.
enum PairResult : int {
  PAIR_RES_OK = 0,
  PAIR_RES_SHORT = 1,    // fewer bytes than the type's length, or `length` wrong
  PAIR_RES_TYPE = 2,     // not a pairing type, or not a sync frame
  PAIR_RES_VERSION = 3,  // version byte other than PAIR_VERSION
  PAIR_RES_TAG = 4,      // PAIR_KEY: authentication failed
  PAIR_RES_BODY = 5,     // PAIR_KEY: authentic, but the mode is not one we know
  PAIR_RES_ARG = 6,      // missing buffer, library not usable, bad public key
};

// A received pairing frame, parsed: views into the received bytes, valid
// while they are (PAIR_KEY: its sealed part is opened with pairOpenKey).
struct PairFrame {
  uint16_t type;
  const uint8_t *dst;
  const uint8_t *src;
  const uint8_t *commit;  // HELLO, OFFER (PAIR_COMMIT_LEN bytes); else null
  const uint8_t *pk;      // OFFER (gateway's), REVEAL (extender's); else null
};

// Parses buf (len received bytes; link padding after `length` ignored).
int pairParse(const uint8_t *buf, size_t len, PairFrame *out);

// Builds HELLO (commit), OFFER (commit, pk) or REVEAL (pk) into out (at
// least PAIR_FRAME_MAX bytes; the inputs a type uses must be given): its
// length, or 0 for another type.
size_t pairBuild(uint16_t type, const uint8_t ownMac[6], const uint8_t dstMac[6],
                 const uint8_t *commit, const uint8_t *pk, uint8_t *out);

// One side's key pair of one press.
struct PairKeyPair {
  uint8_t pk[PAIR_PK_LEN];
  uint8_t sk[PAIR_SK_LEN];  // secret
};
// A fresh key pair: 0, or -1 when the library cannot be used.
int pairNewKeyPair(PairKeyPair *kp);

// The commitment to a public key: BLAKE2b-256 keyed with pk (libsodium's
// crypto_kdf_derive_from_key, context PAIR_KDF_CONTEXT, id PAIR_KDF_ID_COMMIT).
constexpr char PAIR_KDF_CONTEXT[9] = "WLSYNPAI";
constexpr uint64_t PAIR_KDF_ID_COMMIT = 1;
constexpr uint64_t PAIR_KDF_ID_CODE = 2;
void pairCommit(const uint8_t pk[PAIR_PK_LEN], uint8_t out[PAIR_COMMIT_LEN]);

// The comparison code of an exchange from its session key (the key that
// seals PAIR_KEY; id PAIR_KDF_ID_CODE): 6 digits and a NUL.
void pairCode(const uint8_t sessionKey[32], char out[7]);

// The key that seals PAIR_KEY (gateway -> extender), as each side derives it
// from its own pair and the other's public key. 0, or -1 (a public key no
// exchange can use).
int pairGatewayKey(const PairKeyPair *gw, const uint8_t extenderPk[PAIR_PK_LEN], uint8_t key[32]);
int pairExtenderKey(const PairKeyPair *ex, const uint8_t gatewayPk[PAIR_PK_LEN], uint8_t key[32]);

// Seals mode and sync key into a PAIR_KEY frame (PAIR_KEY_LEN bytes) with a
// fresh nonce. 0, or -1.
int pairSealKey(const uint8_t key[32], const uint8_t ownMac[6], const uint8_t dstMac[6],
                int32_t mode, const uint8_t syncKey[PAIR_SYNC_KEY_LEN], uint8_t out[PAIR_KEY_LEN]);
// pairSealKey with a given nonce: known-answer vectors only.
int pairSealKeyWithNonce(const uint8_t key[32], const uint8_t ownMac[6], const uint8_t dstMac[6],
                         int32_t mode, const uint8_t syncKey[PAIR_SYNC_KEY_LEN],
                         const uint8_t nonce[PAIR_NONCE_LEN], uint8_t out[PAIR_KEY_LEN]);

// Opens a received PAIR_KEY into out, as the platform stores it:
// PAIR_RES_OK with mode (0 to 2), hasKey 1 and the key; on any other result
// out is zero-filled.
int pairOpenKey(const uint8_t key[32], const uint8_t *buf, size_t len, cms_sync_secure *out);

// ---- the window both sides keep ----

enum PairPhase : uint8_t { PAIR_IDLE = 0, PAIR_WAITING = 1, PAIR_PAIRED = 2, PAIR_ABORTED = 3 };

constexpr size_t PAIR_STATUS_MAX = 96;
extern const char PAIR_WHY_OVERLAP[];  // "more than one device is pairing: press again"

struct PairRun {
  uint8_t phase;
  bool started;      // the first pass ran (a press left from before is dropped)
  uint32_t pressAt;  // clock second of the press
  PairKeyPair own;
  bool havePeer;  // the device paired with is known
  uint8_t peerMac[6];
  uint8_t peerCommit[PAIR_COMMIT_LEN];  // gateway: the extender's commitment
  uint8_t peerPk[PAIR_PK_LEN];          // extender: the gateway's public key
  bool sentOnce;                        // sentAt holds the second of the last repeat
  uint32_t sentAt;
  char code[7];                     // the comparison code, once paired
  const char *why;                  // the reason, once aborted (a fixed text)
  char published[PAIR_STATUS_MAX];  // the status line as last published
};

// A press at now: a fresh key pair, the window begins (a press while
// waiting starts over), logged under who. False when no key pair can be
// made (aborted).
bool pairRunPress(PairRun *r, uint32_t now, const char *who);
// Ends the window: aborted with why (logged at error level under who), or
// paired with the code of the exchange. Secrets of the run are wiped.
void pairRunAbort(PairRun *r, const char *why, const char *who);
void pairRunPaired(PairRun *r, const char *code, const char *who);
// Seconds left of the window at now (0 when not waiting or over; a clock
// that went back counts as over).
uint32_t pairRunLeft(const PairRun *r, uint32_t now);
// Whether a repeated message is due now (and marks it sent).
bool pairRunRepeatDue(PairRun *r, uint32_t now);
// The status line: "idle", "waiting (N s left)", "paired (code NNNNNN)",
// "aborted (why)".
void pairRunStatus(const PairRun *r, uint32_t now, char out[PAIR_STATUS_MAX]);
// Publishes the status through the platform when its text changed.
void pairRunPublish(PairRun *r, uint32_t now);
// The longest wait of a pass while waiting: PAIR_REPEAT_SEC; else UINT32_MAX.
uint32_t pairRunWait(const PairRun *r);
