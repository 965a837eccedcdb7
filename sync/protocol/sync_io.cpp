// sync_io.cpp - the process's link object and its real operations: the raw
// packet socket with its frames' time stamps, select, time and sleep.
#include "sync_io.h"

#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "link.h"
#include "secret_wipe.h"
#include "sync_frame.h"

namespace {
RawLinkIo g_rawIo;
SyncLink g_link = {-1, {}, 0, 0, {0, 0, 0, 0, 0, 0}, &g_rawIo, 0, -1, -1};
uint8_t g_heldFrame[SYNC_RECV_MAX];  // the frame a wait took, until it is received
constexpr int64_t kSecondNs = 1000000000;

int64_t nsOf(const struct timespec &ts) {
  return int64_t(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}

int64_t clockNs(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return nsOf(ts);
}

// Told of every address and link change of the namespace: -1 not open yet,
// -2 none to be had.
int g_addressNotices = -1;
}  // namespace

bool linkAddressUnchanged() {
  if (g_link.io != &g_rawIo || g_addressNotices == -2) return false;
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

SyncLink &syncLink() {
  return g_link;
}

SyncIo &syncIo() {
  return *g_link.io;
}

void setSyncIo(SyncIo *io) {
  g_link.io = io ? io : &g_rawIo;
}

int RawLinkIo::open() {
  return init();
}

int RawLinkIo::queryInterface(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac) {
  return read_interface(ifname, ifindex, addr, mac);
}

int RawLinkIo::permitted() {
  return raw_socket_permitted();
}

namespace {
// Errors of a socket whose interface has gone away.
bool linkGone(int err) {
  return err == ENETDOWN || err == ENXIO || err == ENODEV;
}

// One frame off the socket into buf (at most cap bytes, the rest of a longer
// frame cut off): its byte count, 0 for a frame not meant for this host, or
// -1 with errno. The source address gives the packet type, the control data
// the VLAN tag.
int takeFrame(uint8_t *buf, size_t cap, int flags) {
  struct sockaddr_ll from;
  std::memset(&from, 0, sizeof from);
  union {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(struct tpacket_auxdata)) + CMSG_SPACE(sizeof(struct timespec))];
  } control;
  struct iovec iov = {buf, cap};
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.bytes;
  msg.msg_controllen = sizeof control.bytes;
  const ssize_t n = recvmsg(raw_sock, &msg, flags);
  if (n < 0) return -1;
  struct tpacket_auxdata aux;
  bool haveAux = false;
  syncLink().frameStamp = -1;
  // The two messages asked for: the auxiliary data and the time stamp. The
  // walk is CMSG_NXTHDR's, written out (it would be an import).
  for (size_t at = 0; at + sizeof(struct cmsghdr) <= size_t(msg.msg_controllen);) {
    const auto *c = reinterpret_cast<const struct cmsghdr *>(control.bytes + at);
    if (c->cmsg_len < sizeof(struct cmsghdr) || c->cmsg_len > msg.msg_controllen - at) break;
    if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA &&
        c->cmsg_len >= CMSG_LEN(sizeof aux)) {
      std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
      haveAux = true;
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
               c->cmsg_len >= CMSG_LEN(sizeof(struct timespec))) {
      struct timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      syncLink().frameStamp = nsOf(ts);
    }
    at += CMSG_ALIGN(c->cmsg_len);
  }
  if (linkFrameForUs(from.sll_pkttype, haveAux ? &aux : nullptr)) return int(n);
  wipeSecret(buf, size_t(n));  // another host's answer may carry its keys
  return 0;
}
}  // namespace

int RawLinkIo::waitFrame(int timeoutSec) {
  SyncLink &l = syncLink();
  if (l.held >= 0) return 1;  // taken by an earlier wait, not received yet
  // No br0 to listen on: the link is tried again every second of the wait, so
  // that a bridge made again is used within a second however long the loop
  // means to wait, and the loop keeps its pace instead of spinning.
  while (raw_sock < 0 && relink() == 0) {
    if (timeoutSec <= 0) return 0;
    struct timeval idle = {1, 0};
    select(0, nullptr, nullptr, nullptr, &idle);
    --timeoutSec;
  }
  // The wait is a receive that blocks up to the socket's receive time-out: a
  // frame already queued is taken at once (extenders that came up together
  // check in together), the wake-up costs less than a select's, and the
  // frame is in hand when it ends. The time-out is set again only when the
  // wait's length changes.
  if (timeoutSec > 0 && l.waitSec != timeoutSec) {
    struct timeval tv = {time_t(timeoutSec), 0};
    if (setsockopt(raw_sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
    l.waitSec = timeoutSec;
  }
  const int n = takeFrame(g_heldFrame, sizeof g_heldFrame, timeoutSec > 0 ? 0 : MSG_DONTWAIT);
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

bool linkFrameBeforeMark(int64_t frameAt, int64_t mark, int64_t now) {
  return frameAt >= 0 && frameAt < mark && now >= mark && now - mark <= kSecondNs;
}

int64_t linkArrivalFromStamp(int64_t stampRealNs, int64_t realNowNs, int64_t monoNowNs) {
  const int64_t age = realNowNs - stampRealNs;
  return stampRealNs >= 0 && age >= 0 && age <= kSecondNs ? monoNowNs - age : -1;
}

int64_t linkMark() {
  return clockNs(CLOCK_MONOTONIC);
}

bool linkReceivedBefore(int64_t mark) {
  const int64_t mono = clockNs(CLOCK_MONOTONIC);
  const int64_t at = linkArrivalFromStamp(syncLink().frameStamp, clockNs(CLOCK_REALTIME), mono);
  return linkFrameBeforeMark(at, mark, mono);
}

uint32_t RawLinkIo::now() {
  return uint32_t(time(nullptr));
}

void RawLinkIo::sleepSec(unsigned seconds) {
  // A select without descriptors, as the wait without br0 in waitFrame: the
  // daemons handle no signal, so nothing cuts it short (a stop and continue
  // restarts it with the time left), and the time-scaling preload of the
  // accelerated tests scales it as it scales the waits for frames.
  struct timeval tv = {time_t(seconds), 0};
  select(0, nullptr, nullptr, nullptr, &tv);
}
