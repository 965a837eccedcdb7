// pair_program.cpp - the pass both roles share: presses, the wait, frames.
#include "pair_program.h"

#include <cstring>

#include "config_platform.h"
#include "link.h"
#include "secret_wipe.h"
#include "sync_io.h"

const char *pair_who(const PairState &ps) {
  return ps.role == PAIR_ROLE_GATEWAY ? "wlsyn_pair (gateway)" : "wlsyn_pair (extender)";
}

namespace {

bool over(const PairState &ps, uint32_t now) {
  const PairRun &r = ps.run;
  if (r.phase == PAIR_ABORTED || r.phase == PAIR_IDLE) return true;
  if (r.phase != PAIR_PAIRED) return false;
  // The extender is done; the gateway stays a little for a lost key frame
  // (a clock gone back ends it).
  return ps.role != PAIR_ROLE_GATEWAY || now < ps.pairedAt || now - ps.pairedAt >= PAIR_LINGER_SEC;
}

}  // namespace

int pair_send(const PairState &ps, const uint8_t *frame, size_t len) {
  std::memcpy(socket_address.sll_addr, ps.ownMac, 6);
  socket_address.sll_addr[6] = 0;
  socket_address.sll_addr[7] = 0;
  return syncIo().send(frame, len);
}

void pair_wipe(PairState &ps) {
  wipeSecret(&ps.run.own, sizeof ps.run.own);
  wipeSecret(ps.keyFrame, sizeof ps.keyFrame);
  wipeSecret(ps.recvData, sizeof ps.recvData);
  ps.haveKeyFrame = false;
}

bool pair_begin(PairState &ps, uint8_t role, const uint8_t ownMac[6]) {
  std::memset(&ps, 0, sizeof ps);
  ps.role = role;
  std::memcpy(ps.ownMac, ownMac, 6);
  takeWlL2SynPairPress();  // a request from before: this start is the press
  const uint32_t now = syncIo().now();
  ps.run.started = true;
  const bool ok = pairRunPress(&ps.run, now, pair_who(ps));
  pairRunPublish(&ps.run, now);
  return ok;
}

bool pair_pass(PairState &ps) {
  SyncIo &io = syncIo();
  // A press while the program runs starts the window over.
  const bool pressed = takeWlL2SynPairPress() == 1;
  if (ps.role == PAIR_ROLE_GATEWAY)
    pair_gateway_tick(ps, pressed);
  else
    pair_extender_tick(ps, pressed);
  pairRunPublish(&ps.run, io.now());
  if (over(ps, io.now())) {
    pair_wipe(ps);
    return false;
  }
  if (io.waitFrame(int(PAIR_REPEAT_SEC)) == 1) {
    size_t received = 0;
    SyncFrame f;
    if (recvPackage(ps.recvData, &received) == 0 && decodeSyncFrame(ps.recvData, received, &f) &&
        f.ethType == SYNC_ETHTYPE && pairIsPairingType(f.type)) {
      if (ps.role == PAIR_ROLE_GATEWAY)
        pair_gateway_frame(ps, ps.recvData, received);
      else
        pair_extender_frame(ps, ps.recvData, received);
    }
  }
  return true;  // what the frame brought about is published at the next pass
}
