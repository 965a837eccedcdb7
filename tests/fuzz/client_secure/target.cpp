// A strict client's passes against a server with the key whose answers come
// from the input: each time the client sends a request, the next input chunk
// [kind][crc 4][text...] becomes a sealed answer (kind picks OFFER, ACK, OK or
// NOTIFY, whether it binds the request's challenge or another, and whether
// one byte is flipped). The client sends only sealed requests that open with
// the key, takes no more answers than it sent requests, applies settings only
// from a bound SEC_ACK, and returns every object to the platform.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../common/fuzz_platform.h"
#include "../common/fuzz_util.h"
#include "client.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "secure_frame.h"
#include "sync_io.h"

namespace {
const uint8_t kServer[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kOwn[6] = {0x02, 0, 0, 0, 0, 0x0A};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint16_t kAnswers[4] = {SEC_OFFER, SEC_ACK, SEC_OK, SEC_NOTIFY};

struct SealingServer : FakeLink {
  SecKeys *keys = nullptr;
  std::deque<std::vector<uint8_t>> chunks;
  size_t requests = 0;
  size_t boundAcks = 0;  // answers of type ACK that bind their request's challenge
  bool allSealed = true;
  int send(const uint8_t *f, size_t len) override {
    const int r = FakeLink::send(f, len);
    static SecMessage req;
    if (secOpen(keys, SEC_ROLE_SERVER, f, len, &req, nullptr) != SEC_RES_OK) {
      allSealed = false;
      return r;
    }
    requests += req.type == SEC_REQ || req.type == SEC_CHECK;
    if (chunks.empty()) return r;
    std::vector<uint8_t> c = chunks.front();
    chunks.pop_front();
    if (c.size() < 5) return r;
    static SecMessage a;
    secWipeMessage(&a);
    const uint8_t kind = c[0];
    a.type = kAnswers[kind & 3];
    a.crc = (uint32_t(c[1]) << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[3]) << 8) | c[4];
    const bool bind = (kind & 4) == 0;
    std::memcpy(a.challenge, req.challenge, SEC_CHALLENGE_LEN);
    if (!bind) a.challenge[kind % SEC_CHALLENGE_LEN] ^= 0x5a;
    if (a.type == SEC_ACK) {
      a.textLen = c.size() - 5 > SEC_SNAPSHOT_MAX ? SEC_SNAPSHOT_MAX : c.size() - 5;
      std::memcpy(a.text, c.data() + 5, a.textLen);
      for (size_t i = 0; i < a.textLen; ++i)
        if (a.text[i] == '\0') a.text[i] = ' ';
    }
    uint8_t out[SEC_FRAME_MAX];
    size_t n = 0;
    const uint8_t *dst = a.type == SEC_NOTIFY ? kBcast : kOwn;
    if (secSeal(keys, kServer, dst, &a, out, sizeof out, &n) != SEC_RES_OK) return r;
    const bool flip = (kind & 0x80) != 0;
    if (flip) out[size_t(kind & 0x78) * 3 % n] ^= 0x10;
    if (!flip && bind && a.type == SEC_ACK && req.type == SEC_REQ) ++boundAcks;
    inbox.push_front(std::vector<uint8_t>(out, out + n));
    return r;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string macFile = fuzzScratchDir() + "/wlSynSerMacFile";
  static SecKeys keys;
  static const std::vector<uint8_t> key(32, 0x5e);
  if (!keys.ready) FUZZ_CHECK(secDeriveKeys(key.data(), &keys) == SEC_RES_OK);
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  fakecms::setSyncMode(CMS_SYNC_MODE_STRICT);
  fakecms::setSyncKey(key);
  fakecms::captureAllLevels(true);
  const fakecms::Model before = fakecms::model();
  SealingServer link;
  link.keys = &keys;
  for (auto &c : splitFrames(data, size, 16)) link.chunks.push_back(c);
  setSyncIo(&link);
  static ClientState cs;
  client_reset(cs);
  cs.serMacFile = macFile.c_str();
  std::memcpy(cs.ownMac, kOwn, 6);
  for (int i = 0; i < 24 && (!link.chunks.empty() || !link.inbox.empty()); ++i) client_pass(cs);

  FUZZ_CHECK(link.allSealed);  // strict: nothing plain, nothing that does not open
  for (auto &out : link.sent) FUZZ_CHECK(out.size() <= 1514);
  size_t taken = 0;
  for (const auto &l : fakecms::logLines()) {
    taken += l.message == "Receive and congfiguration wireless config success." ||
             l.message == "Receive CONFIG_OK." ||
             l.message == "Configuration of the server configuration has changed.";
  }
  FUZZ_CHECK(taken <= link.requests);
  if (link.boundAcks == 0) {
    FUZZ_CHECK(fakecms::model().wifi == before.wifi);  // nothing applied without a bound ACK
    FUZZ_CHECK(!fakecms::flash().has_value());
  }
  fuzzCheckPlatformBalanced();
  setSyncIo(nullptr);
  return 0;
}
