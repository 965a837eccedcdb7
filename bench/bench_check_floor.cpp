// bench_check_floor - the bare baseline for the client's idle figure: a raw
// packet socket that checks in as an extender in step does and nothing else.
// It sends an 80-byte EtherType 0x2246 check (to the broadcast address until
// a first answer names the server, then to the server), takes the answer, and
// waits on the socket for 5 s more: two wake-ups, a send and two receives per
// check, as the client's own. No address query, no data model, no files.
//
//   bench_check_floor [IFNAME]      (default br0; runs until killed)
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "bench_packet_socket.h"

int main(int argc, char **argv) {
  const char *ifname = argc > 1 ? argv[1] : "br0";
  struct sockaddr_ll addr;
  const int fd = openBenchSyncSocket(ifname, &addr);
  if (fd < 0) return 1;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
  if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
    perror("SIOCGIFHWADDR");
    return 1;
  }
  static const char kIdentity[] = R"({"plcIp":"192.0.2.10","plcMac":"00:1A:2B:3C:4E:00"})";
  unsigned char check[28 + sizeof kIdentity];
  std::memset(check, 0, sizeof check);
  std::memset(check, 0xff, 6);  // the broadcast address until the server is known
  std::memcpy(check + 6, ifr.ifr_hwaddr.sa_data, 6);
  check[12] = 0x22;
  check[13] = 0x46;
  check[15] = 5;  // typed as a CONFIG_CHECK
  check[23] = sizeof check;
  std::memcpy(check + 28, kIdentity, sizeof kIdentity);
  // Every wait is 5 s, set once: the answer ends the first at once, the
  // second runs out 5 s after the answer, as the client's wait until its
  // next check does.
  struct timeval fiveSeconds = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
  unsigned char in[1514];
  for (;;) {
    sendto(fd, check, sizeof check, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (recv(fd, in, sizeof in, 0) >= 28) std::memcpy(check, in + 6, 6);  // the server answered
    recv(fd, in, sizeof in, 0);
  }
}
