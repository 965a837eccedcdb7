// secure_client.cpp - the client's side of the secured protocol.
#include "secure_client.h"

#include <sodium.h>
#include <syslog.h>

#include <cstring>

#include "client.h"
#include "composer.h"
#include "link.h"
#include "sync_io.h"
#include "sync_log.h"
#include "wifi_config_record.h"

namespace {

const char kWho[] = "wlsyn_client";
// Server frames (answers to us, broadcast notices) failing authentication,
// with none opening, before the wrong key is named; a host without the key
// can fake this, so it is a log line and nothing more.
const uint32_t kWrongKeyAfter = 2;
// Secured discoveries in a row that no server answers before saying so.
const uint32_t kNoServerAfter = 3;

bool mixedWithKey(const ClientState &cs) {
  return cs.sec.session.mode == CMS_SYNC_MODE_MIXED && secSessionSecured(&cs.sec.session);
}

// Seals and sends a request; again: a copy of the one outstanding of its
// kind, with its challenge (none outstanding: nothing sent). True when sent.
bool sendSecured(ClientState &cs, const uint8_t *dst, uint16_t type, SecRequestKind kind,
                 bool again = false) {
  static SecMessage m;  // a SEC_CHECK carries the identity: wiped after use
  secWipeMessage(&m);
  m.type = type;
  const int got = again ? secChallengeCurrent(&cs.sec.challenges, kind, m.challenge)
                        : secChallengeNew(&cs.sec.challenges, kind, m.challenge);
  if (got != SEC_RES_OK) return false;
  if (!again && type == SEC_DISCOVER && cs.sec.session.mode == CMS_SYNC_MODE_STRICT &&
      ++cs.sec.unanswered >= kNoServerAfter && !cs.sec.saidNoServer) {
    cs.sec.saidNoServer = true;
    SYNC_LOG_AS(CMS_LOG_ERROR, "main",
                "No secured configuration server answers (does it hold this device's "
                "sync.key?): not syncing.");
  }
  if (type == SEC_CHECK) {
    std::memcpy(m.serverChallenge, cs.sec.serverChallenge, SEC_CHALLENGE_LEN);
    static char identity[WIFI_SNAPSHOT_MAX];
    std::memset(identity, 0, sizeof identity);
    load_device_basic_info(identity);
    m.textLen = strnlen(identity, sizeof identity);
    if (m.textLen > SEC_IDENTITY_MAX) {
      SYNC_LOG_AS(CMS_LOG_ERROR, "main", "Identity of %u bytes does not fit a secured frame.",
                  unsigned(m.textLen));
      m.textLen = 0;  // checked in without identity: the server still answers the CRC
    } else {
      std::memcpy(m.text, identity, m.textLen);
    }
    explicit_bzero(identity, sizeof identity);
  }
  uint8_t wire[SEC_FRAME_MAX];
  size_t n = 0;
  const int rc = secSeal(&cs.sec.session.keys, cs.ownMac, dst, &m, wire, sizeof wire, &n);
  secWipeMessage(&m);
  if (rc != SEC_RES_OK) {
    SYNC_LOG_AS(CMS_LOG_ERROR, "main", "Cannot seal secured message type %u: %s.", unsigned(type),
                secResultName(rc));
    return false;
  }
  std::memcpy(socket_address.sll_addr, cs.ownMac, 6);
  socket_address.sll_addr[6] = 0;
  socket_address.sll_addr[7] = 0;
  syncIo().send(wire, n);
  logClientMessage(type == SEC_DISCOVER ? CONFIG_DISCOVER
                   : type == SEC_REQ    ? CONFIG_REQ
                                        : CONFIG_CHECK,
                   dst, true);
  return true;
}

// A secured REQ or CHECK just went out: its copies are due from now.
void armRetry(ClientState &cs, const uint8_t *dst, unsigned type) {
  SecRetry &r = cs.sec.retry;
  r.armed = true;
  r.type = type;
  std::memcpy(r.to, dst, 6);
  r.gapMs = SEC_RETRY_FIRST_MS;
  r.atMs = syncIo().monoMs() + r.gapMs;
  r.copies = 0;
}

// A frame that did not open: counted, and when answers addressed to us keep
// failing authentication, the likely cause said once.
void dropped(ClientState &cs, int rc, const uint8_t *buf, size_t len) {
  secSessionDrop(&cs.sec.session, rc, buf, len);
  if (rc != SEC_RES_TAG || len < SYNC_HDR_LEN) return;
  const uint16_t type = get_be16(buf + 14);
  static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const bool answer =
      (type == SEC_OFFER || type == SEC_ACK || type == SEC_OK) && sameMac(buf, cs.ownMac);
  const bool notice = type == SEC_NOTIFY && sameMac(buf, bcast);
  if (!answer && !notice) return;
  if (++cs.sec.tagFailures >= kWrongKeyAfter && !cs.sec.saidWrongKey) {
    cs.sec.saidWrongKey = true;
    SYNC_LOG_AS(CMS_LOG_ERROR, "main",
                "Secured answers do not open with this device's sync.key (wrong key?): "
                "not syncing with them.");
  }
}

}  // namespace

