// secure_answer.cpp - the server's side of the secured protocol.
#include "secure_answer.h"

#include <sodium.h>

#include <cstring>

#include "link.h"
#include "secret_wipe.h"
#include "secure_random.h"
#include "server_loop.h"
#include "sync_io.h"
#include "sync_log.h"
#include "wifi_config_record.h"

namespace {

const char kWho[] = "wlsyn_server";
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Seals msg and sends it to dst. 0 sent, -1 not.
int sendSealed(ServerState &s, const uint8_t *dst, const SecMessage *msg) {
  uint8_t wire[SEC_FRAME_MAX];
  size_t n = 0;
  const int rc = secSeal(&s.sec.session.keys, s.ownMac, dst, msg, wire, sizeof wire, &n);
  if (rc != SEC_RES_OK) {
    SYNC_LOG_AS(CMS_LOG_ERROR, "main", "Cannot seal secured message type %u: %s.",
                unsigned(msg->type), secResultName(rc));
    return -1;
  }
  // The send address carries our own MAC and two zero bytes, as for plain frames.
  std::memcpy(socket_address.sll_addr, s.ownMac, 6);
  socket_address.sll_addr[6] = 0;
  socket_address.sll_addr[7] = 0;
  return syncIo().send(wire, n) < 0 ? -1 : 0;
}

void answerDiscover(ServerState &s, const SecMessage &req, const uint8_t *src) {
  SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive SEC_DISCOVER.");
  SecMessage m;
  secWipeMessage(&m);
  m.type = SEC_OFFER;
  std::memcpy(m.challenge, req.challenge, SEC_CHALLENGE_LEN);
  sendSealed(s, src, &m);
}

void answerReq(ServerState &s, const SecMessage &req, const uint8_t *src) {
  SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive SEC_REQ.");
  static SecMessage m;  // holds the snapshot: wiped after use
  static char snapshot[WIFI_SNAPSHOT_MAX];
  uint32_t crc = 0;
  // On a failed read the answer carries the empty snapshot, as CONFIG_ACK does.
  if (readWifiSnapshot(snapshot, &crc) != CMS_RET_SUCCESS) {
    crc = calc_data_crc(reinterpret_cast<const uint8_t *>(snapshot), WIFI_SNAPSHOT_MAX);
  }
  secWipeMessage(&m);
  m.type = SEC_ACK;
  std::memcpy(m.challenge, req.challenge, SEC_CHALLENGE_LEN);
  m.crc = crc;
  m.textLen = strnlen(snapshot, WIFI_SNAPSHOT_MAX);
  if (m.textLen > SEC_SNAPSHOT_MAX) {
    SYNC_LOG_AS(CMS_LOG_ERROR, "main",
                "Snapshot of %u bytes does not fit a secured frame (at most %u): not sent.",
                unsigned(m.textLen), unsigned(SEC_SNAPSHOT_MAX));
  } else {
    std::memcpy(m.text, snapshot, m.textLen);
    if (sendSealed(s, src, &m) == 0) {
      house_secured_ack(s.house, server_entry_of(s, src), src, crc);
      SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Client %s has been configured (secured).",
                  macText(src).s);
    }
  }
  wipeSecret(snapshot, sizeof snapshot);
  secWipeMessage(&m);
}

// The entry of mac, or a slot for it: a free one, else the stalest. The walk
// starts at a slot given by the MAC and ends at the first free one: entries
// are freed only all together (a key or mode change), so a MAC is never
// behind a free slot, and a table that is not full is walked a few steps
// per check, not a thousand.
SecCheckPeer &checkPeer(ServerState &s, const uint8_t *mac) {
  unsigned h = 2166136261u;  // FNV-1a over the six bytes
  for (int i = 0; i < 6; ++i) h = (h ^ mac[i]) * 16777619u;
  SecCheckPeer *slot = nullptr;
  for (size_t i = 0; i < SEC_CHECK_PEERS; ++i) {
    SecCheckPeer &p = s.sec.peers[(h + i) % SEC_CHECK_PEERS];
    if (!p.used) {
      slot = &p;
      break;
    }
    if (std::memcmp(p.mac, mac, 6) == 0) return p;
    if (!slot || p.issuedAt < slot->issuedAt) slot = &p;
  }
  wipeSecret(slot, sizeof *slot);
  std::memcpy(slot->mac, mac, 6);
  return *slot;
}

