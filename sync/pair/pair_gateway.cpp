// server_pairing.cpp - the gateway's side of push-button pairing.
//
// Waiting: a PAIR_HELLO is answered with PAIR_OFFER (its commitment and this
// press's public key) to the broadcast address, so that every device pairing
// on the LAN sees it; the PAIR_REVEAL of that extender, once its public key
// matches the commitment, is answered with PAIR_KEY: mode and sync key sealed
// under the session key. A second extender asking within the window (also
// up to PAIR_OVERLAP_SEC before the press), or another gateway's offer,
// aborts the pairing.
#include "server_pairing.h"

#include <sodium.h>

#include <cstring>

#include "config_platform.h"
#include "link.h"
#include "server_loop.h"
#include "sync_io.h"
#include "sync_log.h"

namespace {

const char kWho[] = "wlsyn_server";
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

bool sameMac(const uint8_t *a, const uint8_t *b) {
  return std::memcmp(a, b, 6) == 0;
}

int sendFrame(ServerState &s, const uint8_t *frame, size_t len) {
  std::memcpy(socket_address.sll_addr, s.ownMac, 6);
  socket_address.sll_addr[6] = 0;
  socket_address.sll_addr[7] = 0;
  return syncIo().send(frame, len);
}

bool recent(const PairSeen &e, uint32_t now) {
  return e.used && now - e.at < PAIR_OVERLAP_SEC;  // unsigned: a clock gone back is not recent
}

void noteHello(ServerPairing &p, const uint8_t *mac, uint32_t now) {
  PairSeen *slot = nullptr;
  for (PairSeen &e : p.seen) {
    if (e.used && sameMac(e.mac, mac)) {
      slot = &e;
      break;
    }
    if (!slot || !e.used || (slot->used && e.at < slot->at)) slot = &e;  // free, else oldest
  }
  slot->used = true;
  std::memcpy(slot->mac, mac, 6);
  slot->at = now;
}

size_t askingRecently(const ServerPairing &p, uint32_t now) {
  size_t n = 0;
  for (const PairSeen &e : p.seen) n += recent(e, now) ? 1 : 0;
  return n;
}

// The household's key and mode, a key made first when there is none
// (model and flash). 0, or a status.
int householdSettings(ServerState &s, cms_sync_secure *v) {
  std::memset(v, 0, sizeof *v);
  int rc = SYNC_LOCK();
  if (rc != CMS_RET_SUCCESS) return rc;
  rc = getWlL2SynSecConfig(v);
  if (rc == CMS_RET_SUCCESS && v->hasKey != 1) {
    randombytes_buf(v->key, sizeof v->key);
    v->hasKey = 1;
    rc = setWlL2SynSecConfig(v);
    if (rc == CMS_RET_SUCCESS) rc = cmsMgm_saveConfigToFlash();
    if (rc == CMS_RET_SUCCESS) {
      SYNC_LOG_AS(CMS_LOG_NOTICE, kWho, "Pairing: made a new sync.key for the household.");
      // The server follows its new key from the next pass on.
      s.sec.session.readAt = syncIo().now() - SEC_SETTINGS_PERIOD;
    }
  }
  SYNC_UNLOCK();
  if (rc != CMS_RET_SUCCESS) explicit_bzero(v, sizeof *v);
  return rc;
}

bool answerHello(ServerState &s, const PairFrame &f) {
  PairRun &r = s.pair.run;
  if (r.havePeer && !sameMac(f.src, r.peerMac)) return false;
  r.havePeer = true;
  std::memcpy(r.peerMac, f.src, 6);
  std::memcpy(r.peerCommit, f.commit, PAIR_COMMIT_LEN);  // a new press of it replaces the old
  uint8_t frame[PAIR_FRAME_MAX];
  const size_t n = pairBuild(PAIR_OFFER, s.ownMac, kBroadcast, f.commit, r.own.pk, frame);
  return n != 0 && sendFrame(s, frame, n) == 0;
}

bool answerReveal(ServerState &s, const PairFrame &f) {
  PairRun &r = s.pair.run;
  ServerPairing &p = s.pair;
  if (r.phase == PAIR_PAIRED) {
    // The key frame was lost: the same reveal again gets the same frame.
    const bool same = p.haveKeyFrame && sameMac(f.src, r.peerMac) &&
                      sodium_memcmp(f.pk, r.peerPk, PAIR_PK_LEN) == 0;
    return same && sendFrame(s, p.keyFrame, sizeof p.keyFrame) == 0;
  }
  if (!r.havePeer || !sameMac(f.src, r.peerMac) || !sameMac(f.dst, s.ownMac)) return false;
  uint8_t commit[PAIR_COMMIT_LEN];
  pairCommit(f.pk, commit);
  if (sodium_memcmp(commit, r.peerCommit, PAIR_COMMIT_LEN) != 0) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Ignore PAIR_REVEAL: not the key committed to.");
    return false;
  }
  uint8_t key[32];
  if (pairGatewayKey(&r.own, f.pk, key) != 0) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Ignore PAIR_REVEAL: a public key no exchange can use.");
    return false;
  }
  cms_sync_secure v;
  int rc = householdSettings(s, &v);
  if (rc == CMS_RET_SUCCESS)
    rc = pairSealKey(key, s.ownMac, f.src, v.mode, v.key, p.keyFrame) == 0 ? CMS_RET_SUCCESS
                                                                           : CMS_RET_INTERNAL_ERROR;
  char code[7];
  pairCode(key, code);
  explicit_bzero(key, sizeof key);
  explicit_bzero(&v, sizeof v);
  if (rc != CMS_RET_SUCCESS) {
    pairRunAbort(&r, "the sync key could not be read", kWho);
    return false;
  }
  p.haveKeyFrame = true;
  std::memcpy(r.peerPk, f.pk, PAIR_PK_LEN);
  sendFrame(s, p.keyFrame, sizeof p.keyFrame);
  pairRunPaired(&r, code, kWho);
  // The extender paired is a member now, not a rival of the next press.
  std::memset(p.seen, 0, sizeof p.seen);
  return true;
}

}  // namespace

