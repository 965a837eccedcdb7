// secure_frame.h - secured sync frames: keys derived from the household's sync
// key, sealing a message into wire bytes, opening and checking a received
// frame, and the challenges that bind each answer to one request.
//
// A secured frame has the plain frame's 28-byte header (message types 17 to
// 23, data_crc 0) and the payload version | nonce | ciphertext + tag, sealed
// with XChaCha20-Poly1305 (IETF) over the header and version byte as
// associated data. docs/protocol.md describes the format byte by byte.
//
// Plain functions over fixed-size records; nothing allocates. Every buffer that
// held a key or a plaintext is wiped before it is released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sync_frame.h"

// Message types of the secured protocol (the plain protocol uses 1 to 6).
enum SecMessageType : uint16_t {
  SEC_DISCOVER = 17,  // client -> broadcast
  SEC_OFFER = 18,     // server -> client, answers SEC_DISCOVER
  SEC_REQ = 19,       // client -> server
  SEC_ACK = 20,       // server -> client, answers SEC_REQ: the snapshot
  SEC_CHECK = 21,     // client -> server: the identity, answering the last SEC_OK
  SEC_OK = 22,        // server -> client, answers SEC_CHECK: the CRC, the next check's challenge
  SEC_NOTIFY = 23,    // server -> client: settings changed, fetch now (a hint only)
};

constexpr uint8_t SEC_VERSION = 1;
constexpr size_t SEC_KEY_LEN = 32;  // the sync key and each derived key
constexpr size_t SEC_NONCE_LEN = 24;
constexpr size_t SEC_TAG_LEN = 16;
constexpr size_t SEC_CHALLENGE_LEN = 16;
constexpr size_t SEC_CRC_LEN = 4;
constexpr size_t SEC_AD_LEN = SYNC_HDR_LEN + 1;                       // header and version
constexpr size_t SEC_OVERHEAD = 1 + SEC_NONCE_LEN + SEC_TAG_LEN;      // 41 bytes after the header
constexpr size_t SEC_FRAME_MAX = SYNC_RECV_MAX;                       // 1514: a 1500-byte-MTU frame
constexpr size_t SEC_PAYLOAD_MAX = SEC_FRAME_MAX - SYNC_HDR_LEN;      // 1486
constexpr size_t SEC_PLAINTEXT_MAX = SEC_PAYLOAD_MAX - SEC_OVERHEAD;  // 1445
// Longest texts a frame carries (without NUL; the NUL is not sent).
constexpr size_t SEC_SNAPSHOT_MAX = SEC_PLAINTEXT_MAX - SEC_CHALLENGE_LEN - SEC_CRC_LEN;  // 1425
constexpr size_t SEC_IDENTITY_MAX = SEC_PLAINTEXT_MAX - 2 * SEC_CHALLENGE_LEN;            // 1413
constexpr size_t SEC_TEXT_CAP = SEC_SNAPSHOT_MAX + 1;  // the longer of the two, and its NUL

// Which side opens a frame: a server takes client->server types (17, 19, 21),
// a client server->client types (18, 20, 22, 23).
enum SecRole : uint8_t { SEC_ROLE_SERVER = 1, SEC_ROLE_CLIENT = 2 };

// Results of secSeal and secOpen: 0 success, one distinct code per reason.
enum SecResult : int {
  SEC_RES_OK = 0,
  SEC_RES_SHORT = 1,      // fewer bytes than the header, the overhead or `length` says
  SEC_RES_NOT_SYNC = 2,   // EtherType is not 0x2246
  SEC_RES_TYPE = 3,       // not a secured message type
  SEC_RES_DIRECTION = 4,  // a secured type this side does not receive
  SEC_RES_VERSION = 5,    // version byte other than SEC_VERSION
  SEC_RES_TAG = 6,        // authentication failed: tampered, other key or other direction
  SEC_RES_BODY = 7,       // authentic, but the plaintext does not fit its type's layout
  SEC_RES_TOO_BIG = 8,    // sealing: the message does not fit a 1514-byte frame
  SEC_RES_ARG = 9,        // missing buffer, keys not derived, library not usable
  SEC_RESULT_COUNT = 10,  // size of a per-result counter table
};

// A short fixed text for a result, for logs (never the frame's content).
const char *secResultName(int result);

// Keys of one sync key: one per direction, so a frame reflected back to its
// sender does not open.
struct SecKeys {
  uint8_t c2s[SEC_KEY_LEN];  // client -> server frames
  uint8_t s2c[SEC_KEY_LEN];  // server -> client frames
  bool ready;
};
static_assert(offsetof(SecKeys, s2c) == sizeof SecKeys::c2s, "the two keys lie side by side");

