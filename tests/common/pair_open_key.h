// pair_open_key.h - pairOpenKey with the mode and key apart, as the pairing
// tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config_platform.h"
#include "pairing.h"

// -100 when a failed open left anything but zeros behind.
inline int openKey(const uint8_t key[32], const uint8_t *buf, size_t len, int32_t *mode,
                   uint8_t syncKey[PAIR_SYNC_KEY_LEN]) {
  cms_sync_secure v;
  const int rc = pairOpenKey(key, buf, len, &v);
  *mode = v.mode;
  std::memcpy(syncKey, v.key, PAIR_SYNC_KEY_LEN);
  if (rc != PAIR_RES_OK && (v.hasKey != 0 || v.mode != 0)) return -100;  // not zero-filled
  return rc;
}
