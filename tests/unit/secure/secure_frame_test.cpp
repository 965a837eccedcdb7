// Secured frames: round trips, tampering, direction and key, replay of
// answers, size limits, and known-answer bytes of the format.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "secure_frame.h"
#include "wire_frame.h"

namespace {
// The first octet 0x02 marks a locally administered unicast address. kGw plays the server and kExt
// the client; kBcast is used as the destination of a DISCOVER.
const uint8_t kGw[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kExt[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const char kSnap[] =
    "{\"wlRadio\":\"1\",\"wlEnbl\":\"1\",\"wlSsid\":\"HomeNet\",\"wlHide\":\"0\","
    "\"wlAuthMode\":\"psk2\",\"wlAuth\":\"0\",\"wlWep\":\"disabled\","
    "\"wlWpaPsk\":\"correct-horse-battery\",\"wlWpa\":\"aes\",\"wlKeyIndex\":\"1\","
    "\"wlKey1\":\"abcde\",\"wlKey2\":\"\",\"wlKey3\":\"\",\"wlKey4\":\"\"}";
const char kIdent[] = "{\"plcIp\":\"192.168.1.101\",\"plcMac\":\"00:1A:2B:3C:4D:5E\"}";

using Bytes = std::vector<uint8_t>;

// Fills the household key with seed, seed + 1 and so on before deriving, so keysOf(1) and
// keysOf(2) start from different keys and the result is repeatable. It checks with EXPECT rather
// than ASSERT because gtest's ASSERT macros need a function returning void.
SecKeys keysOf(uint8_t seed) {
  uint8_t k[SEC_KEY_LEN];
  for (size_t i = 0; i < sizeof k; ++i) k[i] = uint8_t(seed + i);
  SecKeys keys;
  EXPECT_EQ(secDeriveKeys(k, &keys), SEC_RES_OK);
  return keys;
}

// Builds a message from a zeroed struct, so fields the caller does not set compare equal to the
// zeros an opened frame leaves. textLen stays 0 here, yet the round trip gets the text's length
// back: sealing measures the text itself. A text longer than the array would be cut by snprintf.
SecMessage message(uint16_t type, uint8_t challengeByte = 0x5a, uint32_t crc = 0,
                   const char *text = "") {
  SecMessage m;
  std::memset(&m, 0, sizeof m);
  m.type = type;
  std::memset(m.challenge, challengeByte, sizeof m.challenge);
  m.crc = crc;
  // Only these two types carry a server challenge. Flipping the top bit makes it differ from the
  // client's challenge (0x16 gives 0x96), so a mix-up of the two fields would show in the
  // comparisons.
  if (type == SEC_CHECK || type == SEC_OK)
    std::memset(m.serverChallenge, challengeByte ^ 0x80, sizeof m.serverChallenge);
  std::snprintf(m.text, sizeof m.text, "%s", text);
  return m;
}

bool isRequest(uint16_t t) {
  return t == SEC_DISCOVER || t == SEC_REQ || t == SEC_CHECK;
}

// Seals m as the side that sends its type (client for requests, server else).
Bytes seal(const SecKeys &k, const SecMessage &m) {
  // SEC_FRAME_MAX is the largest frame the format allows, so a refusal here comes from the message
  // and not from a short buffer.
  uint8_t out[SEC_FRAME_MAX];
  size_t n = 0;
  const bool req = isRequest(m.type);
  const uint8_t *src = req ? kExt : kGw;
  const uint8_t *dst = m.type == SEC_DISCOVER ? kBcast : (req ? kGw : kExt);
  EXPECT_EQ(secSeal(&k, src, dst, &m, out, sizeof out, &n), SEC_RES_OK);
  // A refused seal leaves n at 0, so the caller gets an empty frame along with the recorded
  // failure.
  return Bytes(out, out + n);
}

// The opposite end from the one seal() uses as sender; the flipped-byte test also uses it to
// predict when a changed type turns into a direction error.
SecRole receiverOf(uint16_t t) {
  return isRequest(t) ? SEC_ROLE_SERVER : SEC_ROLE_CLIENT;
}

// Passes no place for the sender's address, which secOpen treats as optional; the round-trip test
// calls secOpen directly to check it.
int open(const SecKeys &k, SecRole role, const Bytes &f, SecMessage *m) {
  return secOpen(&k, role, f.data(), f.size(), m, nullptr);
}

// Applied to whole structs, so padding and unused text bytes count too: a refused frame has to
// leave nothing of its contents behind anywhere in the message.
bool allZero(const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Seals any plaintext under the header of type t with the key of its
// direction, as a peer holding the key could: for layouts the API never sends.
Bytes sealRaw(const SecKeys &k, uint16_t t, const Bytes &pt) {
  // Zero filling also sets header bytes 24 to 27, which this helper never writes. The size leaves
  // room for the 16-byte tag that encryption appends to the plaintext.
  Bytes f(SYNC_HDR_LEN + SEC_OVERHEAD + pt.size(), 0);
  // The same addresses serve requests and answers alike. That works because direction is judged by
  // the type and the key, as the well-formed CHECK sealed this way still opens at the server.
  std::memcpy(f.data(), kExt, 6);
  std::memcpy(f.data() + 6, kGw, 6);
  put_be16(&f[12], SYNC_ETHTYPE);
  put_be16(&f[14], t);
  put_be32(&f[16], SYNC_LEASE_TIME);
  // The length has to be final before encryption, because the header is authenticated with the
  // ciphertext; setting it afterwards would break the tag.
  put_be32(&f[20], uint32_t(f.size()));
  f[28] = SEC_VERSION;
  randombytes_buf(&f[29], SEC_NONCE_LEN);
  unsigned long long n = 0;
  // The associated data ends after the version byte at offset 28. The nonce fills bytes 29 to 52,
  // and ciphertext plus tag start at 53.
  crypto_aead_xchacha20poly1305_ietf_encrypt(&f[53], &n, pt.data(), pt.size(), f.data(), SEC_AD_LEN,
                                             nullptr, &f[29], isRequest(t) ? k.c2s : k.s2c);
  return f;
}
}  // namespace

// The names the drop lines show, and one for a value outside the results.
TEST(SecureFrame, ResultNames) {
  const struct {
    int result;
    const char *name;
  } cases[] = {{SEC_RES_OK, "ok"},
               {SEC_RES_SHORT, "short frame"},
               {SEC_RES_NOT_SYNC, "not a sync frame"},
               {SEC_RES_TYPE, "not a secured type"},
               {SEC_RES_DIRECTION, "wrong direction"},
               {SEC_RES_VERSION, "unknown version"},
               {SEC_RES_TAG, "authentication failed"},
               {SEC_RES_BODY, "bad body"},
               {SEC_RES_TOO_BIG, "too big"},
               {SEC_RES_ARG, "bad arguments"},
               {SEC_RESULT_COUNT, "unknown result"},
               {-1, "unknown result"},
               {1000, "unknown result"}};
  for (const auto &c : cases) EXPECT_STREQ(secResultName(c.result), c.name) << c.result;
}

TEST(SecureFrame, EveryTypeRoundTripsWithItsHeader) {
  const SecKeys k = keysOf(1);
  // Rows give nonzero values only to fields their type carries. NOTIFY has no challenge on the
  // wire, so its challenge byte is 0; any other value would come back as zeros and fail the
  // comparison below.
  const SecMessage cases[] = {
      message(SEC_DISCOVER, 0x11),
      message(SEC_OFFER, 0x12),
      message(SEC_REQ, 0x13),
      message(SEC_ACK, 0x14, 0xDEADBEEF, kSnap),
      message(SEC_ACK, 0x15, 0x6F246CBF, ""),  // the server could not read its settings
      message(SEC_CHECK, 0x16, 0, kIdent),
      message(SEC_OK, 0x17, 0x01020304),
      message(SEC_NOTIFY, 0, 0xA5A5A5A5),
  };
  for (const SecMessage &m : cases) {
    SCOPED_TRACE(m.type);
    const Bytes f = seal(k, m);
    const size_t text = strlen(m.text);
    // The plaintext before the text: 16 bytes of challenge, 4 of CRC and 16 of server challenge,
    // as the type has them. For SEC_OK that is 16 + 4 + 16 = 36.
    const size_t fixed = (m.type == SEC_NOTIFY ? 0 : 16) +
                         (m.type == SEC_ACK || m.type == SEC_OK || m.type == SEC_NOTIFY ? 4 : 0) +
                         (m.type == SEC_CHECK || m.type == SEC_OK ? 16 : 0);
    // 28 is the header and 41 the version byte, the 24-byte nonce and the 16-byte tag. An OK
    // without text is therefore 28 + 41 + 36 = 105 bytes.
    ASSERT_EQ(f.size(), 28 + 41 + fixed + text);
    EXPECT_EQ(get_be16(&f[12]), 0x2246);
    EXPECT_EQ(get_be16(&f[14]), m.type);
    EXPECT_EQ(get_be32(&f[16]), 1800u);
    EXPECT_EQ(get_be32(&f[20]), f.size());
    // The header's own CRC field stays zero even for types that have a CRC; that value travels
    // inside the ciphertext.
    EXPECT_EQ(get_be32(&f[24]), 0u);
    EXPECT_EQ(f[28], 1);
    // The texts travel encrypted.
    if (text > 8) {
      // Eight characters are enough of a probe: finding them in the ciphertext by chance would
      // need 64 bits to match.
      EXPECT_EQ(std::string(f.begin(), f.end()).find(std::string(m.text, 8)), std::string::npos);
    }

    SecMessage got;
    uint8_t src[6] = {0};
    ASSERT_EQ(secOpen(&k, receiverOf(m.type), f.data(), f.size(), &got, src), SEC_RES_OK);
    EXPECT_EQ(got.type, m.type);
    EXPECT_EQ(got.crc, m.crc);
    EXPECT_EQ(got.textLen, text);
    EXPECT_STREQ(got.text, m.text);
    EXPECT_EQ(std::memcmp(got.challenge, m.challenge, 16), 0);
    EXPECT_EQ(std::memcmp(got.serverChallenge, m.serverChallenge, 16), 0);
    EXPECT_EQ(std::memcmp(src, isRequest(m.type) ? kExt : kGw, 6), 0);
    // A fresh nonce each time: the same message never gives the same bytes.
    EXPECT_NE(seal(k, m), f);
  }
}

TEST(SecureFrame, EveryFlippedByteIsDropped) {
  const SecKeys k = keysOf(1);
  for (const SecMessage &m : {message(SEC_ACK, 1, 0x1234, kSnap), message(SEC_CHECK, 2, 0, kIdent),
                              message(SEC_NOTIFY, 0, 9)}) {
    const Bytes f = seal(k, m);
    const SecRole role = receiverOf(m.type);
    for (size_t i = 0; i < f.size(); ++i) {
      for (uint8_t bit : {uint8_t(0x01), uint8_t(0x80)}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << m.type << " byte " << i << " bit " << int(bit));
        Bytes t = f;
        t[i] ^= bit;
        SecMessage got;
        const int rc = open(k, role, t, &got);
        EXPECT_NE(rc, SEC_RES_OK);
        // The message must be blank whatever the reason for the refusal, so a caller that
        // overlooks the result cannot act on half-read contents.
        EXPECT_TRUE(allZero(&got, sizeof got));
        int want = SEC_RES_TAG;  // addresses, lease, data_crc, nonce, ciphertext, tag
        if (i == 12 || i == 13) want = SEC_RES_NOT_SYNC;
        if (i == 28) want = SEC_RES_VERSION;
        // Read from the altered frame, since the expected result depends on what the type has
        // become: first whether it is a secured type, then whether it belongs to this receiver,
        // and only then the tag.
        const uint16_t type = get_be16(&t[14]);
        if (i == 14 || i == 15) {
          want = !secIsSecuredType(type)                  ? SEC_RES_TYPE
                 : receiverOf(type) != receiverOf(m.type) ? SEC_RES_DIRECTION
                                                          : SEC_RES_TAG;
        }
        const uint32_t len = get_be32(&t[20]);
        // The expectation depends on the new length. A NOTIFY frame is 73 bytes (0x49): flipping
        // the low bit of byte 23 gives 72, which still fits the buffer and the 69-byte minimum, so
        // the tag fails. Flipping the top bit gives 201, more than was received, so the frame is
        // short.
        if (i >= 20 && i < 24) want = len > t.size() || len < 28 + 41 ? SEC_RES_SHORT : SEC_RES_TAG;
        EXPECT_EQ(rc, want);
      }
    }
  }
}

TEST(SecureFrame, TruncationsAreDropped) {
  const SecKeys k = keysOf(1);
  const Bytes f = seal(k, message(SEC_ACK, 1, 0x1234, kSnap));
  for (size_t n = 0; n < f.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes t(f.begin(), f.begin() + n);
    SecMessage got;
    // The header still states the full length, or is itself incomplete, so the cut is noticed
    // before any decryption.
    EXPECT_EQ(open(k, SEC_ROLE_CLIENT, t, &got), SEC_RES_SHORT);
    // The same cut with `length` rewritten to match still fails.
    if (n >= SYNC_HDR_LEN) {
      // Needs the whole header present, as bytes 20 to 23 do not exist in shorter cuts. Once the
      // length agrees, 69 bytes is the least that can hold version, nonce and tag; from there on
      // only the tag can reveal the cut.
      put_be32(&t[20], uint32_t(n));
      EXPECT_EQ(open(k, SEC_ROLE_CLIENT, t, &got), n < 28 + 41 ? SEC_RES_SHORT : SEC_RES_TAG);
    }
    EXPECT_TRUE(allZero(&got, sizeof got));
  }
}

TEST(SecureFrame, BytesAfterTheFrameLengthAreIgnored) {
  const SecKeys k = keysOf(1);
  Bytes f = seal(k, message(SEC_OK, 3, 77));
  // The 105-byte frame now sits in a 125-byte buffer. The tag must be found by the header's
  // length, not by the number of bytes received, or trailing bytes would make a good frame fail.
  f.resize(f.size() + 20, 0xEE);
  SecMessage got;
  ASSERT_EQ(open(k, SEC_ROLE_CLIENT, f, &got), SEC_RES_OK);
  EXPECT_EQ(got.crc, 77u);
}

TEST(SecureFrame, OtherDirectionOtherKeyAndReflectionAreDropped) {
  const SecKeys k = keysOf(1);
  SecMessage got;
  // A request reaching a client, an answer reaching the server.
  EXPECT_EQ(open(k, SEC_ROLE_CLIENT, seal(k, message(SEC_REQ)), &got), SEC_RES_DIRECTION);
  EXPECT_EQ(open(k, SEC_ROLE_SERVER, seal(k, message(SEC_OK)), &got), SEC_RES_DIRECTION);
  EXPECT_EQ(open(k, SEC_ROLE_SERVER, seal(k, message(SEC_NOTIFY)), &got), SEC_RES_DIRECTION);

  // A request sealed with the server->client key does not open at the server.
  SecKeys swapped = k;
  // seal() picks c2s for a CHECK, which now holds the other direction's key. Type and direction
  // are right, so the tag is the only check left to refuse it.
  std::memcpy(swapped.c2s, k.s2c, sizeof k.s2c);
  EXPECT_EQ(open(k, SEC_ROLE_SERVER, seal(swapped, message(SEC_CHECK, 1, 0, kIdent)), &got),
            SEC_RES_TAG);
  // An answer relabelled as a request (sent back to the server) does not open.
  Bytes f = seal(k, message(SEC_OK, 1, 5));
  // The new type passes the type and direction checks. The tag then fails twice over: the server
  // opens with the c2s key, and the type is part of the authenticated header.
  put_be16(&f[14], SEC_CHECK);
  EXPECT_EQ(open(k, SEC_ROLE_SERVER, f, &got), SEC_RES_TAG);
  // Another household's key.
  const SecKeys other = keysOf(2);
  // The CRC and text are set even for types that carry neither, and seal() still expects success,
  // so sealing must tolerate filled fields that a type does not use.
  for (uint16_t t : {SEC_DISCOVER, SEC_OFFER, SEC_REQ, SEC_ACK, SEC_CHECK, SEC_OK, SEC_NOTIFY})
    EXPECT_EQ(open(other, receiverOf(t), seal(k, message(t, 1, 2, "x")), &got), SEC_RES_TAG) << t;
  EXPECT_TRUE(allZero(&got, sizeof got));
}

TEST(SecureFrame, HeaderChecksComeBeforeTheKey) {
  const SecKeys k = keysOf(1);
  SecMessage got;
  Bytes f = seal(k, message(SEC_REQ));
  const struct {
    const char *what;
    size_t at;
    uint16_t value;
    int want;
  } rows[] = {
      {"plain CONFIG_REQ type", 14, CONFIG_REQ, SEC_RES_TYPE},
      {"type 24", 14, 24, SEC_RES_TYPE},
      {"type 16", 14, 16, SEC_RES_TYPE},
      {"IPv4 EtherType", 12, 0x0800, SEC_RES_NOT_SYNC},
  };
  // Any of these changes would also break the tag. Getting a result other than SEC_RES_TAG is what
  // shows that the header check ran first.
  for (const auto &r : rows) {
    Bytes t = f;
    put_be16(&t[r.at], r.value);
    EXPECT_EQ(open(k, SEC_ROLE_SERVER, t, &got), r.want) << r.what;
  }
  Bytes v = f;
  v[28] = 2;
  EXPECT_EQ(open(k, SEC_ROLE_SERVER, v, &got), SEC_RES_VERSION);
  Bytes big(SEC_FRAME_MAX + 10, 0);
  std::memcpy(big.data(), f.data(), f.size());
  // The stated length matches the buffer, so the frame is not short; it is refused for exceeding
  // SEC_FRAME_MAX by 10 bytes.
  put_be32(&big[20], uint32_t(big.size()));
  EXPECT_EQ(open(k, SEC_ROLE_SERVER, big, &got), SEC_RES_TOO_BIG);
}

TEST(SecureFrame, AuthenticPlaintextOfTheWrongShapeIsRefused) {
  const SecKeys k = keysOf(1);
  const Bytes ch(16, 0x33);
  // Takes its first argument by value, so ch stays 16 bytes long and can be reused in the rows.
  auto cat = [](Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each plaintext misses its type's layout. An OK must be exactly 36 bytes, so 16, 20 and 37 all
  // fail; a CHECK needs at least 32 before its text and gets 18; a NOTIFY is 4 bytes and gets 20.
  // The NUL rows have a valid size, but as C strings their texts would end before the received
  // length.
  const struct {
    const char *what;
    uint16_t type;
    Bytes pt;
  } rows[] = {
      {"OK without its CRC", SEC_OK, ch},
      {"OK without its server challenge", SEC_OK, cat(ch, Bytes{0, 0, 0, 1})},
      {"OK with a text", SEC_OK, cat(cat(ch, Bytes{0, 0, 0, 1}), cat(ch, Bytes{'x'}))},
      {"CHECK without its server challenge", SEC_CHECK, cat(ch, Bytes{'{', '}'})},
      {"REQ with a text", SEC_REQ, cat(ch, Bytes{'x'})},
      {"DISCOVER short of its challenge", SEC_DISCOVER, Bytes(15, 1)},
      {"NOTIFY with a challenge", SEC_NOTIFY, cat(ch, Bytes{0, 0, 0, 1})},
      {"ACK with a NUL inside the snapshot", SEC_ACK, cat(ch, Bytes{0, 0, 0, 1, '{', 0, '}'})},
      {"CHECK with a NUL at the end", SEC_CHECK, cat(cat(ch, ch), Bytes{'{', '}', 0})},
  };
  for (const auto &r : rows) {
    SecMessage got;
    EXPECT_EQ(open(k, receiverOf(r.type), sealRaw(k, r.type, r.pt), &got), SEC_RES_BODY) << r.what;
    EXPECT_TRUE(allZero(&got, sizeof got)) << r.what;
  }
  // The same helper with a well-formed body opens: the rows fail for their shape.
  SecMessage got;
  EXPECT_EQ(open(k, SEC_ROLE_CLIENT, sealRaw(k, SEC_OK, cat(cat(ch, Bytes{0, 0, 0, 1}), ch)), &got),
            SEC_RES_OK);
  EXPECT_EQ(
      open(k, SEC_ROLE_SERVER, sealRaw(k, SEC_CHECK, cat(cat(ch, ch), Bytes{'{', '}'})), &got),
      SEC_RES_OK);
}

TEST(SecureFrame, TextsUpToTheFrameBudgetAndNotBeyond) {
  const SecKeys k = keysOf(1);
  struct Row {
    uint16_t type;
    size_t max;
  };
  // The two limits differ by the fixed fields in front of the text: 1514 - 69 - 20 leaves 1425
  // characters for an ACK, and 1514 - 69 - 32 leaves 1413 for a CHECK.
  for (const Row &r : {Row{SEC_ACK, SEC_SNAPSHOT_MAX}, Row{SEC_CHECK, SEC_IDENTITY_MAX}}) {
    SCOPED_TRACE(r.type);
    SecMessage m = message(r.type, 1, 2);
    std::memset(m.text, 'a', r.max);
    m.text[r.max] = 0;
    // Larger than any frame, so the refusal further down comes from the format's limit and not
    // from the buffer's capacity.
    uint8_t out[SEC_FRAME_MAX + 64];
    size_t n = 0;
    ASSERT_EQ(secSeal(&k, kGw, kExt, &m, out, sizeof out, &n), SEC_RES_OK);
    EXPECT_EQ(n, SEC_FRAME_MAX);  // exactly a full 1514-byte frame
    SecMessage got;
    EXPECT_EQ(secOpen(&k, receiverOf(r.type), out, n, &got, nullptr), SEC_RES_OK);
    EXPECT_EQ(got.textLen, r.max);

    // One character more; for the identity that fills the whole text array
    // without a NUL, which is refused the same way.
    m.text[r.max] = 'a';
    // The terminator is written only where the array still has room for it.
    if (r.max + 1 < sizeof m.text) m.text[r.max + 1] = 0;
    // A known pattern, so that a refused seal which wrote even part of a frame is noticed.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(secSeal(&k, kGw, kExt, &m, out, sizeof out, &n), SEC_RES_TOO_BIG);
    EXPECT_EQ(n, 0u);
    bool untouched = true;
    for (uint8_t b : out) untouched = untouched && b == 0xCC;
    EXPECT_TRUE(untouched);
  }
  // A buffer smaller than the frame is refused the same way.
  const SecMessage ok = message(SEC_OK, 1, 2);
  uint8_t small[28 + 41 + 36];
  // Starts at 1 so that the 0 expected below must have been written by secSeal.
  size_t n = 1;
  EXPECT_EQ(secSeal(&k, kGw, kExt, &ok, small, 28 + 41 + 35, &n), SEC_RES_TOO_BIG);
  EXPECT_EQ(n, 0u);
  // The exact 105 bytes an OK needs are accepted, so the limit refuses only what does not fit.
  EXPECT_EQ(secSeal(&k, kGw, kExt, &ok, small, 28 + 41 + 36, &n), SEC_RES_OK);
}

TEST(SecureFrame, MissingKeysOrBuffersAreArgumentErrors) {
  SecKeys none;
  // Zeroed keys stand for keys never derived: their ready flag is false, and both sealing and
  // opening must refuse them instead of working with an all-zero key.
  std::memset(&none, 0, sizeof none);
  const SecMessage m = message(SEC_REQ);
  uint8_t out[SEC_FRAME_MAX];
  size_t n = 0;
  EXPECT_EQ(secSeal(&none, kExt, kGw, &m, out, sizeof out, &n), SEC_RES_ARG);
  EXPECT_EQ(secSeal(nullptr, kExt, kGw, &m, out, sizeof out, &n), SEC_RES_ARG);
  const SecKeys k = keysOf(1);
  EXPECT_EQ(secSeal(&k, kExt, kGw, &m, nullptr, 0, &n), SEC_RES_ARG);
  const SecMessage plain = message(CONFIG_REQ);
  EXPECT_EQ(secSeal(&k, kExt, kGw, &plain, out, sizeof out, &n), SEC_RES_TYPE);
  SecMessage got;
  const Bytes f = seal(k, m);
  EXPECT_EQ(secOpen(&none, SEC_ROLE_SERVER, f.data(), f.size(), &got, nullptr), SEC_RES_ARG);
  // 0 is neither the client nor the server role, so there is no direction to check against.
  EXPECT_EQ(secOpen(&k, SecRole(0), f.data(), f.size(), &got, nullptr), SEC_RES_ARG);
  EXPECT_EQ(secDeriveKeys(nullptr, &none), SEC_RES_ARG);
  EXPECT_FALSE(none.ready);
  SecKeys wiped = k;
  secWipeKeys(&wiped);
  // The ready flag is wiped along with the keys, which leaves the struct in the state refused at
  // the top of this test.
  EXPECT_TRUE(allZero(&wiped, sizeof wiped));
}

TEST(SecureChallenge, AnAnswerBindsItsOutstandingChallengeOnce) {
  const SecKeys k = keysOf(1);
  SecChallenges c;
  secChallengeClear(&c);
  SecMessage req = message(SEC_REQ);
  // Records the new challenge as outstanding and writes the same bytes into the request, which is
  // how the later answer can be matched.
  ASSERT_EQ(secChallengeNew(&c, SEC_KIND_REQ, req.challenge), SEC_RES_OK);

  // The server echoes the challenge of the request it received.
  SecMessage atServer;
  ASSERT_EQ(open(k, SEC_ROLE_SERVER, seal(k, req), &atServer), SEC_RES_OK);
  SecMessage ack = message(SEC_ACK, 0, 0x1111, kSnap);
  std::memcpy(ack.challenge, atServer.challenge, 16);
  const Bytes ackFrame = seal(k, ack);

  SecMessage got;
  ASSERT_EQ(open(k, SEC_ROLE_CLIENT, ackFrame, &got), SEC_RES_OK);
  EXPECT_TRUE(secChallengeTake(&c, &got));
  // Replayed: authentic, but its challenge is spent.
  ASSERT_EQ(open(k, SEC_ROLE_CLIENT, ackFrame, &got), SEC_RES_OK);
  // Opening keeps no memory of earlier frames, so the same bytes open again. Refusing a replay is
  // the job of secChallengeTake, which a client has to call after every successful open of an
  // answer.
  EXPECT_FALSE(secChallengeTake(&c, &got));

  // An answer to an older request no longer binds once a new one went out.
  uint8_t first[16], second[16];
  secChallengeNew(&c, SEC_KIND_REQ, first);
  // There is one outstanding challenge per kind, so this call replaces the first one.
  secChallengeNew(&c, SEC_KIND_REQ, second);
  EXPECT_NE(std::memcmp(first, second, 16), 0);
  SecMessage stale = message(SEC_ACK);
  std::memcpy(stale.challenge, first, 16);
  EXPECT_FALSE(secChallengeTake(&c, &stale));
  // Each kind keeps its own: the REQ's challenge in an OK or an OFFER binds nothing.
  for (uint16_t t : {SEC_OK, SEC_OFFER, SEC_NOTIFY, SEC_CHECK}) {
    SecMessage other = message(t);
    std::memcpy(other.challenge, second, 16);
    // A failed take must leave the REQ's challenge outstanding; the ACK below still has to bind
    // after these four attempts.
    EXPECT_FALSE(secChallengeTake(&c, &other)) << t;
  }
  SecMessage fresh = message(SEC_ACK);
  std::memcpy(fresh.challenge, second, 16);
  EXPECT_TRUE(secChallengeTake(&c, &fresh));

  // Start over: nothing outstanding binds.
  uint8_t d[16];
  secChallengeNew(&c, SEC_KIND_DISCOVER, d);
  secChallengeClear(&c);
  SecMessage offer = message(SEC_OFFER);
  std::memcpy(offer.challenge, d, 16);
  EXPECT_FALSE(secChallengeTake(&c, &offer));
}

// The format pinned: the KDF against libsodium's BLAKE2b path (and Python's
// hashlib.blake2b with key, salt = LE64(id) | 8 zero bytes, person = context |
// 8 zero bytes), the AEAD against HChaCha20 + ChaCha20-Poly1305 (IETF), and the
// whole frame of the worked example in docs/protocol.md.
TEST(SecureFrame, KnownAnswerOfKeysAndFrame) {
  uint8_t syncKey[32];
  for (int i = 0; i < 32; ++i) syncKey[i] = uint8_t(i);
  SecKeys k;
  ASSERT_EQ(secDeriveKeys(syncKey, &k), SEC_RES_OK);
  EXPECT_EQ(wire::hex(k.c2s, 32),
            "0f4d49ed91f9c1dd9b3da04a918b2958efe35d80648ced049f1adc7312d9abfd");
  EXPECT_EQ(wire::hex(k.s2c, 32),
            "933237568f17532ea8dbe71d9f20df17b4cba408abcbae2e8a6f3480f7d50b9e");
  // Recomputes both subkeys with plain BLAKE2b: an empty message, the sync key as key, the id as
  // little-endian salt and the context as personalization.
  for (uint64_t id : {SEC_KDF_ID_C2S, SEC_KDF_ID_S2C}) {
    uint8_t salt[16] = {0}, person[16] = {0}, sub[32];
    for (int i = 0; i < 8; ++i) salt[i] = uint8_t(id >> (8 * i));
    std::memcpy(person, SEC_KDF_CONTEXT, 8);
    crypto_generichash_blake2b_salt_personal(sub, 32, nullptr, 0, syncKey, 32, salt, person);
    EXPECT_EQ(std::memcmp(sub, id == SEC_KDF_ID_C2S ? k.c2s : k.s2c, 32), 0);
  }

  // SEC_OK from 02:00:00:00:00:01 to 02:00:00:00:00:0a, challenge 10..1f,
  // CRC 0x6F246CBF, server challenge 20..2f, nonce 40..57.
  SecMessage m = message(SEC_OK, 0, 0x6F246CBF);
  for (int i = 0; i < 16; ++i) m.challenge[i] = uint8_t(0x10 + i);
  for (int i = 0; i < 16; ++i) m.serverChallenge[i] = uint8_t(0x20 + i);
  uint8_t nonce[24];
  for (int i = 0; i < 24; ++i) nonce[i] = uint8_t(0x40 + i);
  uint8_t out[SEC_FRAME_MAX];
  size_t n = 0;
  // The nonce is passed in only to make the bytes repeatable; secSeal draws a fresh one per frame,
  // and reusing a nonce under one key would break the cipher's protection.
  ASSERT_EQ(secSealWithNonce(&k, kGw, kExt, &m, nonce, out, sizeof out, &n), SEC_RES_OK);
  ASSERT_EQ(n, 105u);

  // Independent path: HChaCha20 subkey, then ChaCha20-Poly1305 (IETF) with
  // the nonce 00000000 | nonce[16..23].
  uint8_t sub[32], n12[12] = {0}, pt[36], ct[52];
  // XChaCha20 spends the first 16 nonce bytes and the key on a subkey; the last 8 go into the
  // inner nonce. The s2c key is used because an OK travels from server to client.
  crypto_core_hchacha20(sub, nonce, k.s2c, nullptr);
  std::memcpy(n12 + 4, nonce + 16, 8);
  std::memcpy(pt, m.challenge, 16);
  put_be32(pt + 16, m.crc);
  std::memcpy(pt + 20, m.serverChallenge, 16);
  unsigned long long clen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(ct, &clen, pt, 36, out, 29, nullptr, n12, sub);
  // 36 bytes of plaintext plus the 16-byte tag.
  ASSERT_EQ(clen, 52u);
  EXPECT_EQ(std::memcmp(out + 53, ct, 52), 0);

  // Readable in the header part: type 0x0016, lease 0x0708 (1800) and length 0x69 (105), then four
  // zero bytes, version 01 and the nonce from 40 to 57.
  EXPECT_EQ(wire::hex(out, n),
            "02000000000a020000000001224600160000070800000069000000000140414243444546474849"
            "4a4b4c4d4e4f5051525354555657c253f2a3942fe780b4fc3419b35546e43295bb40ab89812a6073"
            "008763cf94149e4b98783d24bb1810e1f1d97af8d4307f57ea70");
  SecMessage got;
  ASSERT_EQ(secOpen(&k, SEC_ROLE_CLIENT, out, n, &got, nullptr), SEC_RES_OK);
  EXPECT_EQ(got.crc, 0x6F246CBFu);
  EXPECT_EQ(std::memcmp(got.serverChallenge, m.serverChallenge, 16), 0);
}
