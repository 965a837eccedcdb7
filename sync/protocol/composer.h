// composer.h - builds and sends every sync message.
#pragma once

#include <cstdint>

// CRC of the configuration the client last received (0 until then); sent in
// every CONFIG_CHECK. Kept by the client's state machine.
extern uint32_t g_config_crc;

// Builds one frame of the type and sends it through the seam: 0 sent, -1 not.
int sendPackage(const uint8_t *ownMac, const uint8_t *dstMac, unsigned type);
