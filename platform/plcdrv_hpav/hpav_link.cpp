// Packet socket and request/answer exchange of the standard driver.
#include "hpav_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace hpav {
namespace {

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool send_frame(Link *l, const uint8_t dst[6], uint16_t mmtype, const uint8_t *body, size_t len) {
  size_t n = encode_frame(l->frame, sizeof l->frame, dst, l->own_mac, mmtype, body, len);
  if (!n) return false;
  struct sockaddr_ll to;
  memset(&to, 0, sizeof to);
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(kEtherType);
  to.sll_ifindex = l->ifindex;
  to.sll_halen = 6;
  memcpy(to.sll_addr, dst, 6);
  return sendto(l->fd, l->frame, n, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to) ==
         static_cast<ssize_t>(n);
}

// Frames left over from an earlier request (late answers) are not answers
// to the next one.
void drain(Link *l) {
  while (recv(l->fd, l->frame, sizeof l->frame, MSG_DONTWAIT) >= 0) {
  }
}

// One received frame addressed to us, or false when the wait ended.
bool receive(Link *l, long long deadline, size_t *n) {
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    struct pollfd pfd = {l->fd, POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    struct sockaddr_ll from;
    socklen_t flen = sizeof from;
    // MSG_TRUNC: the frame's real length, so that a cut frame is not read as whole.
    ssize_t got = recvfrom(l->fd, l->frame, sizeof l->frame, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<struct sockaddr *>(&from), &flen);
    if (got < 0 || static_cast<size_t>(got) > sizeof l->frame) continue;
    if (from.sll_pkttype == PACKET_OUTGOING) continue;  // another program's request
    *n = static_cast<size_t>(got);
    return true;
  }
}

struct Pending {
  const uint8_t *dst;  // null: broadcast, any source
  uint16_t mmtype;
  BodyCheck check;
  const void *ctx;
};

enum class Step { kNone, kAnswer, kError };

// Classifies one received frame against the pending request. An answer's
// body lands in l->answer (reassembled when fragmented).
Step classify(Link *l, const Pending &p, size_t n, MmeHeader *h, size_t *len, MmeError *err) {
  const uint8_t *body;
  size_t blen;
  if (!decode_frame(l->frame, n, h, &body, &blen)) return Step::kNone;
  if (memcmp(h->dst, l->own_mac, 6) != 0) return Step::kNone;
  if (p.dst && memcmp(h->src, p.dst, 6) != 0) return Step::kNone;
  if (h->mmtype == CM_MME_ERROR_IND) {
    if (h->nf_mi || !decode_mme_error(body, blen, err) || err->rx_mmtype != p.mmtype)
      return Step::kNone;
    return p.dst ? Step::kError : Step::kNone;
  }
  if (h->mmtype != cnf_of(p.mmtype)) return Step::kNone;
  if (h->nf_mi) {
    FragStep s = reassembly_add(&l->reasm, *h, body, blen, l->answer, sizeof l->answer, len);
    if (s != FragStep::kComplete) return Step::kNone;
  } else {
    if (blen > sizeof l->answer) return Step::kNone;
    memcpy(l->answer, body, blen);
    *len = blen;
  }
  if (p.check && !p.check(l->answer, *len, p.ctx)) return Step::kNone;
  return Step::kAnswer;
}

}  // namespace

bool link_open(Link *l, const char *ifname, int timeout_ms) {
  l->is_open = false;
  l->fd = -1;
  l->timeout_ms = timeout_ms;
  reassembly_reset(&l->reasm);
  if (!ifname || strlen(ifname) >= sizeof l->ifname) {
    fprintf(stderr, "plcdrv_hpav: no interface name\n");
    return false;
  }
  snprintf(l->ifname, sizeof l->ifname, "%s", ifname);
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kEtherType));
  if (fd < 0) {
    fprintf(stderr, "plcdrv_hpav: no packet socket: %s%s\n", strerror(errno),
            errno == EPERM ? " (needs CAP_NET_RAW)" : "");
    return false;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", l->ifname);
  if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
    fprintf(stderr, "plcdrv_hpav: interface %s: %s\n", l->ifname, strerror(errno));
    close(fd);
    return false;
  }
  l->ifindex = ifr.ifr_ifindex;
  if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0 || ifr.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
    fprintf(stderr, "plcdrv_hpav: interface %s has no Ethernet address\n", l->ifname);
    close(fd);
    return false;
  }
  memcpy(l->own_mac, ifr.ifr_hwaddr.sa_data, 6);
  struct sockaddr_ll at;
  memset(&at, 0, sizeof at);
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(kEtherType);
  at.sll_ifindex = l->ifindex;
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&at), sizeof at) < 0) {
    fprintf(stderr, "plcdrv_hpav: bind to %s: %s\n", l->ifname, strerror(errno));
    close(fd);
    return false;
  }
  l->fd = fd;
  l->is_open = true;
  return true;
}

void link_close(Link *l) {
  if (l->is_open) close(l->fd);
  l->is_open = false;
  l->fd = -1;
}

Answer link_request(Link *l, const uint8_t dst[6], uint16_t mmtype, const uint8_t *body, size_t len,
                    BodyCheck check, const void *ctx) {
  Answer a;
  memset(&a, 0, sizeof a);
  a.outcome = Outcome::kNoAnswer;
  if (!l->is_open) return a;
  const Pending p = {dst, mmtype, check, ctx};
  drain(l);
  for (int attempt = 0; attempt < 2; ++attempt) {
    reassembly_reset(&l->reasm);
    long long deadline = now_ms() + l->timeout_ms;
    if (!send_frame(l, dst, mmtype, body, len)) continue;
    size_t n;
    while (receive(l, deadline, &n)) {
      MmeHeader h;
      size_t alen = 0;
      Step s = classify(l, p, n, &h, &alen, &a.err);
      if (s == Step::kNone) continue;
      memcpy(a.src, h.src, 6);
      if (s == Step::kError) {
        a.outcome = Outcome::kError;
        return a;
      }
      a.outcome = Outcome::kAnswer;
      a.body = l->answer;
      a.len = alen;
      return a;
    }
  }
  return a;
}

int link_broadcast(Link *l, uint16_t mmtype, const uint8_t *body, size_t len, BodyCheck check,
                   const void *check_ctx, OnAnswer on_answer, void *answer_ctx) {
  if (!l->is_open) return 0;
  const Pending p = {nullptr, mmtype, check, check_ctx};
  enum { kMaxSources = 64 };
  uint8_t seen[kMaxSources][6];
  int nseen = 0;
  drain(l);
  for (int attempt = 0; attempt < 2 && nseen == 0; ++attempt) {
    reassembly_reset(&l->reasm);
    long long deadline = now_ms() + l->timeout_ms;
    if (!send_frame(l, kBroadcast, mmtype, body, len)) continue;
    size_t n;
    while (nseen < kMaxSources && receive(l, deadline, &n)) {
      MmeHeader h;
      size_t alen = 0;
      MmeError err;
      if (classify(l, p, n, &h, &alen, &err) != Step::kAnswer) continue;
      bool dup = false;
      for (int i = 0; i < nseen && !dup; ++i) dup = memcmp(seen[i], h.src, 6) == 0;
      if (dup) continue;
      memcpy(seen[nseen++], h.src, 6);
      on_answer(h.src, l->answer, alen, answer_ctx);
    }
  }
  return nseen;
}

}  // namespace hpav
