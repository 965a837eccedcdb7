// raw_link.cpp - the real link: the packet socket on br0 with its kernel
// filter, the interface queries, the address notices, and the wait, receive
// and send over them. The one file that makes system calls on the link's
// sockets.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "link.h"
#include "secret_wipe.h"
#include "sync_frame.h"
#include "sync_io.h"
#include "sync_log.h"
#include "text_number.h"

namespace {
constexpr const char *kBridge = "br0";  // a literal, shared with the other uses
uint8_t g_heldFrame[SYNC_RECV_MAX];     // the frame a wait took, until it is received

// Told of every address and link change of the namespace: -1 not open yet,
// -2 none to be had.
int g_addressNotices = -1;

void closeRawSock() {
  if (raw_sock >= 0) close(raw_sock);
  raw_sock = -1;
}

void fillIfreq(struct ifreq *ifr, const char *ifname) {
  std::memset(ifr, 0, sizeof *ifr);
  copyBounded(ifr->ifr_name, sizeof ifr->ifr_name, ifname ? ifname : "");
}

// Errors of a socket whose interface has gone away.
bool linkGone(int err) {
  return err == ENETDOWN || err == ENXIO || err == ENODEV;
}

// Puts the filter for typeMask (from the link's typeBase on) on fd, replacing
// the one it has: 0, or -1 with errno.
int attachFilter(int fd, uint32_t typeMask) {
  struct sock_filter prog[kLinkFilterLen];
  linkFilterProgram(syncLink().typeBase, typeMask, prog);
  struct sock_fprog fprog;
  fprog.len = kLinkFilterLen;
  fprog.filter = prog;
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog);
}
}  // namespace

// In the notation of the kernel's bpf_asm (tools/bpf), with B the type base
// and T the type mask;
// written by hand from that source, and run on real frames by the unit test
// (tests/unit/protocol/link_filter_test.cpp):
//
//          ld   #type              ; the kernel's mark of the destination:
//          jeq  #0, host           ;   PACKET_HOST, br0's own MAC
//          jeq  #1, host, drop     ;   PACKET_BROADCAST
//   host:  ld   #vlan_avail        ; a tag the kernel took off the frame
//          jeq  #0, untagged
//          ld   #vlan_tci
//          jset #0xfff, drop       ; a VLAN id: another LAN (id 0 is a priority only)
//   untagged:
//          ldh  [12]
//          jne  #0x2246, drop
//          ldh  [14]               ; the message type
//          sub  #B                 ; below B: wraps round, so dropped next
//          jgt  #31, drop
//          tax
//          ld   #1
//          lsh  x
//          jset #T, keep, drop
//   keep:  ret  #-1
//   drop:  ret  #0
//
// Where br0 has no device for a VLAN, the kernel marks a frame tagged with
// its id as one for another host (PACKET_OTHERHOST) when it takes the tag off;
// the tag test covers the sockets that see the tag still in place.
namespace {
enum { kHost = 3, kUntagged = 7, kTypeBase = 10, kTypeTest = 15, kKeep = 16, kDrop = 17 };
// Jump offsets count from the instruction after the jump.
constexpr uint8_t to(int from, int target) {
  return uint8_t(target - from - 1);
}
// The program with a zero type base and an empty type mask: both are set per
// socket.
const struct sock_filter kLinkFilter[kLinkFilterLen] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_HOST, to(1, kHost), 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_BROADCAST, to(2, kHost), to(2, kDrop)),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, to(4, kUntagged), 0),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_VLAN_TAG)),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x0FFF, to(6, kDrop), 0),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYNC_ETHTYPE, 0, to(8, kDrop)),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 14),
    BPF_STMT(BPF_ALU | BPF_SUB | BPF_K, 0),
    BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 31, to(11, kDrop), 0),
    BPF_STMT(BPF_MISC | BPF_TAX, 0),
    BPF_STMT(BPF_LD | BPF_IMM, 1),
    BPF_STMT(BPF_ALU | BPF_LSH | BPF_X, 0),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0, to(kTypeTest, kKeep), to(kTypeTest, kDrop)),
    BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
    BPF_STMT(BPF_RET | BPF_K, 0),
};
}  // namespace

void linkFilterProgram(uint16_t typeBase, uint32_t typeMask, struct sock_filter *prog) {
  std::memcpy(prog, kLinkFilter, sizeof kLinkFilter);
  prog[kTypeBase].k = typeBase;
  prog[kTypeTest].k = typeMask;
}