void client_secure_forget_server(ClientState &cs) {
  cs.sec.retry.armed = false;
  cs.sec.peerSecured = false;
  cs.sec.havePlainOffer = false;
  secChallengeClear(&cs.sec.challenges);
  explicit_bzero(cs.sec.serverChallenge, sizeof cs.sec.serverChallenge);
}

bool client_secure_tick(ClientState &cs) {
  const unsigned changed = secSessionRefresh(&cs.sec.session, syncIo().now(), kWho);
  syncIo().acceptTypes(secAcceptedTypes(&cs.sec.session, SEC_ROLE_CLIENT));
  if (changed == 0) return false;
  cs.sec.tagFailures = 0;
  cs.sec.saidWrongKey = false;
  cs.sec.unanswered = 0;
  cs.sec.saidNoServer = false;
  client_secure_forget_server(cs);
  return true;
}

bool client_may_sync(const ClientState &cs) {
  const SecSession &ss = cs.sec.session;
  if (!ss.readOnce) return false;  // settings not read yet: neither protocol
  return ss.mode != CMS_SYNC_MODE_STRICT || secSessionSecured(&ss);
}

void client_send(ClientState &cs, const uint8_t *dst, unsigned type) {
  const SecSession &ss = cs.sec.session;
  const bool strict = ss.mode == CMS_SYNC_MODE_STRICT;
  const bool mixed = mixedWithKey(cs);
  cs.sec.retry.armed = false;
  if (!strict && !mixed) {
    sendPackage(cs.ownMac, dst, type);
    return;
  }
  if (type == CONFIG_DISCOVER) {
    cs.sec.havePlainOffer = false;
    sendSecured(cs, dst, SEC_DISCOVER, SEC_KIND_DISCOVER);
    if (mixed) sendPackage(cs.ownMac, dst, CONFIG_DISCOVER);
    return;
  }
  if (mixed && !cs.sec.peerSecured) {
    sendPackage(cs.ownMac, dst, type);
    return;
  }
  bool sent = false;
  if (type == CONFIG_REQ) sent = sendSecured(cs, dst, SEC_REQ, SEC_KIND_REQ);
  if (type == CONFIG_CHECK) sent = sendSecured(cs, dst, SEC_CHECK, SEC_KIND_CHECK);
  if (sent) armRetry(cs, dst, type);
}

int64_t client_retry_wait_ms(ClientState &cs, bool awaiting) {
  SecRetry &r = cs.sec.retry;
  if (r.armed && (!awaiting || r.copies >= SEC_RETRY_MAX || !secSessionSecured(&cs.sec.session)))
    r.armed = false;
  if (!r.armed) return -1;
  const int64_t left = r.atMs - syncIo().monoMs();
  return left > 0 ? left : 0;
}

void client_retry_send(ClientState &cs) {
  SecRetry &r = cs.sec.retry;
  if (!r.armed) return;
  const bool req = r.type == CONFIG_REQ;
  if (!sendSecured(cs, r.to, req ? SEC_REQ : SEC_CHECK, req ? SEC_KIND_REQ : SEC_KIND_CHECK,
                   true)) {
    r.armed = false;  // its challenge is spent: nothing left to repeat
    return;
  }
  ++r.copies;
  ++r.sentTotal;
  r.gapMs = r.gapMs * 2 < SEC_RETRY_MAX_GAP_MS ? r.gapMs * 2 : SEC_RETRY_MAX_GAP_MS;
  r.atMs = syncIo().monoMs() + r.gapMs;
}

