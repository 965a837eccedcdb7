// main.cpp - wlsyn_client: start-up, then the client's passes forever.

#include <sys/prctl.h>

#include <cstring>

#include "client.h"
#include "config_platform.h"
#include "link.h"
#include "sync_io.h"
#include "wifi_config_record.h"

int main(int argc, char **argv) {
  // Not dumpable: a crash writes no core file holding the Wi-Fi keys, and
  // other users cannot attach to or read the process.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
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
