// pair_program.h - wlsyn_pair: one press of "pair" as a program. Started by
// the button (or dmctl pair) as the gateway or as an extender, it keeps the
// 120 s window on a packet socket of its own on br0, whose kernel filter
// passes the pairing types only, publishes the status through the platform,
// and ends once the pairing is over. The extender stores the key and mode it
// was given (model and flash, one save); the daemons read them as any change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pairing.h"
#include "sync_frame.h"

enum PairRole : uint8_t { PAIR_ROLE_EXTENDER = 0, PAIR_ROLE_GATEWAY = 1 };

// Extenders seen asking to pair (PAIR_HELLO), by MAC: more than one within
// PAIR_OVERLAP_SEC means a press cannot tell which one the user meant.
constexpr size_t kPairSeenSlots = 4;
struct PairSeen {
  bool used;
  uint8_t mac[6];
  uint32_t at;  // clock second of its latest HELLO
};

// The gateway stays this long after it paired, to send the key frame again
// to a repeated reveal (the first one was lost).
constexpr uint32_t PAIR_LINGER_SEC = 5;

struct PairState {
  uint8_t role;  // PairRole
  uint8_t ownMac[6];
  PairRun run;
  bool rivalAsked;                // extender: another extender's PAIR_HELLO came while waiting
  PairSeen seen[kPairSeenSlots];  // gateway
  bool haveKeyFrame;              // gateway: keyFrame holds the PAIR_KEY sent
  uint8_t keyFrame[PAIR_KEY_LEN];
  uint32_t pairedAt;  // clock second of the pairing
  uint8_t recvData[SYNC_RECV_MAX];
};

// The press the program was started for, at the link's clock: a fresh key
// pair, the window begins, the status is published. A press request left
// from before is dropped. False when no key pair can be made (aborted).
bool pair_begin(PairState &ps, uint8_t role, const uint8_t ownMac[6]);

// One pass: a press made meanwhile starts the window over, the role's timers
// run, a frame is waited for (at most a second) and handled, the status is
// published. False once the pairing is over: the program ends.
bool pair_pass(PairState &ps);

// The roles, from the pass (pressed: a press was taken at its start).
void pair_gateway_tick(PairState &ps, bool pressed);
void pair_gateway_frame(PairState &ps, const uint8_t *buf, size_t len);
void pair_extender_tick(PairState &ps, bool pressed);
void pair_extender_frame(PairState &ps, const uint8_t *buf, size_t len);

// Sends a pairing frame from this device through the link seam: 0 or -1.
int pair_send(const PairState &ps, const uint8_t *frame, size_t len);

// The name the role logs under.
const char *pair_who(const PairState &ps);

// Wipes the secrets the state holds.
void pair_wipe(PairState &ps);
