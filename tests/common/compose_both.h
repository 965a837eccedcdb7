// compose_both.h - both sides of the composer at once, for the tests and
// probes that send every message type (a program wires only its own side).
#pragma once

#include "composer.h"

inline bool composeBothSides(SyncFrame *f, const uint8_t *dstMac, unsigned type) {
  return composeAnswer(f, dstMac, type) || composeRequest(f, dstMac, type);
}
