// composer.cpp - sendPackage: the header every message shares, the wired
// side's part of it, and the send on the link.
#include "composer.h"

#include <cstdio>
#include <cstring>

#include "link.h"
#include "secret_wipe.h"
#include "sync_io.h"

uint32_t g_config_crc = 0;

namespace {
SyncPayloads g_payloads = {nullptr, nullptr, nullptr, nullptr};
}  // namespace

void setSyncPayloads(const SyncPayloads &sources) {
  g_payloads = sources;
}

const SyncPayloads &syncPayloads() {
  return g_payloads;
}

int sendPackage(const uint8_t *ownMac, const uint8_t *dstMac, unsigned type) {
  SyncFrame frame;
  std::memset(&frame, 0, sizeof frame);

  // The send address carries our own MAC and two zero bytes.
  std::memcpy(socket_address.sll_addr, ownMac, 6);
  socket_address.sll_addr[6] = 0;
  socket_address.sll_addr[7] = 0;

  std::memcpy(frame.dstMac, dstMac, 6);
  std::memcpy(frame.srcMac, ownMac, 6);
  frame.ethType = SYNC_ETHTYPE;
  frame.type = uint16_t(type);
  frame.lease_time = get_lease_time();

  if (g_payloads.compose == nullptr || !g_payloads.compose(&frame, dstMac, type)) {
    std::printf("[%s::%d] Send type %d error.\n", "sendPackage", __LINE__, int(type));
    return -1;
  }

  uint8_t wire[SYNC_HDR_LEN + SYNC_PAYLOAD_MAX + 1];
  const size_t n = encodeSyncFrame(frame, wire, sizeof wire);
  wipeSecret(frame.msgbuf, sizeof frame.msgbuf);  // a CONFIG_ACK carries the keys
  if (n == 0) return -1;
  const int ret = syncIo().send(wire, n) < 0 ? -1 : 0;
  wipeSecret(wire, n);
  return ret;
}