// The KDF context and subkey ids (part of the format).
constexpr char SEC_KDF_CONTEXT[9] = "WLSYNSEC";
constexpr uint64_t SEC_KDF_ID_C2S = 1;
constexpr uint64_t SEC_KDF_ID_S2C = 2;

// Initialises libsodium once per process: 0, or -1 when it cannot be used.
int secInit();

// Derives both keys from the 32-byte sync key. 0, or SEC_RES_ARG.
int secDeriveKeys(const uint8_t syncKey[SEC_KEY_LEN], SecKeys *keys);
void secWipeKeys(SecKeys *keys);

// One message's plaintext fields. Which ones a type uses:
//   DISCOVER, REQ, OFFER: challenge
//   CHECK:                challenge, serverChallenge, text (the identity, at most
//                         SEC_IDENTITY_MAX)
//   ACK:                  challenge, crc, text (the snapshot, at most SEC_SNAPSHOT_MAX)
//   OK:                   challenge, crc, serverChallenge
//   NOTIFY:               crc
// A request carries a fresh challenge; an answer carries the one it answers.
// A SEC_OK also carries a fresh challenge of the server, which the client's
// next SEC_CHECK carries back (zeros when it holds none): so the server can
// tell a check made now from a recorded one.
// `text` is NUL-ended; secOpen writes it NUL-ended with textLen set.
struct SecMessage {
  uint16_t type;
  uint8_t challenge[SEC_CHALLENGE_LEN];
  uint32_t crc;
  uint8_t serverChallenge[SEC_CHALLENGE_LEN];
  size_t textLen;
  char text[SEC_TEXT_CAP];
};

// Zero-fills a message (the text may be a snapshot holding secrets).
void secWipeMessage(SecMessage *msg);

// Seals msg into out (cap bytes, SEC_FRAME_MAX is always enough) as a frame
// from ownMac to dstMac with a fresh random nonce; *outLen gets the byte count
// to send. SEC_RES_OK, SEC_RES_TOO_BIG (text too long for the type: nothing
// written), SEC_RES_TYPE or SEC_RES_ARG. The side is given by the type:
// requests are sealed with the client->server key, answers and NOTIFY with the
// server->client key.
int secSeal(const SecKeys *keys, const uint8_t ownMac[6], const uint8_t dstMac[6],
            const SecMessage *msg, uint8_t *out, size_t cap, size_t *outLen);

// secSeal with a given nonce instead of a random one: known-answer vectors only.
int secSealWithNonce(const SecKeys *keys, const uint8_t ownMac[6], const uint8_t dstMac[6],
                     const SecMessage *msg, const uint8_t nonce[SEC_NONCE_LEN], uint8_t *out,
                     size_t cap, size_t *outLen);

// Opens a received frame of len bytes as role. On SEC_RES_OK msg holds the
// plaintext fields and srcMac (if given) the frame's source; on any other
// result msg is left zero-filled. Reads nothing past buf[len - 1]; bytes after
// `length` (link padding) are ignored.
int secOpen(const SecKeys *keys, SecRole role, const uint8_t *buf, size_t len, SecMessage *msg,
            uint8_t srcMac[6]);

// True for types 17 to 23 (what a loop hands to secOpen).
bool secIsSecuredType(uint16_t type);

// Challenge bookkeeping of a client: one outstanding challenge per request
// kind, each consumed by the first answer that carries it.
enum SecRequestKind : uint8_t { SEC_KIND_DISCOVER = 0, SEC_KIND_REQ = 1, SEC_KIND_CHECK = 2 };
constexpr size_t SEC_KIND_COUNT = 3;

struct SecChallenges {
  uint8_t value[SEC_KIND_COUNT][SEC_CHALLENGE_LEN];
  bool outstanding[SEC_KIND_COUNT];
};

// Draws a fresh random challenge for a request of kind, replacing any still
// outstanding one of that kind, and copies it to out. 0, or SEC_RES_ARG.
int secChallengeNew(SecChallenges *c, SecRequestKind kind, uint8_t out[SEC_CHALLENGE_LEN]);

// Copies the outstanding challenge of kind to out, for a request sent again
// (a lost answer): an answer to either copy then binds. 0, or SEC_RES_ARG when
// none is outstanding.
int secChallengeCurrent(const SecChallenges *c, SecRequestKind kind,
                        uint8_t out[SEC_CHALLENGE_LEN]);

// For an opened answer (OFFER, ACK, OK): true when it carries the outstanding
// challenge of its request kind, which is then consumed; false otherwise
// (none outstanding, another value, not an answer), changing nothing.
bool secChallengeTake(SecChallenges *c, const SecMessage *answer);

// Forgets every outstanding challenge (start over, key change).
void secChallengeClear(SecChallenges *c);
