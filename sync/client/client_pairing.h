// client_pairing.h - wlsyn_client's side of push-button pairing: after a
// press, ask for a gateway that is pairing too, take the household's sync
// key and mode it sends sealed, store them, and say how it went.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pairing.h"

struct ClientState;

struct ClientPairing {
  PairRun run;
  bool rivalAsked;  // another extender's PAIR_HELLO came while waiting
};

// At the start of every pass: takes a press, repeats the message of the
// exchange when due, ends a window that ran out, publishes the status.
void client_pairing_tick(ClientState &cs);

// A received frame of a pairing type (raw bytes). Acted on in every mode,
// also when the client does not sync (strict without a key).
void client_pairing_frame(ClientState &cs, const uint8_t *buf, size_t len);

// The wait of a pass: at most a second while pairing, else waitSec.
uint32_t client_pairing_wait(const ClientState &cs, uint32_t waitSec);
