// composer.h - builds and sends every sync message.
#pragma once

#include <cstdint>

// CRC of the configuration the client last received (0 until then); sent in
// every CONFIG_CHECK. Kept by the client's state machine.
extern uint32_t g_config_crc;

// Where the composer takes its payloads from: the Wi-Fi store's snapshot
// (getAllWifiConfig) for CONFIG_ACK and its CRC (getWifiConfigCrc) for
// CONFIG_OK, the device identity (load_device_basic_info) for CONFIG_CHECK.
// The programs wire them (server_init, client_reset), so that this layer
// knows nothing of the store. The text sources write NUL-ended text into a
// zero-filled buffer of SYNC_PAYLOAD_MAX bytes; a source not wired leaves it
// empty (and the CRC that of an empty buffer), as a failed read does.
struct SyncPayloads {
  int (*snapshot)(char *buf);
  uint32_t (*snapshotCrc)();  // getWifiConfigCrc: the CRC a CONFIG_OK carries
  void (*identity)(char *buf);
};
void setSyncPayloads(const SyncPayloads &sources);

// Builds one frame of the type and sends it on the link: 0 sent, -1 not.
int sendPackage(const uint8_t *ownMac, const uint8_t *dstMac, unsigned type);

// The lines a client's CONFIG_DISCOVER, CONFIG_REQ or CONFIG_CHECK (any other
// type) to dst is announced with: the debug trace under "sendPackage" and, for
// a plain discover and any request, the syslog line. secured: the secured
// form of the message, named so in the lines.
void logClientMessage(unsigned type, const uint8_t *dst, bool secured);
