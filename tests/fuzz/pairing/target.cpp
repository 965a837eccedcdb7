// Pairing frames from the input, into a pressed extender and then into a
// pressed gateway. Each chunk [kind][bytes...]: kind 0 the bytes as a frame
// (to both), 1 a gateway's proper offer to the extender's latest hello, 2 a
// PAIR_KEY sealed under the real exchange key with the bytes as plaintext
// (mode byte and key), 3 the bytes as a frame to the gateway only.
// The extender stores a key only from a sealed key of its exchange with a
// known mode; the gateway sends a key only after a hello and a reveal of the
// key committed to; every pairing frame sent parses; nothing is left held.
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/fuzz_platform.h"
#include "../common/fuzz_util.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "pair_program.h"
#include "pairing.h"
#include "sync_io.h"

namespace {
const uint8_t kGw[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kOwn[6] = {0x02, 0, 0, 0, 0, 0x0A};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

using Bytes = std::vector<uint8_t>;

// The latest sent frame of a type, from byte 29 on: its body.
bool latestBody(const FakeLink &l, uint16_t type, Bytes *out) {
  for (auto it = l.sent.rbegin(); it != l.sent.rend(); ++it) {
    if (it->size() >= 61 && get_be16(it->data() + 14) == type) {
      out->assign(it->begin() + 29, it->end());
      return true;
    }
  }
  return false;
}

void checkSentParse(const FakeLink &l) {
  for (const Bytes &f : l.sent) {
    FUZZ_CHECK(f.size() <= 1514);
    if (f.size() >= 16 && pairIsPairingType(get_be16(f.data() + 14))) {
      PairFrame p;
      FUZZ_CHECK(pairParse(f.data(), f.size(), &p) == PAIR_RES_OK);
    }
  }
}

void runExtender(const std::vector<Bytes> &chunks) {
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  FakeLink link;
  setSyncIo(&link);
  static PairState ps;
  pair_begin(ps, PAIR_ROLE_EXTENDER, kOwn);
  pair_pass(ps);

  static PairKeyPair gw;
  if (gw.pk[0] == 0 && gw.pk[1] == 0) FUZZ_CHECK(pairNewKeyPair(&gw) == 0);
  bool validKey = false;
  for (const Bytes &c : chunks) {
    if (c.empty() || c[0] == 3) continue;
    Bytes body(c.begin() + 1, c.end()), got;
    if (c[0] == 1 && latestBody(link, PAIR_HELLO, &got)) {
      uint8_t f[PAIR_FRAME_MAX];
      link.queue(Bytes(f, f + pairBuild(PAIR_OFFER, kGw, kBcast, got.data(), gw.pk, f)));
    } else if (c[0] == 2 && latestBody(link, PAIR_REVEAL, &got)) {
      uint8_t key[32], f[PAIR_KEY_LEN], pt[PAIR_SECRET_LEN] = {};
      if (pairGatewayKey(&gw, got.data(), key) != 0) continue;
      pairSealKeyWithNonce(key, kGw, kOwn, 0, pt, key, f);  // the header; body resealed below
      if (!body.empty())
        std::memcpy(pt, body.data(), body.size() < sizeof pt ? body.size() : sizeof pt);
      unsigned long long n = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(f + 53, &n, pt, sizeof pt, f, 29, nullptr, f + 29,
                                                 key);
      validKey = validKey || pt[0] <= CMS_SYNC_MODE_STRICT;
      link.queue(Bytes(f, f + sizeof f));
    } else if (c[0] == 0) {
      link.queue(body);
    } else {
      continue;
    }
    pair_pass(ps);
  }
  checkSentParse(link);
  if (!validKey) {
    FUZZ_CHECK(fakecms::model().syncKey.empty());
    FUZZ_CHECK(!fakecms::flash().has_value());
  }
  fuzzCheckPlatformBalanced();
  setSyncIo(nullptr);
}

void runGateway(const std::vector<Bytes> &chunks) {
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  FakeLink link;
  setSyncIo(&link);
  static PairState ps;
  pair_begin(ps, PAIR_ROLE_GATEWAY, kGw);
  pair_pass(ps);
  size_t hellos = 0, reveals = 0;
  for (const Bytes &c : chunks) {
    if (c.empty() || (c[0] != 0 && c[0] != 3)) continue;
    const Bytes f(c.begin() + 1, c.end());
    if (f.size() >= 16 && get_be16(f.data() + 14) == PAIR_HELLO) ++hellos;
    if (f.size() >= 16 && get_be16(f.data() + 14) == PAIR_REVEAL) ++reveals;
    link.queue(f);
    pair_pass(ps);
  }
  checkSentParse(link);
  size_t keys = 0;
  for (const Bytes &f : link.sent) keys += f.size() >= 16 && get_be16(f.data() + 14) == PAIR_KEY;
  FUZZ_CHECK(keys == 0 || (hellos > 0 && keys <= reveals));
  fuzzCheckPlatformBalanced();
  setSyncIo(nullptr);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<Bytes> chunks = splitFrames(data, size, 24);
  runExtender(chunks);
  runGateway(chunks);
  return 0;
}