bool client_plain_accepted(ClientState &cs, const SyncFrame &f) {
  const SecSession &ss = cs.sec.session;
  if (ss.mode == CMS_SYNC_MODE_OFF) return true;
  if (ss.mode == CMS_SYNC_MODE_STRICT) return false;
  if (!mixedWithKey(cs)) return true;  // mixed without key: the plain protocol only
  if (cs.sec.peerSecured && !isNoneMac(cs.serMacaddr)) return false;
  if (f.type == CONFIG_OFFER && cs.cli_state == CLI_DISCOVERING) {
    // Kept until the round ends: a secured offer arriving meanwhile wins.
    if (!cs.sec.havePlainOffer) {
      cs.sec.havePlainOffer = true;
      std::memcpy(cs.sec.plainOffer, f.srcMac, 6);
    }
    return false;
  }
  return true;
}

bool client_take_plain_offer(ClientState &cs, uint8_t out[6]) {
  if (!cs.sec.havePlainOffer) return false;
  cs.sec.havePlainOffer = false;
  std::memcpy(out, cs.sec.plainOffer, 6);
  return true;
}

SecClientSeen client_secure_frame(ClientState &cs, const uint8_t *buf, size_t len,
                                  SyncFrame *plain) {
  SecSession &ss = cs.sec.session;
  if (!secSessionSecured(&ss)) return SEC_SEEN_NOTHING;  // off, or no key: secured frames ignored
  static SecMessage m;  // a SEC_ACK holds the snapshot: wiped after use
  uint8_t src[6];
  const int rc = secOpen(&ss.keys, SEC_ROLE_CLIENT, buf, len, &m, src);
  if (rc != SEC_RES_OK) {
    dropped(cs, rc, buf, len);
    return SEC_SEEN_NOTHING;
  }
  cs.sec.tagFailures = 0;
  SecClientSeen seen = SEC_SEEN_ANSWER;
  if (m.type == SEC_NOTIFY) {
    // A notice from a server followed in plain is not one to act on.
    seen = cs.sec.peerSecured ? SEC_SEEN_NOTIFY : SEC_SEEN_NOTHING;
  } else if (!secChallengeTake(&cs.sec.challenges, &m)) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main",
                "Ignore secured answer type %u: binds no outstanding request.", unsigned(m.type));
    seen = SEC_SEEN_NOTHING;
  }
  if (seen == SEC_SEEN_NOTHING) {
    secWipeMessage(&m);
    return seen;
  }
  std::memset(plain, 0, sizeof *plain);
  std::memcpy(plain->dstMac, buf, 6);
  std::memcpy(plain->srcMac, src, 6);
  plain->ethType = SYNC_ETHTYPE;
  plain->lease_time = SYNC_LEASE_TIME;
  plain->data_crc = m.crc;
  if (m.type == SEC_OFFER) {
    // Only a server at which discovery ended is followed: a bound offer to
    // an old round has its challenge spent already.
    plain->type = CONFIG_OFFER;
    cs.sec.havePlainOffer = false;
    cs.sec.peerSecured = true;
    cs.sec.unanswered = 0;
  } else if (m.type == SEC_ACK) {
    plain->type = CONFIG_ACK;
    std::memcpy(plain->msgbuf, m.text, m.textLen);
  } else if (m.type == SEC_OK) {
    plain->type = CONFIG_OK;
    std::memcpy(cs.sec.serverChallenge, m.serverChallenge, SEC_CHALLENGE_LEN);
  }  // a notice has no plain counterpart: sender and CRC only
  secWipeMessage(&m);
  return seen;
}

bool client_secure_take_notify(ClientState &cs) {
  const uint32_t now = syncIo().now();
  if (cs.sec.earlyDone && cs.sec.earlyAt == now) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Ignore SEC_NOTIFY: an early request was made this second.");
    return false;
  }
  cs.sec.earlyDone = true;
  cs.sec.earlyAt = now;
  ++cs.sec.notifiesTaken;
  cs.sec.challenges.outstanding[SEC_KIND_CHECK] = false;
  return true;
}
