// main.cpp - wlsyn_server: start-up, then the loop for ever.
#include <sys/prctl.h>

#include <cstdio>

#include "config_platform.h"
#include "link.h"
#include "server_loop.h"

namespace {
ServerState g_server;  // the loop's state
}

int main(int argc, char **argv) {
  // Not dumpable: a crash writes no core file holding the Wi-Fi keys, and
  // other users cannot attach to or read the process.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  SyncStartup st;
  if (sync_startup(argc, argv, CMS_EID_WLSYN_SERVER, CMS_ACCESS_WLSYN_SERVER, &st) != 0) {
    return 255;
  }
  sync_link_up(&st);
  if (!server_init(g_server, st.ownMac)) {
    std::printf("wlsyn_server: out of memory\n");
    return 255;
  }
#ifdef WLSYN_SERVER_NO_HOUSEHOLD
  // The capacity benchmark's figure without the bookkeeping (bench/ only).
  g_server.house.on = false;
#endif
  for (;;) server_pass(g_server);
}
