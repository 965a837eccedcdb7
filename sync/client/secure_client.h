// secure_client.h - wlsyn_client's secured protocol: which protocol each mode
// speaks, sealing the state's requests with fresh challenges, opening and
// binding the answers, and the early request on a SEC_NOTIFY.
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

// Re-reads mode and key (at most once a second). A change of either starts
// over: challenges forgotten, the server dropped, discovery anew.
void client_secure_tick(ClientState &cs);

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

// One received frame of a secured type (the raw received bytes): opened,
// bound to its request's challenge, then acted on as its plain counterpart.
void client_secure_frame(ClientState &cs, const uint8_t *buf, size_t len);

// The server is forgotten (reset): no protocol, no outstanding challenge.
void client_secure_forget_server(ClientState &cs);
