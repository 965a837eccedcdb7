// link_hooks.h - the interface calls that start-up and the identity report
// make, replaceable so unit tests can run them without root or a bridge.
#pragma once

#include <cstdint>

struct LinkHooks {
  int (*init)();
  int (*read_interface)(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac);
};

// The hooks in use: init() and read_interface() unless a test set others.
LinkHooks &linkHooks();
void resetLinkHooks();

// The start-up check that this process may open the raw socket at all (CAP_NET_RAW): 1 yes,
// 0 no. raw_socket_permitted() unless a test set another.
using RawPermissionCheck = int (*)();
RawPermissionCheck &rawPermissionCheck();