void answerCheck(ServerState &s, const SecMessage &req, const uint8_t *src) {
  SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Receive SEC_CHECK.");
  // Only a check that carries back the challenge of our last SEC_OK to its
  // sender was made now: a recorded one carries a spent challenge (or none).
  SecCheckPeer &peer = checkPeer(s, src);
  const bool fresh =
      peer.used && sodium_memcmp(peer.challenge, req.serverChallenge, SEC_CHALLENGE_LEN) == 0;
  PlcInfoNode *e = nullptr;
  if (fresh) {
    // The registry takes the identity as from a CONFIG_CHECK (its values checked there).
    e = server_record_identity(s, req.text, src);
    house_check(s.house, e, src, true, 0, syncIo().now());
  } else {
    ++s.sec.staleChecks;
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main",
                "SEC_CHECK from %s carries no current challenge: answered, not recorded.",
                macText(src).s);
  }
  // A new challenge after each fresh check (and for a client without one); a
  // stale check leaves the current one, so a replay cannot spoil the real
  // client's next check.
  if (fresh || !peer.used) {
    secRandomFill(peer.challenge, sizeof peer.challenge);
    peer.issuedAt = syncIo().now();
    peer.used = true;
  }

  // The CRC of the configuration read for this check, or shared with the
  // checks queued with it, as for CONFIG_OK.
  const uint32_t crc = server_check_crc(s);
  SecMessage m;
  secWipeMessage(&m);
  m.type = SEC_OK;
  std::memcpy(m.challenge, req.challenge, SEC_CHALLENGE_LEN);
  m.crc = crc;
  std::memcpy(m.serverChallenge, peer.challenge, SEC_CHALLENGE_LEN);
  if (sendSealed(s, src, &m) == 0) house_secured_ok(s.house, e, crc);
  secWipeMessage(&m);
}

}  // namespace

bool server_plain_allowed(const ServerState &s) {
  return secSessionPlainAllowed(&s.sec.session);
}

namespace {
// Reads mode and key (now when force, else when the settings period has
// passed). What changes with them: false when the read failed.
bool readSettings(ServerState &s, uint32_t now, bool force) {
  SecSession &ss = s.sec.session;
  const uint32_t reads = ss.reads;
  const unsigned changed = secSessionRefresh(&ss, now, kWho, force);
  syncIo().acceptTypes(secAcceptedTypes(&ss, SEC_ROLE_SERVER));
  if (changed != 0) {
    s.sec.haveCrc = false;  // a new key or mode: nothing to compare with
    // Challenges handed out under the old key or mode are spent.
    wipeSecret(s.sec.peers, sizeof s.sec.peers);
  }
  return ss.readOnce && (!force || ss.reads != reads);
}
}  // namespace

void server_secure_settings(ServerState &s) {
  readSettings(s, syncIo().now(), false);
}

uint32_t server_secure_wait(const ServerState &s, uint32_t now) {
  const SecSession &ss = s.sec.session;
  if (!ss.readOnce || !s.sec.checkedOnce || s.sec.notifyCopies > 0) return 1;
  if (s.link->noticeFd >= 0) return s.sec.checkDue ? 1 : UINT32_MAX;
  if (secSessionSecured(&ss)) return 1;
  if (ss.mode == CMS_SYNC_MODE_OFF) return UINT32_MAX;
  if (now < ss.readAt || now - ss.readAt >= SEC_SETTINGS_PERIOD) return 1;
  return SEC_SETTINGS_PERIOD - (now - ss.readAt);
}

