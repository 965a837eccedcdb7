// composer_answer.cpp - the server's side of the composer: CONFIG_OFFER,
// CONFIG_ACK with the snapshot, CONFIG_OK with its CRC.
#include <syslog.h>

#include <cstring>

#include "composer.h"
#include "sync_log.h"

namespace {

// The CRC of the snapshot buffer as it would be now; without a source, that of
// an all-zero buffer, as when reading fails.
uint32_t snapshotCrc() {
  if (syncPayloads().snapshotCrc) return syncPayloads().snapshotCrc();
  return emptySnapshotCrc();
}

}  // namespace

bool composeAnswer(SyncFrame *f, const uint8_t *dstMac, unsigned type) {
  switch (type) {
    case CONFIG_OFFER:
      SYNC_LOG_AS(CMS_LOG_DEBUG, kComposerFn, "Send CONFIG_OFFER.");
      f->length = kEmptyFrameLen;
      return true;
    case CONFIG_ACK:
      SYNC_LOG_AS(CMS_LOG_DEBUG, kComposerFn, "Send CONFIG_ACK.");
      // The snapshot is rendered into the zero-filled payload area itself: its
      // 1500 bytes are the snapshot buffer the CRC covers (on failure all zero).
      if (syncPayloads().snapshot) syncPayloads().snapshot(f->msgbuf);
      f->length = uint32_t(std::strlen(f->msgbuf)) + kEmptyFrameLen;
      f->data_crc = calc_data_crc(reinterpret_cast<const uint8_t *>(f->msgbuf), SYNC_PAYLOAD_MAX);
      syncSyslog(LOG_INFO, "Clinet %s has been configured..", macText(dstMac).s);
      return true;
    case CONFIG_OK:
      SYNC_LOG_AS(CMS_LOG_DEBUG, kComposerFn, "Send CONFIG_OK.");
      f->length = kEmptyFrameLen;
      f->data_crc = snapshotCrc();  // only the CRC is sent
      return true;
    default:
      return false;
  }
}
