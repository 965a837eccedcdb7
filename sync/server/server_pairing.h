// server_pairing.h - wlsyn_server's side of push-button pairing: after a
// press, answer the one extender that asks, send it the household's sync key
// and mode sealed under the exchange's session key, and say how it went.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pairing.h"

struct ServerState;

// Extenders seen asking to pair (PAIR_HELLO), by MAC: more than one within
// PAIR_OVERLAP_SEC means a press cannot tell which one the user meant.
constexpr size_t kPairSeenSlots = 4;
struct PairSeen {
  bool used;
  uint8_t mac[6];
  uint32_t at;  // clock second of its latest HELLO
};

struct ServerPairing {
  PairRun run;
  PairSeen seen[kPairSeenSlots];
  bool haveKeyFrame;  // keyFrame holds the PAIR_KEY sent, for a repeated reveal
  uint8_t keyFrame[PAIR_KEY_LEN];
};

// At the start of every pass: takes a press, ends a window that ran out,
// publishes the status.
void server_pairing_tick(ServerState &s);

// A received frame of a pairing type (raw bytes). True when it was answered.
bool server_pairing_frame(ServerState &s, const uint8_t *buf, size_t len);

// The longest wait of a pass: a second while pairing, else no limit.
uint32_t server_pairing_wait(const ServerState &s);