void server_pairing_tick(ServerState &s) {
  ServerPairing &p = s.pair;
  PairRun &r = p.run;
  const uint32_t now = syncIo().now();
  // A press made before the program ran (taken at the first pass) is dropped.
  const bool pressed = takeWlL2SynPairPress() == 1 && r.started;
  r.started = true;
  if (pressed) {
    p.haveKeyFrame = false;
    explicit_bzero(p.keyFrame, sizeof p.keyFrame);
    if (pairRunPress(&r, now, kWho) && askingRecently(p, now) > 1)
      pairRunAbort(&r, PAIR_WHY_OVERLAP, kWho);
  }
  if (r.phase == PAIR_WAITING && pairRunLeft(&r, now) == 0)
    pairRunAbort(&r,
                 r.havePeer ? "the extender did not finish in time" : "no extender asked in 120 s",
                 kWho);
  if (r.phase == PAIR_PAIRED && p.haveKeyFrame &&
      (now < r.pressAt || now - r.pressAt >= PAIR_WINDOW_SEC)) {
    p.haveKeyFrame = false;
    explicit_bzero(p.keyFrame, sizeof p.keyFrame);
  }
  pairRunPublish(&r, now);
}

bool server_pairing_frame(ServerState &s, const uint8_t *buf, size_t len) {
  ServerPairing &p = s.pair;
  PairRun &r = p.run;
  PairFrame f;
  const int rc = pairParse(buf, len, &f);
  if (rc != PAIR_RES_OK) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Drop pairing frame (result %d).", rc);
    return false;
  }
  if (sameMac(f.src, s.ownMac)) return false;
  const uint32_t now = syncIo().now();
  bool answered = false;
  switch (f.type) {
    case PAIR_HELLO:
      noteHello(p, f.src, now);  // also while not pairing: a press soon after sees it
      if (r.phase != PAIR_WAITING) break;
      if (askingRecently(p, now) > 1)
        pairRunAbort(&r, PAIR_WHY_OVERLAP, kWho);
      else
        answered = answerHello(s, f);
      break;
    case PAIR_OFFER:  // another gateway pairs in this window
      if (r.phase == PAIR_WAITING) pairRunAbort(&r, PAIR_WHY_OVERLAP, kWho);
      break;
    case PAIR_REVEAL:
      if (r.phase == PAIR_WAITING || r.phase == PAIR_PAIRED) answered = answerReveal(s, f);
      break;
    default:  // PAIR_KEY: for an extender
      break;
  }
  pairRunPublish(&r, now);
  return answered;
}

uint32_t server_pairing_wait(const ServerState &s) {
  return pairRunWait(&s.pair.run);
}