namespace {

// One broadcast of the CRC last seen reaches every extender (the registry
// holds PLC MACs, not the extenders' br0 MACs). It is a hint: each fetches
// with its own challenge.
void sendNotify(ServerState &s) {
  SecMessage m;
  secWipeMessage(&m);
  m.type = SEC_NOTIFY;
  m.crc = s.sec.crc;
  if (sendSealed(s, kBroadcast, &m) == 0) ++s.sec.notifies;
}

// Reads the settings (now when force) and, when secured, the CRC; a
// SEC_NOTIFY when it changed. False when a read failed.
bool checkForChange(ServerState &s, uint32_t now, bool force) {
  SecSession &ss = s.sec.session;
  if (!readSettings(s, now, force)) return false;
  s.sec.checkedOnce = true;
  s.sec.checkedAt = now;
  if (!secSessionSecured(&ss)) {
    s.sec.haveCrc = false;
    return true;
  }
  uint32_t crc = 0;
  if (readWifiConfigCrc(&crc) != CMS_RET_SUCCESS) return false;
  house_gateway_crc(s.house, crc);
  const bool differs = s.sec.haveCrc && crc != s.sec.crc;
  s.sec.crc = crc;
  s.sec.haveCrc = true;
  if (!differs) return true;

  sendNotify(s);
  s.sec.notifyCopies = SEC_NOTIFY_COPIES;
  s.sec.notifiedAt = now;
  SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Wi-Fi settings changed: send SEC_NOTIFY.");
  return true;
}

}  // namespace

void server_secure_tick(ServerState &s) {
  SyncLink &l = *s.link;
  const uint32_t now = syncIo().now();
  if (s.sec.notifyCopies > 0 && now != s.sec.notifiedAt) {
    --s.sec.notifyCopies;
    s.sec.notifiedAt = now;
    if (secSessionSecured(&s.sec.session) && s.sec.haveCrc) sendNotify(s);
  }
  if (l.noticeFd >= 0 && s.sec.checkedOnce) {
    // Told by the platform: nothing is read until it says the model changed.
    bool told = false;
    if (l.noticed) {
      l.noticed = false;
      told = cmsMdm_changeNoticeTake() != 0;
      if (told) s.sec.checkDue = true;
      l.noticeFd = cmsMdm_changeNoticeFd();  // -1 once it stopped working: the timer
    }
    // At once when told; a check that failed (the lock not had) is tried
    // again once a second.
    if (s.sec.checkDue && (told || s.sec.triedAt != now)) {
      s.sec.triedAt = now;
      s.sec.checkDue = !checkForChange(s, now, true);
    }
    return;
  }
  if (s.sec.checkedOnce && now == s.sec.checkedAt) return;
  checkForChange(s, now, false);
}

bool server_secure_frame(ServerState &s, const uint8_t *buf, size_t len) {
  SecSession &ss = s.sec.session;
  if (!secSessionSecured(&ss)) return false;  // off, or no key: secured frames ignored
  static SecMessage req;                      // a SEC_CHECK holds the identity: wiped after use
  uint8_t src[6];
  const int rc = secOpen(&ss.keys, SEC_ROLE_SERVER, buf, len, &req, src);
  if (rc != SEC_RES_OK) {
    secSessionDrop(&ss, rc, buf, len);
    house_refused(s.house, buf + 6, house_refusal_of(rc), syncIo().now());  // its source MAC
    return false;
  }
  std::memcpy(s.dstMac, src, 6);
  bool answered = true;
  switch (req.type) {
    case SEC_DISCOVER:
      answerDiscover(s, req, src);
      break;
    case SEC_REQ:
      answerReq(s, req, src);
      break;
    case SEC_CHECK:
      answerCheck(s, req, src);
      break;
    default:
      answered = false;
      break;
  }
  secWipeMessage(&req);
  return answered;
}

void server_secure_reset(ServerState &s) {
  secSessionWipe(&s.sec.session);
  wipeSecret(s.sec.peers, sizeof s.sec.peers);
  s.sec.staleChecks = 0;
}
