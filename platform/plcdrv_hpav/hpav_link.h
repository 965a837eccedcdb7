// The one place of the standard driver that touches a socket: a packet
// socket for EtherType 0x88E1 on one interface, and the request/answer
// exchange over it (a time-out per try, one retry, answers checked against
// the request, fragmented answers reassembled or dropped whole).
#ifndef PLCDRV_HPAV_LINK_H
#define PLCDRV_HPAV_LINK_H

#include <net/if.h>

#include "mme_codec.h"

namespace hpav {

struct Link {
  bool is_open;
  int fd;
  int ifindex;
  uint8_t own_mac[6];
  int timeout_ms;  // one try
  char ifname[IF_NAMESIZE];
  Reassembly reasm;
  uint8_t frame[kMaxFrameLen + 4];
  uint8_t answer[kMaxBody];
};

// The body of an answer fits the message (and the request it answers: an
// echoed nonce, the request type). ctx is the caller's.
using BodyCheck = bool (*)(const uint8_t *body, size_t len, const void *ctx);

enum class Outcome {
  kAnswer,    // a checked answer: body, len, src
  kError,     // the station refused the request: err
  kNoAnswer,  // nothing acceptable in both tries
};

struct Answer {
  Outcome outcome;
  const uint8_t *body;  // in the link's buffer, valid until the next request
  size_t len;
  uint8_t src[6];
  MmeError err;
};

// Opens the socket on ifname; false (and one line on stderr) on failure.
bool link_open(Link *l, const char *ifname, int timeout_ms);
void link_close(Link *l);
inline bool link_is_open(const Link *l) {
  return l->is_open;
}

// Sends the request to dst and waits for its answer, twice at most.
Answer link_request(Link *l, const uint8_t dst[6], uint16_t mmtype, const uint8_t *body, size_t len,
                    BodyCheck check, const void *ctx);

// Sends the request to every station and hands each checked answer (one per
// source) to on_answer until the wait ends; a second try only when nothing
// came. Returns the number of sources that answered.
using OnAnswer = void (*)(const uint8_t src[6], const uint8_t *body, size_t len, void *ctx);
int link_broadcast(Link *l, uint16_t mmtype, const uint8_t *body, size_t len, BodyCheck check,
                   const void *check_ctx, OnAnswer on_answer, void *answer_ctx);

}  // namespace hpav

#endif  // PLCDRV_HPAV_LINK_H
