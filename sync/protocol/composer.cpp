// composer.cpp - builds each sync message type and sends it on the link.
#include "composer.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "link.h"
#include "secret_wipe.h"
#include "sync_frame.h"
#include "sync_io.h"
#include "sync_log.h"

uint32_t g_config_crc = 0;

namespace {
SyncPayloads g_payloads = {nullptr, nullptr, nullptr};

void readSnapshot(char *buf) {
  if (g_payloads.snapshot) g_payloads.snapshot(buf);  // on failure the buffer stays all zero
}

// The CRC of the snapshot buffer as it would be now; without a source, that of
// an all-zero buffer, as when reading fails.
uint32_t snapshotCrc() {
  if (g_payloads.snapshotCrc) return g_payloads.snapshotCrc();
  const uint8_t empty[SYNC_PAYLOAD_MAX] = {0};
  return calc_data_crc(empty, sizeof empty);
}

// The name the protocol trace carries (a literal, shared with the other uses).
constexpr const char *kFn = "sendPackage";
const uint32_t kEmptyFrameLen = SYNC_HDR_LEN + 1;  // header and the payload's NUL

// Copies a NUL-ended text of at most limit-1 characters into msgbuf and
// returns its length.
size_t putPayload(SyncFrame *f, const char *text, size_t limit) {
  const size_t len = strnlen(text, limit - 1);
  std::memcpy(f->msgbuf, text, len);
  f->msgbuf[len] = '\0';
  return len;
}

// Fills the type-specific part of the frame. False for a type not sent.
bool composeByType(SyncFrame *f, const uint8_t *dstMac, unsigned type) {
  const uint8_t *d = dstMac;
  switch (type) {
    case CONFIG_DISCOVER:
      f->length = kEmptyFrameLen;
      logClientMessage(type, d, false);
      return true;
    case CONFIG_OFFER:
      SYNC_LOG_AS(CMS_LOG_DEBUG, kFn, "Send CONFIG_OFFER.");
      f->length = kEmptyFrameLen;
      return true;
    case CONFIG_REQ:
      f->length = kEmptyFrameLen;
      logClientMessage(type, d, false);
      return true;
    case CONFIG_ACK: {
      SYNC_LOG_AS(CMS_LOG_DEBUG, kFn, "Send CONFIG_ACK.");
      char snapshot[SYNC_PAYLOAD_MAX] = {0};
      readSnapshot(snapshot);
      const size_t len = putPayload(f, snapshot, sizeof snapshot);
      f->length = uint32_t(len) + kEmptyFrameLen;
      f->data_crc = calc_data_crc(reinterpret_cast<const uint8_t *>(snapshot), sizeof snapshot);
      wipeSecret(snapshot, sizeof snapshot);  // the frame carries it from here
      syncSyslog(LOG_INFO, "Clinet %s has been configured..", macText(d).s);
      return true;
    }
    case CONFIG_CHECK: {
      char identity[SYNC_PAYLOAD_MAX] = {0};
      if (g_payloads.identity) g_payloads.identity(identity);
      const size_t len = putPayload(f, identity, sizeof identity);
      f->length = uint32_t(len) + kEmptyFrameLen;
      f->data_crc = g_config_crc;
      logClientMessage(type, d, false);
      return true;
    }
    case CONFIG_OK: {
      SYNC_LOG_AS(CMS_LOG_DEBUG, kFn, "Send CONFIG_OK.");
      f->length = kEmptyFrameLen;
      f->data_crc = snapshotCrc();  // only the CRC is sent
      return true;
    }
    default:
      return false;
  }
}
}  // namespace

void logClientMessage(unsigned type, const uint8_t *dst, bool secured) {
  const char *tag = secured ? " (secured)" : "";
  const MacText to = macText(dst);
  if (type == CONFIG_DISCOVER) {
    if (!secured) syncSyslog(LOG_INFO, "Discover configuration server.");
    SYNC_LOG_AS(CMS_LOG_DEBUG, kFn, "Discover%s configuration server.", secured ? " secured" : "");
  } else if (type == CONFIG_REQ) {
    syncSyslog(LOG_INFO, "Request to %s for config data%s.", to.s, tag);
    SYNC_LOG_AS(CMS_LOG_DEBUG, kFn, "Request to %s for config data%s.", to.s, tag);
  } else {
    SYNC_LOG_AS(CMS_LOG_DEBUG, kFn, "Detect configuration server %s data%s.", to.s, tag);
  }
}

void setSyncPayloads(const SyncPayloads &sources) {
  g_payloads = sources;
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

  if (!composeByType(&frame, dstMac, type)) {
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
