// Authentic secured requests of any content, and their altered copies,
// received by a strict server's pass. Each input chunk is [kind][challenge
// and text bytes...], sealed with the household key (kind picks the type and
// whether one byte of the sealed frame is flipped). The server answers only
// frames that open; every answer opens with the key, is an answer to the
// type asked, binds the request's challenge and fits the link; the registry
// stays within its bound with checked values; the platform gets every object
// back.
#include <cstring>
#include <string>
#include <vector>

#include "../common/fuzz_platform.h"
#include "../common/fuzz_util.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "plc_registry.h"
#include "secure_frame.h"
#include "server_loop.h"
#include "sync_io.h"

namespace {
const uint8_t kGw[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kExt[6] = {0x02, 0, 0, 0, 0, 0x0A};
const uint16_t kTypes[4] = {SEC_DISCOVER, SEC_REQ, SEC_CHECK, SEC_OFFER};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string listPath = fuzzScratchDir() + "/plc_list.txt";
  static SecKeys keys;
  static const std::vector<uint8_t> key(32, 0x5e);
  if (!keys.ready) FUZZ_CHECK(secDeriveKeys(key.data(), &keys) == SEC_RES_OK);
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  fakecms::setSyncMode(CMS_SYNC_MODE_STRICT);
  fakecms::setSyncKey(key);
  FakeLink link;
  setSyncIo(&link);
  ServerState s;
  FUZZ_CHECK(server_init(s, kGw, listPath.c_str()));

  struct Sent {
    uint16_t type;
    bool intact;
    uint8_t challenge[SEC_CHALLENGE_LEN];
  };
  std::vector<Sent> asked;
  for (auto &chunk : splitFrames(data, size, 16)) {
    if (chunk.empty()) continue;
    const uint8_t kind = chunk[0];
    static SecMessage m;
    secWipeMessage(&m);
    m.type = kTypes[kind & 3];
    const size_t body = chunk.size() - 1;
    const size_t ch = body < SEC_CHALLENGE_LEN ? body : SEC_CHALLENGE_LEN;
    std::memcpy(m.challenge, chunk.data() + 1, ch);
    if (m.type == SEC_CHECK) {
      m.textLen = body - ch > SEC_IDENTITY_MAX ? SEC_IDENTITY_MAX : body - ch;
      std::memcpy(m.text, chunk.data() + 1 + ch, m.textLen);
      for (size_t i = 0; i < m.textLen; ++i)
        if (m.text[i] == '\0') m.text[i] = ' ';  // texts carry no NUL
    }
    uint8_t out[SEC_FRAME_MAX];
    size_t n = 0;
    // SEC_OFFER is sealed with the client key here: a server-bound frame of an answer type.
    FUZZ_CHECK(secSeal(&keys, kExt, kGw, &m, out, sizeof out, &n) == SEC_RES_OK ||
               m.type == SEC_OFFER);
    if (n == 0) continue;
    const bool flip = (kind & 0x80) != 0;
    if (flip) out[size_t(kind & 0x7f) * 7 % n] ^= uint8_t(1u << (kind % 8));
    link.queue(std::vector<uint8_t>(out, out + n));
    Sent a;
    a.type = m.type;
    a.intact = !flip;
    std::memcpy(a.challenge, m.challenge, sizeof a.challenge);
    asked.push_back(a);
  }
  for (int i = 0; i < 40 && !link.inbox.empty(); ++i) server_pass(s);

  // Answers come in request order, one per intact request of a request type.
  size_t next = 0;
  for (auto &frame : link.sent) {
    FUZZ_CHECK(frame.size() >= SYNC_HDR_LEN + SEC_OVERHEAD && frame.size() <= 1514);
    static SecMessage a;
    FUZZ_CHECK(secOpen(&keys, SEC_ROLE_CLIENT, frame.data(), frame.size(), &a, nullptr) ==
               SEC_RES_OK);
    if (a.type == SEC_NOTIFY) continue;
    while (next < asked.size() && !(asked[next].intact && asked[next].type != SEC_OFFER)) ++next;
    FUZZ_CHECK(next < asked.size());
    FUZZ_CHECK(a.type == asked[next].type + 1);
    FUZZ_CHECK(std::memcmp(a.challenge, asked[next].challenge, SEC_CHALLENGE_LEN) == 0);
    ++next;
  }
  FUZZ_CHECK(plcInfoCount(s.chain) <= kPlcRegistryMax);
  for (const PlcInfoNode *n = s.chain->next; n; n = n->next)
    FUZZ_CHECK(plcIpIsDottedQuad(n->ip) && plcMacIsHexPairs(n->mac));
  fuzzCheckPlatformBalanced();
  server_reset(s);
  setSyncIo(nullptr);
  return 0;
}
