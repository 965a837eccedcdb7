// bench_server_echo - the bare baseline for the server's throughput figure:
// a raw packet socket on an interface that answers every EtherType 0x2246
// frame with a 29-byte frame back to its sender, doing nothing else.
//
//   bench_server_echo [IFNAME]      (default br0; runs until killed)
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  const char *ifname = argc > 1 ? argv[1] : "br0";
  const unsigned short proto = 0x2246;
  int fd = socket(AF_PACKET, SOCK_RAW, htons(proto));
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_ll addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(proto);
  addr.sll_ifindex = int(if_nametoindex(ifname));
  addr.sll_halen = 6;
  if (addr.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
    perror("bind");
    return 1;
  }
  unsigned char in[1514], out[29];
  for (;;) {
    const ssize_t n = recv(fd, in, sizeof in, 0);
    if (n < 28) continue;
    std::memcpy(out, in + 6, 6);  // back to the sender
    std::memcpy(out + 6, in, 6);
    std::memcpy(out + 12, in + 12, 16);
    out[15] = 6;  // as a CONFIG_OK would be typed
    out[28] = 0;
    sendto(fd, out, sizeof out, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  }
}
