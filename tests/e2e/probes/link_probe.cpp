// link_probe - start-up and link-up as the daemons do them, one
// CONFIG_DISCOVER by broadcast, then answers on br0: CONFIG_REQ with
// CONFIG_ACK, CONFIG_OFFER with CONFIG_CHECK. Never returns.
#include <cstdio>
#include <cstdlib>

#include "composer.h"
#include "config_platform.h"
#include "link.h"
#include "sync_frame.h"
#include "sync_io.h"
#include "wifi_config_record.h"

int main(int argc, char **argv) {
  SyncStartup st;
  if (sync_startup(argc, argv, CMS_EID_WLSYN_SERVER, CMS_ACCESS_WLSYN_SERVER, &st) != 0) {
    return 255;
  }
  sync_link_up(&st);
  setSyncPayloads(SyncPayloads{getAllWifiConfig, getWifiConfigCrc, load_device_basic_info});
  std::printf("link_probe: br0 up\n");
  std::fflush(stdout);

  static const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  sendPackage(st.ownMac, kBroadcast, CONFIG_DISCOVER);

  static uint8_t recvData[SYNC_RECV_MAX];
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
