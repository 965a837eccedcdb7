// bench_server_echo - the bare baseline for the server's throughput figure:
// a raw packet socket on an interface that answers every EtherType 0x2246
// frame with a 29-byte frame back to its sender, doing nothing else.
//
//   bench_server_echo [IFNAME]      (default br0; runs until killed)
#include <sys/socket.h>

#include <cstring>

#include "bench_packet_socket.h"

int main(int argc, char **argv) {
  const char *ifname = argc > 1 ? argv[1] : "br0";
  struct sockaddr_ll addr;
  const int fd = openBenchSyncSocket(ifname, &addr);
  if (fd < 0) return 1;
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
