// client_pairing.cpp - the extender's side of push-button pairing.
//
// Waiting: PAIR_HELLO (the commitment to this press's public key) to the
// broadcast address every second, until a gateway's PAIR_OFFER answers it;
// then PAIR_REVEAL (the public key) to that gateway every second until its
// PAIR_KEY opens. Another extender's HELLO, an offer to another extender or
// a second gateway's offer in the window abort the pairing: a button cannot
// tell which device the user meant.
#include "client_pairing.h"

#include <sodium.h>

#include <cstring>

#include "client.h"
#include "config_platform.h"
#include "link.h"
#include "sync_io.h"
#include "sync_log.h"

namespace {

const char kWho[] = "wlsyn_client";
const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

void sendFrame(ClientState &cs, const uint8_t *frame, size_t len) {
  std::memcpy(socket_address.sll_addr, cs.ownMac, 6);
  socket_address.sll_addr[6] = 0;
  socket_address.sll_addr[7] = 0;
  syncIo().send(frame, len);
}

void sendRepeat(ClientState &cs) {
  PairRun &r = cs.pair.run;
  uint8_t frame[PAIR_FRAME_MAX];
  size_t n = 0;
  if (!r.havePeer) {
    uint8_t commit[PAIR_COMMIT_LEN];
    pairCommit(r.own.pk, commit);
    n = pairBuild(PAIR_HELLO, cs.ownMac, kBroadcast, commit, nullptr, frame);
  } else {
    n = pairBuild(PAIR_REVEAL, cs.ownMac, r.peerMac, nullptr, r.own.pk, frame);
  }
  if (n != 0) sendFrame(cs, frame, n);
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

void takeKey(ClientState &cs, const uint8_t *buf, size_t len, const PairFrame &f) {
  PairRun &r = cs.pair.run;
  if (!r.havePeer || !sameMac(f.src, r.peerMac) || !sameMac(f.dst, cs.ownMac)) return;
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
    pairRunAbort(&r, "the key could not be stored", kWho);
    return;
  }
  pairRunPaired(&r, code, kWho);
  // The new mode and key are read at the start of the next pass; the
  // secured sync then begins as after any change of them.
  cs.sec.session.readAt = cs.link->io->now() - SEC_SETTINGS_PERIOD;
}

}  // namespace

void client_pairing_tick(ClientState &cs) {
  PairRun &r = cs.pair.run;
  const uint32_t now = cs.link->io->now();
  // A press made before the program ran (taken at the first pass) is not
  // one for this run.
  if (takeWlL2SynPairPress() == 1 && r.started) pairRunPress(&r, now, kWho);
  r.started = true;
  if (r.phase == PAIR_WAITING && cs.pair.rivalAsked) {
    // Another extender asks in this window: one more hello makes sure it
    // hears of this one (it may have begun after our last), and both abort.
    if (!r.havePeer) sendRepeat(cs);
    pairRunAbort(&r, PAIR_WHY_OVERLAP, kWho);
  } else if (r.phase == PAIR_WAITING && pairRunLeft(&r, now) == 0) {
    pairRunAbort(
        &r, r.havePeer ? "no key from the gateway in time" : "no gateway answered in 120 s", kWho);
  } else if (r.phase == PAIR_WAITING && pairRunRepeatDue(&r, now)) {
    sendRepeat(cs);
  }
  cs.pair.rivalAsked = false;
  pairRunPublish(&r, now);
}

void client_pairing_frame(ClientState &cs, const uint8_t *buf, size_t len) {
  PairRun &r = cs.pair.run;
  PairFrame f;
  // Frames that do not parse, our own, and all while not pairing are dropped.
  if (pairParse(buf, len, &f) != PAIR_RES_OK || sameMac(f.src, cs.ownMac) ||
      r.phase != PAIR_WAITING)
    return;
  if (f.type == PAIR_HELLO) cs.pair.rivalAsked = true;  // acted on at the start of the next pass
  if (f.type == PAIR_KEY) {
    takeKey(cs, buf, len, f);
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
      pairRunAbort(&r, PAIR_WHY_OVERLAP, kWho);
    }
  }
  // PAIR_REVEAL: another extender's, for its gateway.
}

uint32_t client_pairing_wait(const ClientState &cs, uint32_t waitSec) {
  const uint32_t most = pairRunWait(&cs.pair.run);
  return most < waitSec ? most : waitSec;
}