int raw_socket_permitted() {
  const int fd = socket(AF_PACKET, SOCK_RAW, htons(SYNC_ETHTYPE));
  if (fd >= 0) {
    close(fd);
    return 1;
  }
  return (errno == EPERM || errno == EACCES) ? 0 : 1;
}

int init() {
  SyncLink &l = syncLink();
  closeRawSock();  // each attempt starts afresh
  // Opened for no protocol: it takes no frame until the bind below names
  // 0x2246, by when the filter is on, so nothing unfiltered is queued.
  raw_sock = socket(AF_PACKET, SOCK_RAW, 0);
  l.waitMs = 0;  // a new socket has no receive time-out
  l.held = -1;   // and nothing taken from it
  if (raw_sock < 0) {
    // %m: the C library's text of errno, as strerror gives it.
    std::printf("%s() raw_sock open error (%i, %m)\n", "init", errno);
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

  if (attachFilter(raw_sock, l.acceptTypes) != 0) {
    std::perror("SO_ATTACH_FILTER");
    closeRawSock();
    return 0;
  }
  // Room for a burst: every extender of a full registry checking in at
  // once, while the loop reads the configuration for the first of them.
  const int rcvbuf = kLinkReceiveBuffer;
  setsockopt(raw_sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  // Each frame's arrival time: a check that was on the link before the
  // configuration was last read is answered from that read (the server's
  // idle and capacity goals rest on it).
  const int on = 1;
  setsockopt(raw_sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

  if (bind(raw_sock, reinterpret_cast<struct sockaddr *>(&socket_address), sizeof socket_address) <
      0) {
    std::perror("Error binding raw socket to interface\n");
    closeRawSock();
    return 0;
  }
  return 1;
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

bool linkAddressUnchanged() {
  if (!linkIsRaw() || g_addressNotices == -2) return false;
  if (g_addressNotices == -1) {
    static const struct sockaddr_nl kGroups = {AF_NETLINK, 0, 0, RTMGRP_LINK | RTMGRP_IPV4_IFADDR};
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd >= 0 && bind(fd, reinterpret_cast<const struct sockaddr *>(&kGroups), sizeof kGroups)) {
      close(fd);
      fd = -1;
    }
    g_addressNotices = fd < 0 ? -2 : fd;
    return false;  // nothing to go by before the first query
  }
  // Each notice is taken and thrown away unread (no buffer: MSG_TRUNC gives
  // its length): that there was one is what counts. ENOBUFS means some
  // were lost.
  static struct msghdr discard;
  bool quiet = true;
  ssize_t n;
  while ((n = recvmsg(g_addressNotices, &discard, MSG_DONTWAIT | MSG_TRUNC)) > 0) quiet = false;
  return quiet && n < 0 && errno == EAGAIN;
}

namespace {
// One frame off the socket into buf (at most cap bytes, the rest of a longer
// frame cut off), with its time stamp into the link object: its byte count,
// or -1 with errno. The kernel's filter has passed only what the loop reads.
int takeFrame(uint8_t *buf, size_t cap, int flags) {
  union {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(struct timespec))];
  } control;
  struct iovec iov = {buf, cap};
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.bytes;
  msg.msg_controllen = sizeof control.bytes;
  const ssize_t n = recvmsg(raw_sock, &msg, flags);
  if (n < 0) return -1;
  // The time stamp is the one control message the socket asks for, and the
  // buffer has room for that one only: it is the first, or there is none.
  syncLink().frameStamp = -1;
  const struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
  if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
      c->cmsg_len >= CMSG_LEN(sizeof(struct timespec))) {
    struct timespec ts;
    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
    syncLink().frameStamp = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  return int(n);
}

// How often the notice is looked at while frames keep coming.
constexpr int64_t kNoticeLookNs = 50 * 1000 * 1000;

// The wait with the notice beside the socket: a frame already queued is
// taken at once, with one call as without a notice (the notice is then
// looked at every 50 ms); otherwise both are polled, and the frame taken when
// the socket has one. As takeFrame; -1 with EAGAIN when no frame came.
int takeFrameOrNotice(SyncLink &l, int timeoutMs) {
  const int n = takeFrame(g_heldFrame, sizeof g_heldFrame, MSG_DONTWAIT);
  const bool none = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (!none && linkMark() - l.noticeLookedAt < kNoticeLookNs) return n;
  struct pollfd p[2] = {{l.noticeFd, POLLIN, 0}, {raw_sock, POLLIN, 0}};
  const int r = poll(p, none ? 2 : 1, none ? timeoutMs : 0);
  l.noticeLookedAt = linkMark();
  if (r > 0 && p[0].revents != 0) l.noticed = true;  // POLLNVAL too: its taker finds it gone
  if (!none) return n;
  if (r > 0 && p[1].revents != 0) return takeFrame(g_heldFrame, sizeof g_heldFrame, MSG_DONTWAIT);
  if (r >= 0) errno = EAGAIN;  // time-out, or the notice alone
  return -1;
}
}  // namespace

int RawLinkIo::open() {
  return init();
}

int RawLinkIo::queryInterface(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac) {
  return read_interface(ifname, ifindex, addr, mac);
}

int RawLinkIo::permitted() {
  return raw_socket_permitted();
}

void RawLinkIo::acceptTypes(uint32_t typeMask) {
  SyncLink &l = syncLink();
  if (typeMask == l.acceptTypes) return;
  // The new filter replaces the old one at once. Should the kernel refuse
  // it, the old one stays and the next call tries again; a socket opened
  // later gets the new one.
  if (raw_sock >= 0 && attachFilter(raw_sock, typeMask) != 0) {
    std::perror("SO_ATTACH_FILTER");
    return;
  }
  l.acceptTypes = typeMask;
}

int RawLinkIo::waitFrameMs(int timeoutMs) {
  SyncLink &l = syncLink();
  if (l.held >= 0) return 1;  // taken by an earlier wait, not received yet
  // No br0 to listen on: the link is tried again every second of the wait, so
  // that a bridge made again is used within a second however long the loop
  // means to wait, and the loop keeps its pace instead of spinning.
  while (raw_sock < 0 && relink() == 0) {
    if (timeoutMs <= 0) return 0;
    struct timeval idle = {1, 0};  // also for a shorter wait: nothing is sent meanwhile
    select(0, nullptr, nullptr, nullptr, &idle);
    timeoutMs -= 1000;
  }
  int n;
  if (l.noticeFd >= 0 && timeoutMs > 0) {
    n = takeFrameOrNotice(l, timeoutMs);
  } else {
    // The wait is a receive that blocks up to the socket's receive time-out:
    // a frame already queued is taken at once (extenders that came up
    // together check in together), the wake-up costs less than a select's,
    // and the frame is in hand when it ends. The time-out is set again only
    // when the wait's length changes.
    if (timeoutMs > 0 && l.waitMs != timeoutMs) {
      struct timeval tv = {time_t(timeoutMs / 1000), suseconds_t(timeoutMs % 1000) * 1000};
      if (setsockopt(raw_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
      l.waitMs = timeoutMs;
    }
    n = takeFrame(g_heldFrame, sizeof g_heldFrame, timeoutMs > 0 ? 0 : MSG_DONTWAIT);
  }
  if (n >= 0) {
    l.held = n;
    return 1;
  }
  // Time-out, or a stop and continue (which ends a wait with a time-out):
  // no frame this pass.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  if (linkGone(errno)) relink();
  return -1;
}

int RawLinkIo::receive(uint8_t *buf, size_t cap) {
  SyncLink &l = syncLink();
  if (l.held >= 0) {
    const size_t n = std::min(size_t(l.held), cap);
    std::memcpy(buf, g_heldFrame, n);
    // A CONFIG_ACK carries the Wi-Fi keys: the caller's buffer is the one
    // copy it wipes when done.
    wipeSecret(g_heldFrame, size_t(l.held));
    l.held = -1;
    return int(n);
  }
  const int n = takeFrame(buf, cap, 0);
  if (n < 0 && linkGone(errno)) relink();
  return n;
}

int RawLinkIo::send(const uint8_t *frame, size_t len) {
  const ssize_t n =
      sendto(raw_sock, frame, len, 0, reinterpret_cast<const struct sockaddr *>(&socket_address),
             sizeof socket_address);
  if (n < 0 && linkGone(errno)) relink();  // the failed send stays failed
  return n < 0 ? -1 : 0;
}

uint32_t RawLinkIo::now() {
  // time(), read from the clock the frames' time stamps are compared with.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint32_t(ts.tv_sec);
}

int64_t RawLinkIo::monoMs() {
  return linkMark() / 1000000;
}

void RawLinkIo::sleepSec(unsigned seconds) {
  // A select without descriptors, as the wait without br0 in waitFrame: the
  // daemons handle no signal, so nothing cuts it short (a stop and continue
  // restarts it with the time left), and the time-scaling preload of the
  // accelerated tests scales it as it scales the waits for frames.
  struct timeval tv = {time_t(seconds), 0};
  select(0, nullptr, nullptr, nullptr, &tv);
}
