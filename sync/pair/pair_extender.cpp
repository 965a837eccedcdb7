// pair_extender.cpp - the extender's side of push-button pairing.
//
// Waiting: PAIR_HELLO (the commitment to this press's public key) to the
// broadcast address every second, until a gateway's PAIR_OFFER answers it;
// then PAIR_REVEAL (the public key) to that gateway every second until its
// PAIR_KEY opens. Another extender's HELLO, an offer to another extender or
// a second gateway's offer in the window abort the pairing: a button cannot
// tell which device the user meant.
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

// The message of the exchange: HELLO until a gateway offered, then REVEAL;
// hello true: HELLO in either case.
void sendRepeat(PairState &ps, bool hello = false) {
  PairRun &r = ps.run;
  uint8_t frame[PAIR_FRAME_MAX];
  size_t n = 0;
  if (!r.havePeer || hello) {
    uint8_t commit[PAIR_COMMIT_LEN];
    pairCommit(r.own.pk, commit);
    n = pairBuild(PAIR_HELLO, ps.ownMac, kBroadcast, commit, nullptr, frame);
  } else {
    n = pairBuild(PAIR_REVEAL, ps.ownMac, r.peerMac, nullptr, r.own.pk, frame);
  }
  if (n != 0) pair_send(ps, frame, n);
}

// Stores what the gateway sent (*v), model and flash with one save. 0 or a
// status; on a failed save the model gets its old settings back, so that
// it does not hold what the status says was not stored.
int storeSettings(const cms_sync_secure *v) {
  cms_sync_secure old;
  int rc = SYNC_LOCK();
  if (rc == CMS_RET_SUCCESS) {
    rc = getWlL2SynSecConfig(&old);
    if (rc == CMS_RET_SUCCESS) rc = setWlL2SynSecConfig(v);
    if (rc == CMS_RET_SUCCESS) {
      rc = cmsMgm_saveConfigToFlash();
      if (rc != CMS_RET_SUCCESS) setWlL2SynSecConfig(&old);
    }
    SYNC_UNLOCK();
  }
  explicit_bzero(&old, sizeof old);
  return rc;
}

void takeKey(PairState &ps, const uint8_t *buf, size_t len, const PairFrame &f) {
  PairRun &r = ps.run;
  if (!r.havePeer || !sameMac(f.src, r.peerMac) || !sameMac(f.dst, ps.ownMac)) return;
  uint8_t key[32];
  cms_sync_secure v;
  char code[7];
  // A key sealed for another exchange (a replay, a forgery) opens not: nothing changes.
  const bool opened =
      pairExtenderKey(&r.own, r.peerPk, key) == 0 && pairOpenKey(key, buf, len, &v) == PAIR_RES_OK;
  pairCode(key, code);
  explicit_bzero(key, sizeof key);
  const int stored = opened ? storeSettings(&v) : CMS_RET_SUCCESS;
  explicit_bzero(&v, sizeof v);
  if (!opened) return;
  if (stored != CMS_RET_SUCCESS) {
    pairRunAbort(&r, "the key could not be stored", pair_who(ps));
    return;
  }
  // The daemon reads the new mode and key as any change of them; the
  // secured sync then begins.
  pairRunPaired(&r, code, pair_who(ps));
}

}  // namespace

void pair_extender_tick(PairState &ps, bool pressed) {
  PairRun &r = ps.run;
  const uint32_t now = syncIo().now();
  if (pressed) {
    ps.rivalAsked = false;
    pairRunPress(&r, now, pair_who(ps));
  }
  if (r.phase == PAIR_WAITING && ps.rivalAsked) {
    // Another extender asks in this window: one more hello makes sure it
    // hears of this one (it may have begun after our last, or after the
    // gateway answered us), and both abort.
    sendRepeat(ps, true);
    pairRunAbort(&r, PAIR_WHY_OVERLAP, pair_who(ps));
  } else if (r.phase == PAIR_WAITING && pairRunLeft(&r, now) == 0) {
    pairRunAbort(&r,
                 r.havePeer ? "no key from the gateway in time" : "no gateway answered in 120 s",
                 pair_who(ps));
  } else if (r.phase == PAIR_WAITING && pairRunRepeatDue(&r, now)) {
    sendRepeat(ps);
  }
  ps.rivalAsked = false;
}

void pair_extender_frame(PairState &ps, const uint8_t *buf, size_t len) {
  PairRun &r = ps.run;
  PairFrame f;
  // Frames that do not parse, our own, and all while not pairing are dropped.
  if (pairParse(buf, len, &f) != PAIR_RES_OK || sameMac(f.src, ps.ownMac) ||
      r.phase != PAIR_WAITING)
    return;
  if (f.type == PAIR_HELLO) ps.rivalAsked = true;  // acted on at the start of the next pass
  if (f.type == PAIR_KEY) {
    takeKey(ps, buf, len, f);
  } else if (f.type == PAIR_OFFER) {
    uint8_t commit[PAIR_COMMIT_LEN];
    pairCommit(r.own.pk, commit);
    const bool ours = sodium_memcmp(commit, f.commit, PAIR_COMMIT_LEN) == 0;
    if (ours && !r.havePeer) {
      r.havePeer = true;
      std::memcpy(r.peerMac, f.src, 6);
      std::memcpy(r.peerPk, f.pk, PAIR_PK_LEN);
      r.sentOnce = false;  // the reveal goes out at the start of the next pass
    } else if (!ours || !sameMac(f.src, r.peerMac) ||
               sodium_memcmp(f.pk, r.peerPk, PAIR_PK_LEN) != 0) {
      // An offer to another extender, or a second gateway answering.
      pairRunAbort(&r, PAIR_WHY_OVERLAP, pair_who(ps));
    }
  }
  // PAIR_REVEAL: another extender's, for its gateway.
}
