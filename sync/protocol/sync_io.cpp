// sync_io.cpp - the process's link object and its real operations: the raw
// packet socket, select, time and sleep.
#include "sync_io.h"

#include <linux/if_packet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "link.h"

namespace {
RawLinkIo g_rawIo;
SyncLink g_link = {-1, {}, 0, 0, {0, 0, 0, 0, 0, 0}, &g_rawIo};
}  // namespace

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
}  // namespace

int RawLinkIo::waitFrame(int timeoutSec) {
  // No br0 to listen on: the link is tried again every second of the wait, so
  // that a bridge made again is used within a second however long the loop
  // means to wait, and the loop keeps its pace instead of spinning.
  while (raw_sock < 0 && relink() == 0) {
    if (timeoutSec <= 0) return 0;
    struct timeval idle = {1, 0};
    select(0, nullptr, nullptr, nullptr, &idle);
    --timeoutSec;
  }
  // After a frame, one already queued is taken without a select: a burst of
  // checks (extenders that came up together check in together) costs one
  // wait, and a select that finds a frame ready costs more than this peek.
  char first;
  if (lastWaitFound_ && recv(raw_sock, &first, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) return 1;
  lastWaitFound_ = false;
  if (raw_sock >= FD_SETSIZE) return -1;
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(raw_sock, &readSet);
  struct timeval tv;
  tv.tv_sec = timeoutSec;
  tv.tv_usec = 0;
  const int r = select(raw_sock + 1, &readSet, nullptr, nullptr, &tv);
  if (r < 0) return -1;
  lastWaitFound_ = r > 0 && FD_ISSET(raw_sock, &readSet);
  return lastWaitFound_ ? 1 : 0;
}

int RawLinkIo::receive(uint8_t *buf, size_t cap) {
  // The source address for the packet type, the control data for the VLAN
  // tag: frames not meant for this host are dropped here.
  struct sockaddr_ll from;
  std::memset(&from, 0, sizeof from);
  union {
    struct cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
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
  const ssize_t n = recvmsg(raw_sock, &msg, 0);
  if (n < 0) {
    if (linkGone(errno)) relink();
    return -1;
  }
  struct tpacket_auxdata aux;
  bool haveAux = false;
  // The control buffer has room for one message, the auxiliary data asked for.
  const struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
  if (c != nullptr && c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA &&
      c->cmsg_len >= CMSG_LEN(sizeof aux)) {
    std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
    haveAux = true;
  }
  if (!linkFrameForUs(from.sll_pkttype, haveAux ? &aux : nullptr)) return 0;
  return int(n);
}

int RawLinkIo::send(const uint8_t *frame, size_t len) {
  const ssize_t n =
      sendto(raw_sock, frame, len, 0, reinterpret_cast<const struct sockaddr *>(&socket_address),
             sizeof socket_address);
  if (n < 0 && linkGone(errno)) relink();  // the failed send stays failed
  return n < 0 ? -1 : 0;
}

uint32_t RawLinkIo::now() {
  return uint32_t(time(nullptr));
}

void RawLinkIo::sleepSec(unsigned seconds) {
  // A select without descriptors, as the idle wait in waitFrame: the daemons
  // handle no signal, so nothing cuts it short (a stop and continue restarts
  // it with the time left), and the time-scaling preload of the accelerated
  // tests scales it as it scales the waits for frames.
  struct timeval tv = {time_t(seconds), 0};
  select(0, nullptr, nullptr, nullptr, &tv);
}
