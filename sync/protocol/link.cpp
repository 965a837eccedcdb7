// link.cpp - the packet socket on br0, interface queries and reception.
#include "link.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sync_io.h"
#include "sync_log.h"
#include "text_number.h"

void *msgHandle = nullptr;

namespace {
constexpr const char *kBridge = "br0";  // a literal, shared with the other uses

void closeRawSock() {
  if (raw_sock >= 0) close(raw_sock);
  raw_sock = -1;
}

void fillIfreq(struct ifreq *ifr, const char *ifname) {
  std::memset(ifr, 0, sizeof *ifr);
  // A bounded copy, not a print: this runs for the address query of every check.
  copyBounded(ifr->ifr_name, sizeof ifr->ifr_name, ifname ? ifname : "");
}
}  // namespace

int raw_socket_permitted() {
  const int fd = socket(AF_PACKET, SOCK_RAW, htons(SYNC_ETHTYPE));
  if (fd >= 0) {
    close(fd);
    return 1;
  }
  return (errno == EPERM || errno == EACCES) ? 0 : 1;
}

int init() {
  closeRawSock();  // each attempt starts afresh
  raw_sock = socket(AF_PACKET, SOCK_RAW, htons(SYNC_ETHTYPE));
  syncLink().waitSec = 0;  // a new socket has no receive time-out
  syncLink().held = -1;    // and nothing taken from it
  if (raw_sock < 0) {
    const int err = errno;
    std::printf("%s() raw_sock open error (%i, %s)\n", "init", err, std::strerror(err));
    std::fflush(stdout);  // standard output of a service is a pipe: a line must not wait there
    return 0;
  }

  std::memset(&socket_address, 0, sizeof socket_address);
  socket_address.sll_family = AF_PACKET;
  socket_address.sll_protocol = htons(SYNC_ETHTYPE);
  socket_address.sll_hatype = ARPHRD_ETHER;
  socket_address.sll_pkttype = PACKET_OTHERHOST;
  socket_address.sll_halen = 6;

  struct ifreq ifr;
  fillIfreq(&ifr, kBridge);
  if (ioctl(raw_sock, SIOCGIFINDEX, &ifr) < 0) {
    closeRawSock();
    return 0;
  }
  socket_address.sll_ifindex = ifr.ifr_ifindex;

  if (bind(raw_sock, reinterpret_cast<struct sockaddr *>(&socket_address), sizeof socket_address) <
      0) {
    std::perror("Error binding raw socket to interface\n");
    closeRawSock();
    return 0;
  }
  // The VLAN tag of each frame as auxiliary data: where the kernel takes a
  // tag off the frame, this is the only place it shows. Without it a tagged
  // frame is still dropped by its packet type (other host).
  const int on = 1;
  setsockopt(raw_sock, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on);
  // Each frame's arrival time: a check that was on the link before the
  // configuration was last read is answered from that read.
  setsockopt(raw_sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  return 1;
}

bool linkFrameForUs(unsigned char pkttype, const struct tpacket_auxdata *aux) {
  if (pkttype == PACKET_OTHERHOST) return false;
  // TP_STATUS_VLAN_VALID marks a tag (also one whose TCI is 0); kernels
  // before that flag leave it clear and give a non-zero TCI. Either way the
  // VLAN id is what decides.
  if (aux != nullptr && ((aux->tp_status & TP_STATUS_VLAN_VALID) != 0 || aux->tp_vlan_tci != 0) &&
      (aux->tp_vlan_tci & 0x0FFF) != 0) {
    return false;
  }
  return true;
}

int relink() {
  if (raw_sock >= 0) {
    // The kernel unbinds a packet socket whose interface is unregistered: its
    // own address then names no interface (index -1).
    struct sockaddr_ll bound;
    socklen_t len = sizeof bound;
    struct ifreq ifr;
    fillIfreq(&ifr, kBridge);
    if (getsockname(raw_sock, reinterpret_cast<struct sockaddr *>(&bound), &len) == 0 &&
        ioctl(raw_sock, SIOCGIFINDEX, &ifr) == 0 && bound.sll_ifindex == ifr.ifr_ifindex) {
      return 1;
    }
  }
  return init();
}

int read_interface(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac) {
  // The packet socket answers these queries too (the kernel hands the
  // address query to IPv4): the identity of every check needs no socket of
  // its own. Before the link is open, a socket for the query alone.
  const bool own = raw_sock < 0;
  const int fd = own ? socket(AF_INET, SOCK_RAW, IPPROTO_RAW) : raw_sock;
  if (fd < 0) {
    std::perror("socket ");
    return -1;
  }
  struct ifreq ifr;
  fillIfreq(&ifr, ifname);
  ifr.ifr_addr.sa_family = AF_INET;

  int rc = 0;
  if (addr) {
    if (ioctl(fd, SIOCGIFADDR, &ifr) < 0) {
      std::perror("ioctl SIOCGIFADDR");
      rc = -1;
    } else {
      struct sockaddr_in sin;
      std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
      *addr = sin.sin_addr.s_addr;
    }
  }
  if (rc == 0 && ifindex) {
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
      std::perror("ioctl SIOCGIFINDEX");
      rc = -1;
    } else {
      *ifindex = ifr.ifr_ifindex;
    }
  }
  if (rc == 0 && mac) {
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
      std::perror("ioctl SIOCGIFHWADDR");
      rc = -1;
    } else {
      std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
      char text[18] = {0};
      ether_etoa(mac, text);
      SYNC_LOG_DEBUG("myMac = %s.", text);
    }
  }
  if (own) close(fd);
  return rc;
}

char *ether_etoa(const uint8_t *mac, char *txt) {
  std::memcpy(txt, macText(mac).s, sizeof(MacText::s));
  return txt;
}

int recvPackage(uint8_t *buf, size_t *received) {
  const int n = syncIo().receive(buf, SYNC_RECV_MAX);
  if (n < 0) return -1;
  if (received) *received = size_t(n);
  print_packet(buf);
  return 0;
}

int print_packet(const uint8_t *buf) {
  (void)buf;
  return 0;
}

void printMacAddr(const char *label, const uint8_t *mac) {
  (void)label;
  (void)mac;
}
