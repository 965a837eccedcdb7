// Secured frames as received by either side, and sealed messages with bytes
// changed on the way. The first input byte picks the mode:
//   0: the rest are frames (see splitFrames), each opened as server and client;
//   1: a message (type, CRC, challenge, text) sealed, then opened;
//   2: a frame sealed from the input as is, then every input byte after the
//      first 80 XORed onto it: it opens only when nothing changed.
// Invariants: no read past the input (each frame is its own heap block), a
// rejected frame leaves the message zero-filled and the challenges as they
// were, an opened one is well formed, a sealed one fits 1514 bytes and opens
// to the same fields.
#include <sodium.h>

#include <cstring>
#include <vector>

#include "../common/fuzz_util.h"
#include "secure_frame.h"

namespace {
const uint8_t kGw[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kExt[6] = {0x02, 0, 0, 0, 0, 0x0a};

const SecKeys &keys() {
  static SecKeys k = [] {
    uint8_t sync[SEC_KEY_LEN];
    for (size_t i = 0; i < sizeof sync; ++i) sync[i] = uint8_t(i);  // the seeds' key
    SecKeys out;
    FUZZ_CHECK(secDeriveKeys(sync, &out) == SEC_RES_OK);
    return out;
  }();
  return k;
}

bool isZero(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

bool isRequest(uint16_t t) {
  return t == SEC_DISCOVER || t == SEC_REQ || t == SEC_CHECK;
}

size_t textMaxOf(uint16_t t) {
  return t == SEC_ACK ? SEC_SNAPSHOT_MAX : t == SEC_CHECK ? SEC_IDENTITY_MAX : 0;
}

// Opens f as role; checks the invariants of either outcome.
int openChecked(SecRole role, const std::vector<uint8_t> &f, SecChallenges *c, SecMessage *m) {
  SecChallenges before = *c;
  uint8_t src[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  const int rc = secOpen(&keys(), role, f.data(), f.size(), m, src);
  FUZZ_CHECK(rc >= 0 && rc < SEC_RESULT_COUNT);
  if (rc != SEC_RES_OK) {
    FUZZ_CHECK(isZero(m, sizeof *m));
    FUZZ_CHECK(src[0] == 0xAA && src[5] == 0xAA);
    FUZZ_CHECK(!secChallengeTake(c, m));  // a zero-filled message binds nothing
    FUZZ_CHECK(std::memcmp(&before, c, sizeof before) == 0);
    return rc;
  }
  FUZZ_CHECK(secIsSecuredType(m->type));
  FUZZ_CHECK(isRequest(m->type) == (role == SEC_ROLE_SERVER));
  FUZZ_CHECK(m->textLen <= textMaxOf(m->type));
  FUZZ_CHECK(strlen(m->text) == m->textLen);
  FUZZ_CHECK(std::memcmp(src, f.data() + 6, 6) == 0);
  return rc;
}

SecMessage messageFrom(const uint8_t *data, size_t size) {
  SecMessage m;
  std::memset(&m, 0, sizeof m);
  if (size < 21) return m;
  m.type = uint16_t(SEC_DISCOVER + data[0] % 7);
  m.crc = get_be32(data + 1);
  std::memcpy(m.challenge, data + 5, SEC_CHALLENGE_LEN);
  size_t n = size - 21;
  if (n > sizeof m.text - 1) n = sizeof m.text - 1;
  std::memcpy(m.text, data + 21, n);  // may hold NULs: the text ends at the first
  return m;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  SecChallenges c;
  secChallengeClear(&c);
  uint8_t scratch[SEC_CHALLENGE_LEN];
  for (uint8_t k = 0; k < SEC_KIND_COUNT; ++k) secChallengeNew(&c, SecRequestKind(k), scratch);
  SecMessage m;
  const uint8_t mode = data[0] % 3;

  if (mode == 0) {
    for (auto &f : splitFrames(data + 1, size - 1, 32)) {
      openChecked(SEC_ROLE_SERVER, f, &c, &m);
      openChecked(SEC_ROLE_CLIENT, f, &c, &m);
    }
    return 0;
  }

  const SecMessage in = messageFrom(data + 1, size - 1);
  if (in.type == 0) return 0;
  const bool req = isRequest(in.type);
  uint8_t out[SEC_FRAME_MAX];
  size_t n = 0;
  const int rc = secSeal(&keys(), req ? kExt : kGw, req ? kGw : kExt, &in, out, sizeof out, &n);
  const size_t len = strlen(in.text);
  const size_t max = textMaxOf(in.type);
  if (max > 0 && len > max) {
    FUZZ_CHECK(rc == SEC_RES_TOO_BIG && n == 0);
    return 0;
  }
  FUZZ_CHECK(rc == SEC_RES_OK && n <= SEC_FRAME_MAX && get_be32(out + 20) == n);
  std::vector<uint8_t> f(out, out + n);
  const SecRole role = req ? SEC_ROLE_SERVER : SEC_ROLE_CLIENT;

  if (mode == 1) {
    FUZZ_CHECK(openChecked(role, f, &c, &m) == SEC_RES_OK);
    FUZZ_CHECK(m.type == in.type);
    FUZZ_CHECK(m.textLen == (max > 0 ? len : 0));
    FUZZ_CHECK(std::memcmp(m.text, in.text, m.textLen) == 0);
    if (in.type != SEC_NOTIFY) FUZZ_CHECK(std::memcmp(m.challenge, in.challenge, 16) == 0);
    const bool hasCrc = in.type == SEC_ACK || in.type == SEC_OK || in.type == SEC_NOTIFY;
    FUZZ_CHECK(m.crc == (hasCrc ? in.crc : 0));
    return 0;
  }

  // mode 2: change bytes of the sealed frame.
  bool changed = false;
  for (size_t i = 81; i < size; ++i) {
    const size_t at = (i - 81) % f.size();
    if (data[i]) changed = true;  // two XORs at one offset may cancel: compare below
    f[at] ^= data[i];
  }
  changed = changed && std::memcmp(f.data(), out, n) != 0;
  const int orc = openChecked(role, f, &c, &m);
  FUZZ_CHECK(changed ? orc != SEC_RES_OK : orc == SEC_RES_OK);
  sodium_memzero(out, sizeof out);
  return 0;
}
