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

void sendSecured(ClientState &cs, const uint8_t *dst, uint16_t type, SecRequestKind kind) {
  static SecMessage m;  // a SEC_CHECK carries the identity: wiped after use
  secWipeMessage(&m);
  m.type = type;
  if (secChallengeNew(&cs.sec.challenges, kind, m.challenge) != SEC_RES_OK) return;
  if (type == SEC_DISCOVER && cs.sec.session.mode == CMS_SYNC_MODE_STRICT &&
      ++cs.sec.unanswered >= kNoServerAfter && !cs.sec.saidNoServer) {
    cs.sec.saidNoServer = true;
    SYNC_LOG_AS(CMS_LOG_ERROR, "main",
                "No secured configuration server answers (does it hold this device's "
                "sync.key?): not syncing.");
  }
  if (type == SEC_CHECK) {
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
    return;
  }
  std::memcpy(socket_address.sll_addr, cs.ownMac, 6);
  socket_address.sll_addr[6] = 0;
  socket_address.sll_addr[7] = 0;
  syncIo().send(wire, n);
  logClientMessage(type == SEC_DISCOVER ? CONFIG_DISCOVER
                   : type == SEC_REQ    ? CONFIG_REQ
                                        : CONFIG_CHECK,
                   dst, true);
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

// SEC_NOTIFY from the server followed: fetch now when its CRC is not ours, at
// most once a clock second (a NOTIFY binds no challenge and can be replayed).
void takeNotify(ClientState &cs, const SecMessage &m, const uint8_t *src) {
  if (!cs.sec.peerSecured || isNoneMac(cs.serMacaddr) || !sameMac(src, cs.serMacaddr)) return;
  if (cs.cli_state != CLI_CHECKING || m.crc == g_config_crc) return;
  const uint32_t now = syncIo().now();
  if (cs.sec.earlyDone && cs.sec.earlyAt == now) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Ignore SEC_NOTIFY: an early request was made this second.");
    return;
  }
  cs.sec.earlyDone = true;
  cs.sec.earlyAt = now;
  ++cs.sec.notifiesTaken;
  // The check outstanding is superseded by the request: its answer is not taken.
  cs.sec.challenges.outstanding[SEC_KIND_CHECK] = false;
  cs.awaitingAnswer = false;
  cs.cli_state = CLI_REQUESTING;
  cs.repeatState = -1;  // sent at the start of the next pass
  SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive SEC_NOTIFY: the server's configuration changed.");
}

}  // namespace

void client_secure_forget_server(ClientState &cs) {
  cs.sec.peerSecured = false;
  cs.sec.havePlainOffer = false;
  secChallengeClear(&cs.sec.challenges);
}

void client_secure_tick(ClientState &cs) {
  const unsigned changed = secSessionRefresh(&cs.sec.session, syncIo().now(), kWho);
  syncIo().acceptTypes(secAcceptedTypes(&cs.sec.session, SEC_ROLE_CLIENT));
  if (changed == 0) return;
  cs.sec.tagFailures = 0;
  cs.sec.saidWrongKey = false;
  cs.sec.unanswered = 0;
  cs.sec.saidNoServer = false;
  client_secure_forget_server(cs);
  // Start over: the server followed may not speak what the new setting asks.
  std::memset(cs.serMacaddr, 0, sizeof cs.serMacaddr);
  cs.awaitingAnswer = false;
  cs.cli_state = CLI_RESET;
  SYNC_LOG_AS(CMS_LOG_NOTICE, "main", "sync.mode or sync.key changed: discovering anew.");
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
  if (type == CONFIG_REQ) sendSecured(cs, dst, SEC_REQ, SEC_KIND_REQ);
  if (type == CONFIG_CHECK) sendSecured(cs, dst, SEC_CHECK, SEC_KIND_CHECK);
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

void client_secure_frame(ClientState &cs, const uint8_t *buf, size_t len) {
  SecSession &ss = cs.sec.session;
  if (!secSessionSecured(&ss)) return;  // off, or no key: secured frames ignored
  static SecMessage m;                  // a SEC_ACK holds the snapshot: wiped after use
  uint8_t src[6];
  const int rc = secOpen(&ss.keys, SEC_ROLE_CLIENT, buf, len, &m, src);
  if (rc != SEC_RES_OK) {
    dropped(cs, rc, buf, len);
    return;
  }
  cs.sec.tagFailures = 0;
  if (m.type == SEC_NOTIFY) {
    takeNotify(cs, m, src);
    secWipeMessage(&m);
    return;
  }
  if (!secChallengeTake(&cs.sec.challenges, &m)) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main",
                "Ignore secured answer type %u: binds no outstanding request.", unsigned(m.type));
    secWipeMessage(&m);
    return;
  }
  static SyncFrame f;  // the plain counterpart (holds the snapshot for a SEC_ACK)
  std::memset(&f, 0, sizeof f);
  std::memcpy(f.dstMac, buf, 6);
  std::memcpy(f.srcMac, src, 6);
  f.ethType = SYNC_ETHTYPE;
  f.lease_time = SYNC_LEASE_TIME;
  f.data_crc = m.crc;
  if (m.type == SEC_OFFER) {
    // Only a server at which discovery ended is followed: a bound offer to
    // an old round has its challenge spent already.
    f.type = CONFIG_OFFER;
    cs.sec.havePlainOffer = false;
    cs.sec.peerSecured = true;
    cs.sec.unanswered = 0;
  } else if (m.type == SEC_ACK) {
    f.type = CONFIG_ACK;
    std::memcpy(f.msgbuf, m.text, m.textLen);
  } else {
    f.type = CONFIG_OK;
  }
  secWipeMessage(&m);
  // An answer from another server than the one followed is not taken there.
  client_handle_frame(cs, f);
  explicit_bzero(&f, sizeof f);
}
