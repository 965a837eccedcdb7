// main.cpp - wlsyn_pair: one press of "pair", as the gateway or an extender.
//
//   wlsyn_pair --gateway|--extender [-v N]
//
// Started by the device's button handler (or dmctl pair). Exits 0 once
// paired, 1 when the pairing aborted or ran out, 2 on bad arguments, 3 when
// a pairing runs already, 255 when the platform or link cannot be had.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

#include "config_platform.h"
#include "link.h"
#include "pair_program.h"
#include "sync_io.h"
#include "sync_log.h"

namespace {

const unsigned kOpenTries = 10;  // the link, once a second: br0 may be coming up

// The role option taken out of argv (the rest goes to the start-up): the
// role, or -1 when none or two are given.
int takeRole(int &argc, char **argv) {
  int role = -1, n = 1;
  for (int i = 1; i < argc; ++i) {
    const bool gw = std::strcmp(argv[i], "--gateway") == 0;
    if (gw || std::strcmp(argv[i], "--extender") == 0) {
      if (role != -1) return -1;
      role = gw ? PAIR_ROLE_GATEWAY : PAIR_ROLE_EXTENDER;
    } else {
      argv[n++] = argv[i];
    }
  }
  argc = n;
  argv[n] = nullptr;
  return role;
}

}  // namespace

int main(int argc, char **argv) {
  // Not dumpable: no core file with the key pair or the sync key.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const int role = takeRole(argc, argv);
  if (role < 0) {
    std::fprintf(stderr, "usage: wlsyn_pair --gateway|--extender [-v N]\n");
    return 2;
  }
  SyncStartup st;
  if (sync_startup(argc, argv, CMS_EID_WLSYN_PAIR, CMS_ACCESS_WLSYN_PAIR, &st) != 0) return 255;
  if (claimWlL2SynPairRun() != 1) {
    SYNC_LOG_AS(CMS_LOG_ERROR, "main", "a pairing runs already: it takes the press");
    return 3;
  }
  SyncLink &link = syncLink();
  link.typeBase = PAIR_HELLO;  // the pairing types 32 to 35 only
  link.acceptTypes = kPairTypeMask;
  SyncIo &io = syncIo();
  unsigned tries = 0;
  while (io.open() == 0 || io.queryInterface("br0", &st.ifindex, &st.ipaddr, st.ownMac) != 0) {
    if (++tries >= kOpenTries) {
      setWlL2SynPairStatus("aborted (no link on br0)");
      SYNC_LOG_AS(CMS_LOG_ERROR, "main", "Pairing aborted: no link on br0.");
      return 255;
    }
    io.sleepSec(1);
  }
  link.ifindex = st.ifindex;
  link.ipaddr = st.ipaddr;
  std::memcpy(link.ownMac, st.ownMac, sizeof link.ownMac);

  static PairState ps;
  if (!pair_begin(ps, uint8_t(role), st.ownMac)) return 1;
  while (pair_pass(ps)) {
  }
  return ps.run.phase == PAIR_PAIRED ? 0 : 1;
}
