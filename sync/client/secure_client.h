// secure_client.h - wlsyn_client's secured protocol: which protocol each mode
// speaks, sealing the state's requests with fresh challenges, opening and
// binding the answers. It reports what it saw; the state machine in
// client.cpp makes every change of state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "secure_session.h"
#include "sync_frame.h"

struct ClientState;

// A secured REQ or CHECK whose answer may be lost (powerline links lose,
// duplicate and reorder frames) is sent again before its 5 s are up: the
// first copy SEC_RETRY_FIRST_MS after the request, each next gap twice the
// last, at most SEC_RETRY_MAX_GAP_MS, at most SEC_RETRY_MAX copies; then the
// 5 s pace takes over with a new request. Every copy carries the request's
// own challenge, so an answer to any of them binds, and only the first one
// taken counts. At most about one copy a second per extender once backed off,
// well below what a gateway answers; the plain protocol is never repeated.
constexpr int32_t SEC_RETRY_FIRST_MS = 300;
constexpr int32_t SEC_RETRY_MAX_GAP_MS = 1000;
constexpr uint32_t SEC_RETRY_MAX = 5;

struct SecRetry {
  bool armed;          // a secured REQ or CHECK is out and may be sent again
  unsigned type;       // its plain counterpart (CONFIG_REQ, CONFIG_CHECK)
  uint8_t to[6];       // the server it went to
  int64_t atMs;        // when the next copy is due (monoMs)
  int32_t gapMs;       // the gap before it
  uint32_t copies;     // copies sent of this request
  uint32_t sentTotal;  // copies sent since start (status, tests)
};

// What the client keeps of the secured protocol between passes.
struct ClientSecure {
  SecSession session;
  SecChallenges challenges;  // one outstanding challenge per request kind
  // The server's challenge from the last SEC_OK taken, carried back in the
  // next SEC_CHECK (zeros when none): the server records only fresh checks.
  uint8_t serverChallenge[SEC_CHALLENGE_LEN];
  bool peerSecured;     // the server followed speaks the secured protocol
  bool havePlainOffer;  // mixed: a plain server offered during this discovery
  uint8_t plainOffer[6];
  bool earlyDone;          // an early request (SEC_NOTIFY) has been made ...
  uint32_t earlyAt;        // ... in this clock second
  uint32_t notifiesTaken;  // SEC_NOTIFY frames that led to an early request
  uint32_t tagFailures;    // server frames that failed authentication, none opened since
  bool saidWrongKey;
  uint32_t unanswered;  // strict: secured discoveries without an offer in a row
  bool saidNoServer;
  SecRetry retry;  // the secured REQ or CHECK sent last, until answered
};

// What a received secured frame turned out to be.
enum SecClientSeen {
  SEC_SEEN_NOTHING,  // dropped, or nothing for the state machine
  SEC_SEEN_ANSWER,   // an answer opened and bound: its plain counterpart in *plain
  SEC_SEEN_NOTIFY,   // a notice of a secured server: sender and CRC in *plain
};

// Re-reads mode and key (every few seconds). True when either changed: the
// secured part has forgotten its server and challenges, and the client must
// start over (the server followed may not speak what the new setting asks).
bool client_secure_tick(ClientState &cs);

// Whether the client syncs at all now (not before the settings were read
// once, not in strict without a key).
bool client_may_sync(const ClientState &cs);

// Sends the state's request (plain type 1, 3 or 5) in the form the mode asks:
// off (or mixed without key) plain; strict secured; mixed with a key both
// discoveries, then the protocol of the server followed. A secured REQ or
// CHECK arms its copies (SecRetry); anything else disarms them.
void client_send(ClientState &cs, const uint8_t *dst, unsigned type);

// Milliseconds until the next copy of the request outstanding is due (0: now),
// or -1 when none is armed. awaiting: the request has not been answered yet;
// when it has, the copies are disarmed.
int64_t client_retry_wait_ms(ClientState &cs, bool awaiting);

// Sends the copy that is due, with the request's own challenge. A snapshot
// that spans frames would ask here for only the frames still missing.
void client_retry_send(ClientState &cs);

// Whether a plain frame is acted on: always in off; never in strict; in mixed
// not while a secured server is followed, and a plain offer during discovery
// only when no secured offer came (client_take_plain_offer).
bool client_plain_accepted(ClientState &cs, const SyncFrame &f);

// Mixed: the plain server that offered during the discovery round just ended,
// when no secured one did. True and its MAC in out, once.
bool client_take_plain_offer(ClientState &cs, uint8_t out[6]);

// One received frame of a secured type (the raw received bytes): opened and
// bound to its request's challenge. An answer comes back as its plain
// counterpart in *plain (a SEC_ACK's snapshot included: the caller wipes it).
SecClientSeen client_secure_frame(ClientState &cs, const uint8_t *buf, size_t len,
                                  SyncFrame *plain);

// A notice is to bring an early request: false when one did so in this clock
// second already (a notice binds no challenge and can be replayed). When
// true, the outstanding check's challenge is spent: the request supersedes it.
bool client_secure_take_notify(ClientState &cs);

// The server is forgotten (reset): no protocol, no outstanding challenge.
void client_secure_forget_server(ClientState &cs);
