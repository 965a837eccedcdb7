/* host.c - a data-model host process in miniature, built against an installed libplcmgr
 * (pkg-config or find_package) and run with the driver simulator: prints what the library
 * reports of the local adapter, one "name: value" line each. */
#include <plcmgr.h>
#include <stdio.h>

int main(void) {
  static const uint8_t mac[6] = {0x00, 0xb0, 0x52, 0x10, 0x00, 0x00};
  static HomeplugInterfaceStatusData st;
  int32_t state = -1;

  devCtrl_homeplugIni();
  devCtrl_homeplugSetLocalPlcDeviceMac(mac);
  if (devCtl_homeplugGetInterfaceStatus(&state) != 0 ||
      devCtl_homeplugGetInterfaceStatusData(&st) != 0) {
    printf("error: the library did not answer\n");
    devCtrl_homeplugClose();
    return 1;
  }
  printf("state: %d\n", (int)state);
  printf("mac: %s\n", st.mac);
  printf("alias: %s\n", st.alias);
  printf("stations: %u\n", (unsigned)st.num_assoc_stations);
  devCtrl_homeplugClose();
  return 0;
}
