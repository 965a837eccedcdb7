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

// What the client keeps of the secured protocol between passes.
struct ClientSecure {
  SecSession session;
  SecChallenges challenges;  // one outstanding challenge per request kind
  bool peerSecured;          // the server followed speaks the secured protocol
  bool havePlainOffer;       // mixed: a plain server offered during this discovery
  uint8_t plainOffer[6];
  bool earlyDone;          // an early request (SEC_NOTIFY) has been made ...
  uint32_t earlyAt;        // ... in this clock second
  uint32_t notifiesTaken;  // SEC_NOTIFY frames that led to an early request
  uint32_t tagFailures;    // server frames that failed authentication, none opened since
  bool saidWrongKey;
  uint32_t unanswered;  // strict: secured discoveries without an offer in a row
  bool saidNoServer;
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
// discoveries, then the protocol of the server followed.
void client_send(ClientState &cs, const uint8_t *dst, unsigned type);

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
