// link_probe - start-up and link-up as the daemons do them, one
// CONFIG_DISCOVER by broadcast, then answers on br0: CONFIG_REQ with
// CONFIG_ACK, CONFIG_OFFER with CONFIG_CHECK. Never returns.
//
// With LINK_PROBE_WAITS set, first the waits the daemons' loops make, each
// reported with its result and length: 2 s, 30 s, 1 s, then 20 s after a
// 2 s sleep (a frame sent meanwhile is queued when that wait begins).
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "compose_both.h"
#include "composer.h"
#include "config_platform.h"
#include "link.h"
#include "sync_frame.h"
#include "sync_io.h"
#include "wifi_config_record.h"

namespace {

uint8_t recvData[SYNC_RECV_MAX];

void timedWait(int seconds) {
  std::printf("link_probe: waiting %d\n", seconds);
  std::fflush(stdout);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const int r = syncIo().waitFrame(seconds);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  size_t received = 0;
  if (r == 1) recvPackage(recvData, &received);
  const long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  std::printf("link_probe: wait %d -> %d after %ld ms\n", seconds, r, ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  SyncStartup st;
  if (sync_startup(argc, argv, CMS_EID_WLSYN_SERVER, CMS_ACCESS_WLSYN_SERVER, &st) != 0) {
    return 255;
  }
  sync_link_up(&st);
  setSyncPayloads(
      SyncPayloads{composeBothSides, getAllWifiConfig, getWifiConfigCrc, load_device_basic_info});
  std::printf("link_probe: br0 up\n");
  std::fflush(stdout);

  static const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  sendPackage(st.ownMac, kBroadcast, CONFIG_DISCOVER);

  if (std::getenv("LINK_PROBE_WAITS") != nullptr) {
    timedWait(2);
    timedWait(30);
    timedWait(1);
    std::printf("link_probe: sleeping\n");
    std::fflush(stdout);
    syncIo().sleepSec(2);
    timedWait(20);
  }
  for (;;) {
    if (syncIo().waitFrame(1) != 1) continue;
    size_t received = 0;
    if (recvPackage(recvData, &received) != 0) continue;
    SyncFrame frame;
    if (!decodeSyncFrame(recvData, received, &frame) || frame.ethType != SYNC_ETHTYPE) continue;
    if (frame.type == CONFIG_REQ) {
      sendPackage(st.ownMac, frame.srcMac, CONFIG_ACK);
    } else if (frame.type == CONFIG_OFFER) {
      sendPackage(st.ownMac, frame.srcMac, CONFIG_CHECK);
    }
  }
}
