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
