// composer.h - builds and sends every sync message.
#pragma once

#include <cstdint>

#include "sync_frame.h"

// CRC of the configuration the client last received (0 until then); sent in
// every CONFIG_CHECK. Kept by the client's state machine.
extern uint32_t g_config_crc;

// The messages of one side of the protocol: each fills the type's part of a
// frame whose header sendPackage has set (length, data_crc, the payload text
// in msgbuf, zero-filled before) and writes the type's log lines. False for a
// type that side does not send.
using SyncComposer = bool (*)(SyncFrame *f, const uint8_t *dstMac, unsigned type);
// The server's: CONFIG_OFFER, CONFIG_ACK, CONFIG_OK (composer_answer.cpp).
bool composeAnswer(SyncFrame *f, const uint8_t *dstMac, unsigned type);
// The client's: CONFIG_DISCOVER, CONFIG_REQ, CONFIG_CHECK (composer_request.cpp).
bool composeRequest(SyncFrame *f, const uint8_t *dstMac, unsigned type);

// What the composer sends and where it takes its payloads from: the side the
// program speaks; the Wi-Fi store's snapshot (getAllWifiConfig) for
// CONFIG_ACK and its CRC (getWifiConfigCrc) for CONFIG_OK, the device identity
// (load_device_basic_info) for CONFIG_CHECK. The programs wire them
// (server_init, client_reset), so that this layer knows nothing of the store,
// and each program links only the side and the sources it uses. The text
// sources write NUL-ended text into a zero-filled buffer of SYNC_PAYLOAD_MAX
// bytes; a source not wired leaves it empty (and the CRC that of an empty
// buffer), as a failed read does. Without a side nothing is sent.
struct SyncPayloads {
  SyncComposer compose;
  int (*snapshot)(char *buf);
  uint32_t (*snapshotCrc)();  // getWifiConfigCrc: the CRC a CONFIG_OK carries
  void (*identity)(char *buf);
};
void setSyncPayloads(const SyncPayloads &sources);
const SyncPayloads &syncPayloads();

// Builds one frame of the type and sends it on the link: 0 sent, -1 not (a
// type the wired side does not send is reported on standard output).
int sendPackage(const uint8_t *ownMac, const uint8_t *dstMac, unsigned type);

// The lines a client's CONFIG_DISCOVER, CONFIG_REQ or CONFIG_CHECK (any other
// type) to dst is announced with: the debug trace under "sendPackage" and, for
// a plain discover and any request, the syslog line. secured: the secured
// form of the message, named so in the lines.
void logClientMessage(unsigned type, const uint8_t *dst, bool secured);

// The length field of a frame with an empty payload: the header and the NUL.
constexpr uint32_t kEmptyFrameLen = SYNC_HDR_LEN + 1;
// The function name the composer's trace lines carry.
constexpr const char *kComposerFn = "sendPackage";
