// secure_session.cpp - the secured-sync settings a daemon follows while it runs.
#include "secure_session.h"

#include <sodium.h>

#include <cstring>

#include "secure_random.h"
#include "sync_frame.h"
#include "sync_io.h"
#include "sync_log.h"

namespace {

// Keeps a running daemon's mode and keys in step with the data model. secSessionRefresh paces the
// reads, holds the lock just for the read itself and passes the result to secSessionUpdate, which
// compares it with the SecSession, swaps differing keys and reports the change. secSessionDrop
// counts and logs frames that did not open.
int32_t knownMode(int32_t mode) {
  // Fail closed: a value this build does not know is taken as strict.
  if (mode == CMS_SYNC_MODE_OFF || mode == CMS_SYNC_MODE_MIXED) return mode;
  return CMS_SYNC_MODE_STRICT;
}

}  // namespace

unsigned secSessionUpdate(SecSession *s, cms_sync_secure *read, const char *who) {
  unsigned changed = 0;
  const int32_t mode = knownMode(read->mode);
  const bool wantKey = read->hasKey == 1;

  if (s->readOnce && mode != s->mode) changed |= SEC_CHANGED_MODE;
  if (wantKey) {
    // Derived at every read (two hashes every few seconds) and taken only
    // when they differ from the keys held.
    SecKeys fresh;
    if (secDeriveKeys(read->key, &fresh) == SEC_RES_OK) {
      const bool same =
          s->hasKey && sodium_memcmp(&fresh, &s->keys, sizeof fresh.c2s + sizeof fresh.s2c) == 0;
      if (!same) {
        secWipeKeys(&s->keys);
        s->keys = fresh;
        s->hasKey = true;
        if (s->readOnce) changed |= SEC_CHANGED_KEY;
      }
    }
    secWipeKeys(&fresh);
  } else if (s->hasKey) {
    secWipeKeys(&s->keys);
    s->hasKey = false;
    changed |= SEC_CHANGED_KEY;
  }
  explicit_bzero(read, sizeof *read);
  // Random bytes drawn under the old key are not carried over to the new one.
  if (changed & SEC_CHANGED_KEY) secRandomWipe();

  if (changed != 0 || !s->readOnce) s->saidNoKey = false;
  s->mode = mode;
  s->readOnce = true;

  if (mode != CMS_SYNC_MODE_OFF && !s->hasKey && !s->saidNoKey) {
    s->saidNoKey = true;
    if (mode == CMS_SYNC_MODE_STRICT) {
      log_log(CMS_LOG_ERROR, who, __LINE__,
              "sync.mode is strict but no sync.key is set: not syncing.");
    } else {
      log_log(CMS_LOG_ERROR, who, __LINE__,
              "sync.mode is mixed but no sync.key is set: plain protocol only.");
    }
  }
  return changed;
}

unsigned secSessionRefresh(SecSession *s, uint32_t now, const char *who, bool force) {
  if (!force && s->readOnce && now >= s->readAt && now - s->readAt < SEC_SETTINGS_PERIOD) return 0;
  cms_sync_secure read;
  std::memset(&read, 0, sizeof read);
  if (SYNC_LOCK() != CMS_RET_SUCCESS) {
    if (s->readOnce) s->readAt = now;  // a lock that failed is not tried again this second
    return 0;
  }
  const int ret = getWlL2SynSecConfig(&read);
  SYNC_UNLOCK();
  if (ret != CMS_RET_SUCCESS) {
    explicit_bzero(&read, sizeof read);
    return 0;
  }
  s->readAt = now;
  ++s->reads;
  return secSessionUpdate(s, &read, who);
}

void secSessionDrop(SecSession *s, int result, const uint8_t *frame, unsigned long len) {
  // Keeps the index in range: 0, -1 and 10 all count in slot 9.
  const int r = (result > 0 && result < SEC_RESULT_COUNT) ? result : SEC_RES_ARG;
  ++s->drops[r];
  if (cmsLog_getLevel() < CMS_LOG_DEBUG) return;
  unsigned type = 0;
  uint8_t src[6] = {0};
  // A shorter frame has no full header to read, so it is logged as type 0 with a zero address.
  if (len >= SYNC_HDR_LEN) {
    type = get_be16(frame + 14);
    std::memcpy(src, frame + 6, 6);
  }
  log_log(CMS_LOG_DEBUG, "main", __LINE__, "Drop secured frame type %u from %s: %s (%u so far).",
          type, macText(src).s, secResultName(r), s->drops[r]);
}

void secSessionWipe(SecSession *s) {
  secWipeKeys(&s->keys);
  secRandomWipe();
  explicit_bzero(s, sizeof *s);
}

uint32_t secAcceptedTypes(const SecSession *s, SecRole role) {
  const bool server = role == SEC_ROLE_SERVER;
  const uint32_t plain =
      server ? syncTypeBit(CONFIG_DISCOVER) | syncTypeBit(CONFIG_REQ) | syncTypeBit(CONFIG_CHECK)
             : syncTypeBit(CONFIG_OFFER) | syncTypeBit(CONFIG_ACK) | syncTypeBit(CONFIG_OK);
  const uint32_t secured =
      server ? syncTypeBit(SEC_DISCOVER) | syncTypeBit(SEC_REQ) | syncTypeBit(SEC_CHECK)
             : syncTypeBit(SEC_OFFER) | syncTypeBit(SEC_ACK) | syncTypeBit(SEC_OK) |
                   syncTypeBit(SEC_NOTIFY);
  if (!s->readOnce || s->mode == CMS_SYNC_MODE_MIXED) return plain | secured;
  // A server in off takes SEC_DISCOVER too (and ignores it): an extender
  // asking in a secured mode wakes it, so that a gateway just moved to one
  // reads its settings then and answers, not at the end of an idle minute.
  if (s->mode == CMS_SYNC_MODE_OFF) return server ? plain | syncTypeBit(SEC_DISCOVER) : plain;
  return secured;
}
