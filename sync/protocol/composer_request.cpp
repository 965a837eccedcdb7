// composer_request.cpp - the client's side of the composer: CONFIG_DISCOVER,
// CONFIG_REQ, CONFIG_CHECK with the device identity, and their log lines.
#include <syslog.h>

#include <cstring>

#include "composer.h"
#include "sync_log.h"

bool composeRequest(SyncFrame *f, const uint8_t *dstMac, unsigned type) {
  switch (type) {
    case CONFIG_DISCOVER:
    case CONFIG_REQ:
      f->length = kEmptyFrameLen;
      break;
    case CONFIG_CHECK:
      // The identity is written into the zero-filled payload area itself.
      if (syncPayloads().identity) syncPayloads().identity(f->msgbuf);
      f->length = uint32_t(std::strlen(f->msgbuf)) + kEmptyFrameLen;
      f->data_crc = g_config_crc;
      break;
    default:
      return false;
  }
  logClientMessage(type, dstMac, false);
  return true;
}

void logClientMessage(unsigned type, const uint8_t *dst, bool secured) {
  const char *tag = secured ? " (secured)" : "";
  const MacText to = macText(dst);
  if (type == CONFIG_DISCOVER) {
    if (!secured) syncSyslog(LOG_INFO, "Discover configuration server.");
    SYNC_LOG_AS(CMS_LOG_DEBUG, kComposerFn, "Discover%s configuration server.",
                secured ? " secured" : "");
  } else if (type == CONFIG_REQ) {
    syncSyslog(LOG_INFO, "Request to %s for config data%s.", to.s, tag);
    SYNC_LOG_AS(CMS_LOG_DEBUG, kComposerFn, "Request to %s for config data%s.", to.s, tag);
  } else {
    SYNC_LOG_AS(CMS_LOG_DEBUG, kComposerFn, "Detect configuration server %s data%s.", to.s, tag);
  }
}
