// secure_random.h - the random bytes of the secured protocol (nonces and
// challenges), drawn from libsodium's source in bulk: one system call fills a
// pool that serves dozens of frames. Each byte is handed out once and wiped
// from the pool as it leaves, so no value is ever given twice and the pool
// holds only bytes not yet used.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes one refill draws: about fifty sealed answers (nonce and challenge).
constexpr size_t SEC_RANDOM_POOL = 2048;

// Fills out with n fresh random bytes (n at most SEC_RANDOM_POOL). 0, or -1
// when libsodium cannot be used (out is then zero-filled).
int secRandomFill(uint8_t *out, size_t n);

// Wipes what is left in the pool; the next draw refills it (key change, end).
void secRandomWipe();
