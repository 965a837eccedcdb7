// main.cpp - wlsyn_client: start-up, then the client's passes forever.

#include <cerrno>
#include <cstring>
#include <ctime>

#include "client.h"
#include "config_platform.h"
#include "link.h"
#include "sync_io.h"
#include "wifi_config_record.h"

namespace {

// The raw link and real clock, sleeping with nanosleep and its remainder:
// what sleep() returns is not reliable under the time-scaling preload that
// the accelerated tests use, and a wrong remainder would stall the loop.
class ClientLinkIo : public RawLinkIo {
 public:
  void sleepSec(unsigned seconds) override {
    struct timespec req = {time_t(seconds), 0};
    struct timespec rem = {0, 0};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }
};

}  // namespace

int main(int argc, char **argv) {
  static ClientLinkIo io;
  setSyncIo(&io);

  SyncStartup st;
  memset(&st, 0, sizeof st);
  if (sync_startup(argc, argv, CMS_EID_WLSYN_CLIENT, CMS_ACCESS_WLSYN_CLIENT, &st) != 0) return 255;
  sync_link_up(&st);

  static ClientState cs;
  client_reset(cs);
  reset_plc_info_cache();
  memcpy(cs.ownMac, st.ownMac, sizeof cs.ownMac);
  for (;;) client_pass(cs);
}
