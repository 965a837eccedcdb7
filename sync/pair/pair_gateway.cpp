// pair_gateway.cpp - the gateway's side of push-button pairing.
//
// Waiting: a PAIR_HELLO is answered with PAIR_OFFER (its commitment and this
// press's public key) to the broadcast address, so that every device pairing
// on the LAN sees it; the PAIR_REVEAL of that extender, once its public key
// matches the commitment, is answered with PAIR_KEY: mode and sync key sealed
// under the session key. A second extender asking within the window (also
// up to PAIR_OVERLAP_SEC before a press again), or another gateway's offer,
// aborts the pairing.
#include <sodium.h>

#include <cstring>

#include "config_platform.h"
#include "pair_program.h"
#include "sync_io.h"
#include "sync_log.h"

namespace {

const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

bool sameMac(const uint8_t *a, const uint8_t *b) {
  return std::memcmp(a, b, 6) == 0;
}

bool recent(const PairSeen &e, uint32_t now) {
  return e.used && now - e.at < PAIR_OVERLAP_SEC;  // unsigned: a clock gone back is not recent
}

void noteHello(PairState &p, const uint8_t *mac, uint32_t now) {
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

size_t askingRecently(const PairState &p, uint32_t now) {
  size_t n = 0;
  for (const PairSeen &e : p.seen) n += recent(e, now) ? 1 : 0;
  return n;
}

// The household's key and mode, a key made first when there is none
// (model and flash). 0, or a status.
int householdSettings(cms_sync_secure *v) {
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
      // The server reads its new key as any change of it.
      SYNC_LOG_AS(CMS_LOG_NOTICE, "wlsyn_pair (gateway)",
                  "Pairing: made a new sync.key for the household.");
    }
  }
  SYNC_UNLOCK();
  if (rc != CMS_RET_SUCCESS) explicit_bzero(v, sizeof *v);
  return rc;
}

void answerHello(PairState &s, const PairFrame &f) {
  PairRun &r = s.run;
  if (r.havePeer && !sameMac(f.src, r.peerMac)) return;
  r.havePeer = true;
  std::memcpy(r.peerMac, f.src, 6);
  std::memcpy(r.peerCommit, f.commit, PAIR_COMMIT_LEN);  // a new press of it replaces the old
  uint8_t frame[PAIR_FRAME_MAX];
  const size_t n = pairBuild(PAIR_OFFER, s.ownMac, kBroadcast, f.commit, r.own.pk, frame);
  if (n != 0) pair_send(s, frame, n);
}

void answerReveal(PairState &s, const PairFrame &f) {
  PairRun &r = s.run;
  PairState &p = s;
  if (r.phase == PAIR_PAIRED) {
    // The key frame was lost: the same reveal again gets the same frame.
    const bool same = p.haveKeyFrame && sameMac(f.src, r.peerMac) &&
                      sodium_memcmp(f.pk, r.peerPk, PAIR_PK_LEN) == 0;
    if (same) pair_send(s, p.keyFrame, sizeof p.keyFrame);
    return;
  }
  if (!r.havePeer || !sameMac(f.src, r.peerMac) || !sameMac(f.dst, s.ownMac)) return;
  uint8_t commit[PAIR_COMMIT_LEN];
  pairCommit(f.pk, commit);
  if (sodium_memcmp(commit, r.peerCommit, PAIR_COMMIT_LEN) != 0) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Ignore PAIR_REVEAL: not the key committed to.");
    return;
  }
  uint8_t key[32];
  if (pairGatewayKey(&r.own, f.pk, key) != 0) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Ignore PAIR_REVEAL: a public key no exchange can use.");
    return;
  }
  cms_sync_secure v;
  int rc = householdSettings(&v);
  if (rc == CMS_RET_SUCCESS)
    rc = pairSealKey(key, s.ownMac, f.src, v.mode, v.key, p.keyFrame) == 0 ? CMS_RET_SUCCESS
                                                                           : CMS_RET_INTERNAL_ERROR;
  char code[7];
  pairCode(key, code);
  explicit_bzero(key, sizeof key);
  explicit_bzero(&v, sizeof v);
  if (rc != CMS_RET_SUCCESS) {
    pairRunAbort(&r, "the sync key could not be read", pair_who(s));
    return;
  }
  p.haveKeyFrame = true;
  std::memcpy(r.peerPk, f.pk, PAIR_PK_LEN);
  pair_send(s, p.keyFrame, sizeof p.keyFrame);
  pairRunPaired(&r, code, pair_who(s));
  s.pairedAt = syncIo().now();
  // The extender paired is a member now, not a rival of a press again.
  std::memset(p.seen, 0, sizeof p.seen);
}

}  // namespace

void pair_gateway_tick(PairState &p, bool pressed) {
  PairRun &r = p.run;
  const uint32_t now = syncIo().now();
  if (pressed) {
    p.haveKeyFrame = false;
    explicit_bzero(p.keyFrame, sizeof p.keyFrame);
    if (pairRunPress(&r, now, pair_who(p)) && askingRecently(p, now) > 1)
      pairRunAbort(&r, PAIR_WHY_OVERLAP, pair_who(p));
  }
  if (r.phase == PAIR_WAITING && pairRunLeft(&r, now) == 0)
    pairRunAbort(&r,
                 r.havePeer ? "the extender did not finish in time" : "no extender asked in 120 s",
                 pair_who(p));
}

void pair_gateway_frame(PairState &p, const uint8_t *buf, size_t len) {
  PairRun &r = p.run;
  PairFrame f;
  const int rc = pairParse(buf, len, &f);
  if (rc != PAIR_RES_OK) {
    SYNC_LOG_AS(CMS_LOG_DEBUG, "main", "Drop pairing frame (result %d).", rc);
    return;
  }
  if (sameMac(f.src, p.ownMac)) return;
  const uint32_t now = syncIo().now();
  switch (f.type) {
    case PAIR_HELLO:
      noteHello(p, f.src, now);  // also once paired: a press again soon after sees it
      if (r.phase != PAIR_WAITING) break;
      if (askingRecently(p, now) > 1)
        pairRunAbort(&r, PAIR_WHY_OVERLAP, pair_who(p));
      else
        answerHello(p, f);
      break;
    case PAIR_OFFER:  // another gateway pairs in this window
      if (r.phase == PAIR_WAITING) pairRunAbort(&r, PAIR_WHY_OVERLAP, pair_who(p));
      break;
    case PAIR_REVEAL:
      if (r.phase == PAIR_WAITING || r.phase == PAIR_PAIRED) answerReveal(p, f);
      break;
    default:  // PAIR_KEY: for an extender
      break;
  }
  pairRunPublish(&r, now);
}
