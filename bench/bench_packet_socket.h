// bench_packet_socket.h - the packet socket of the bare lanlab baselines
// (bench_server_echo, bench_check_floor): EtherType 0x2246, bound to one
// interface.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

constexpr unsigned short kBenchSyncEthType = 0x2246;

// Opens the socket and binds it to ifname; *addr is the bound address, also
// the one to send with. The descriptor, or -1 after a perror line.
inline int openBenchSyncSocket(const char *ifname, struct sockaddr_ll *addr) {
  const int fd = socket(AF_PACKET, SOCK_RAW, htons(kBenchSyncEthType));
  if (fd < 0) {
    perror("socket");
    return -1;
  }
  std::memset(addr, 0, sizeof *addr);
  addr->sll_family = AF_PACKET;
  addr->sll_protocol = htons(kBenchSyncEthType);
  addr->sll_ifindex = int(if_nametoindex(ifname));
  addr->sll_halen = 6;
  if (addr->sll_ifindex == 0 ||
      bind(fd, reinterpret_cast<struct sockaddr *>(addr), sizeof *addr) < 0) {
    perror("bind");
    return -1;
  }
  return fd;
}
