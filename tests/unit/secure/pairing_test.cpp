// Pairing frames and the exchange: layouts and what a parser refuses, the
// sealed key's round trip and tampering, both sides deriving one key and one
// code, and known-answer bytes of the format.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_platform.h"
#include "pair_open_key.h"
#include "pairing.h"
#include "wire_frame.h"

namespace {
// Bit 0x02 of the first byte marks an address as locally administered, so it belongs to no
// manufacturer.
const uint8_t kGw[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kExt[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

using Bytes = std::vector<uint8_t>;

// A key pair from a seed of 32 bytes seed, seed+1, ...
PairKeyPair seeded(uint8_t seed) {
  // The same seed gives the same pair in each run; 0x00, 0x20 and 0x40 give seeds without a byte
  // in common.
  uint8_t s[crypto_kx_SEEDBYTES];
  for (size_t i = 0; i < sizeof s; ++i) s[i] = uint8_t(seed + i);
  PairKeyPair kp;
  // ASSERT_EQ returns without a value on failure, so it cannot be used in a function with a
  // result.
  EXPECT_EQ(crypto_kx_seed_keypair(kp.pk, kp.sk, s), 0);
  return kp;
}

Bytes syncKey() {
  Bytes k(PAIR_SYNC_KEY_LEN);
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(i);
  return k;
}

Bytes sealedKey(const uint8_t key[32], int32_t mode) {
  uint8_t out[PAIR_KEY_LEN];
  // pairSealKey is given no nonce, so the test that compares exact bytes uses
  // pairSealKeyWithNonce.
  EXPECT_EQ(pairSealKey(key, kGw, kExt, mode, syncKey().data(), out), 0);
  return Bytes(out, out + sizeof out);
}

TEST(Pairing, FramesHaveTheirLayoutAndParseBack) {
  PairKeyPair ex = seeded(0x20), gw = seeded(0x00);
  uint8_t commit[PAIR_COMMIT_LEN];
  pairCommit(ex.pk, commit);
  struct Row {
    uint16_t type;
    const uint8_t *dst;
    size_t len;
  } rows[] = {{PAIR_HELLO, kBcast, 61}, {PAIR_OFFER, kBcast, 93}, {PAIR_REVEAL, kGw, 61}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    uint8_t out[PAIR_FRAME_MAX];
    // Only the offer travels from the gateway; hello and reveal come from the extender. Header and
    // version byte take 29 bytes, so one 32-byte field makes 61 and two make 93.
    const uint8_t *src = r.type == PAIR_OFFER ? kGw : kExt;
    const uint8_t *pk = r.type == PAIR_OFFER ? gw.pk : ex.pk;
    ASSERT_EQ(pairBuild(r.type, src, r.dst, commit, pk, out), r.len);
    const Bytes f(out, out + r.len);
    EXPECT_EQ(wire::be16(f, 12), 0x2246);
    EXPECT_EQ(wire::be16(f, 14), r.type);
    EXPECT_EQ(wire::be32(f, 16), 1800u);
    EXPECT_EQ(wire::be32(f, 20), r.len);
    EXPECT_EQ(wire::be32(f, 24), 0u);
    EXPECT_EQ(f[28], 1);
    PairFrame p;
    Bytes padded = f;
    padded.resize(r.len < 60 ? 60 : r.len, 0);  // Ethernet minimum padding is fine
    ASSERT_EQ(pairParse(padded.data(), padded.size(), &p), PAIR_RES_OK);
    EXPECT_EQ(p.type, r.type);
    EXPECT_EQ(std::memcmp(p.src, src, 6), 0);
    EXPECT_EQ(std::memcmp(p.dst, r.dst, 6), 0);
    // A reveal carries no commitment and a hello no public key, so those fields are not compared.
    if (r.type != PAIR_REVEAL) {
      EXPECT_EQ(std::memcmp(p.commit, commit, 32), 0);
    }
    if (r.type != PAIR_HELLO) {
      EXPECT_EQ(std::memcmp(p.pk, pk, 32), 0);
    }
  }
}

TEST(Pairing, ParserRefusesWhatIsNotAPairingFrame) {
  uint8_t commit[PAIR_COMMIT_LEN] = {7};
  uint8_t out[PAIR_FRAME_MAX];
  ASSERT_EQ(pairBuild(PAIR_HELLO, kExt, kBcast, commit, nullptr, out), PAIR_HELLO_LEN);
  const Bytes good(out, out + PAIR_HELLO_LEN);
  struct Case {
    const char *name;
    Bytes frame;
    int want;
  };
  // Copies the good hello and replaces one byte. Offset 23 is the low byte of the length, 13 and
  // 15 those of EtherType and type, and 28 is the version.
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // Having all 61 bytes does not help when the length field claims 62 or 93. The runt ends before
  // the EtherType at byte 12, so the size has to be checked before that field is read.
  const Case cases[] = {
      {"header only", Bytes(good.begin(), good.begin() + 28), PAIR_RES_SHORT},
      {"one byte short", Bytes(good.begin(), good.end() - 1), PAIR_RES_SHORT},
      {"length one more", with(23, PAIR_HELLO_LEN + 1), PAIR_RES_SHORT},
      {"length of an offer", with(23, PAIR_OFFER_LEN), PAIR_RES_SHORT},
      {"other EtherType", with(13, 0x47), PAIR_RES_TYPE},
      {"secured type 23", with(15, 23), PAIR_RES_TYPE},
      {"type 36", with(15, 36), PAIR_RES_TYPE},
      {"version 2", with(28, 2), PAIR_RES_VERSION},
      {"runt", Bytes(good.begin(), good.begin() + 10), PAIR_RES_SHORT},
  };
  for (const Case &c : cases) {
    PairFrame p;
    EXPECT_EQ(pairParse(c.frame.data(), c.frame.size(), &p), c.want) << c.name;
  }
}

TEST(Pairing, BothSidesDeriveOneKeyAndOneCodeAndOnlyTheirs) {
  PairKeyPair ex = seeded(0x20), gw = seeded(0x00), other = seeded(0x40);
  uint8_t kg[32], ke[32], km[32];
  // Each side joins its own secret key with the other's public key, in opposite roles.
  ASSERT_EQ(pairGatewayKey(&gw, ex.pk, kg), 0);
  ASSERT_EQ(pairExtenderKey(&ex, gw.pk, ke), 0);
  EXPECT_EQ(wire::hex(kg, 32), wire::hex(ke, 32));
  // A device in the middle with its own pair ends with another key, and the
  // codes the two sides would show differ.
  ASSERT_EQ(pairExtenderKey(&ex, other.pk, km), 0);
  EXPECT_NE(wire::hex(kg, 32), wire::hex(km, 32));
  char c1[7], c2[7], c3[7];
  pairCode(kg, c1);
  pairCode(ke, c3);
  pairCode(km, c2);
  EXPECT_STREQ(c1, c3);
  EXPECT_EQ(std::strlen(c1), 6u);
  // Six characters cannot tell all keys apart in general; with these fixed seeds the two codes do
  // differ.
  EXPECT_STRNE(c1, c2);
  int32_t mode = -1;
  uint8_t got[PAIR_SYNC_KEY_LEN];
  Bytes f = sealedKey(kg, CMS_SYNC_MODE_STRICT);
  ASSERT_EQ(openKey(ke, f.data(), f.size(), &mode, got), PAIR_RES_OK);
  EXPECT_EQ(mode, CMS_SYNC_MODE_STRICT);
  EXPECT_EQ(Bytes(got, got + 32), syncKey());
  // A failed open must overwrite the mode and key left by the success just before, so that a
  // caller cannot go on with old values.
  EXPECT_EQ(openKey(km, f.data(), f.size(), &mode, got), PAIR_RES_TAG);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(Bytes(got, got + 32), Bytes(32, 0));
  // A public key of small order gives no session.
  uint8_t zero[PAIR_PK_LEN] = {};
  EXPECT_EQ(pairGatewayKey(&gw, zero, kg), -1);
}

TEST(Pairing, SealedKeyTamperedAnywhereDoesNotOpen) {
  uint8_t key[32];
  std::memset(key, 0x33, sizeof key);
  const Bytes good = sealedKey(key, CMS_SYNC_MODE_MIXED);
  // Bytes 0 to 28 are readable but authenticated, 29 to 52 are the nonce, and the 49 from 53 on
  // are ciphertext and tag. A flipped bit is tried in 94 of the 102 positions.
  for (size_t at = 0; at < good.size(); ++at) {
    if (at >= 12 && at < 16) continue;  // EtherType and type: refused as another frame
    if (at >= 20 && at < 24) continue;  // length: refused as short
    Bytes b = good;
    b[at] ^= 0x01;
    int32_t mode;
    uint8_t got[PAIR_SYNC_KEY_LEN];
    const int rc = openKey(key, b.data(), b.size(), &mode, got);
    EXPECT_TRUE(rc == PAIR_RES_TAG || (at == 28 && rc == PAIR_RES_VERSION)) << "byte " << at;
  }
}

TEST(Pairing, AnAuthenticModeBeyondStrictIsRefused) {
  uint8_t key[32];
  std::memset(key, 0x44, sizeof key);
  Bytes f = sealedKey(key, CMS_SYNC_MODE_OFF);
  // Seal mode 3 by hand into the same frame.
  uint8_t pt[PAIR_SECRET_LEN];
  pt[0] = 3;
  std::memcpy(pt + 1, syncKey().data(), PAIR_SYNC_KEY_LEN);
  unsigned long long n = 0;
  // The 33 bytes of mode and key plus a 16-byte tag fill the 49 bytes from 53 on. Header and nonce
  // stay as pairSealKey left them, so the tag is right and the refusal comes from the mode alone,
  // as PAIR_RES_BODY.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(f.data() + 53, &n, pt, sizeof pt, f.data(),
                                                       29, nullptr, f.data() + 29, key),
            0);
  int32_t mode;
  uint8_t got[PAIR_SYNC_KEY_LEN];
  EXPECT_EQ(openKey(key, f.data(), f.size(), &mode, got), PAIR_RES_BODY);
  EXPECT_EQ(Bytes(got, got + 32), Bytes(32, 0));
  // The sealing side refuses the same mode, which is why the frame above had to be made by hand.
  EXPECT_EQ(pairSealKey(key, kGw, kExt, 3, syncKey().data(), f.data()), -1);
}

// The bytes of docs/protocol.md's worked example.
TEST(Pairing, KnownAnswer) {
  PairKeyPair gw = seeded(0x00), ex = seeded(0x20);
  uint8_t commit[PAIR_COMMIT_LEN], key[32];
  pairCommit(ex.pk, commit);
  ASSERT_EQ(pairGatewayKey(&gw, ex.pk, key), 0);
  char code[7];
  pairCode(key, code);
  uint8_t nonce[PAIR_NONCE_LEN];
  // Runs from 0x40 to 0x57, seen at the end of the first 53 bytes below. A fixed nonce makes the
  // sealed bytes repeatable.
  for (size_t i = 0; i < sizeof nonce; ++i) nonce[i] = uint8_t(0x40 + i);
  uint8_t f[PAIR_KEY_LEN];
  ASSERT_EQ(pairSealKeyWithNonce(key, kGw, kExt, CMS_SYNC_MODE_STRICT, syncKey().data(), nonce, f),
            0);
  // The expected values follow from the seeds, nonce, addresses, mode and sync key alone. If they
  // fail while the round trips pass, both sides changed together and no longer fit a peer using
  // this format.
  EXPECT_EQ(wire::hex(gw.pk, 32),
            "0e0216223f147143d32615a91189c288c1728cba3cc5f9f621b1026e03d83129");
  EXPECT_EQ(wire::hex(ex.pk, 32),
            "99f4674ecc87c0b8e712f192b8f49e7442a9376b4875967ababa28471019a93e");
  EXPECT_EQ(wire::hex(commit, 32),
            "f2f6882f0c82088d077824cc6c279fca29ff4924b26cd70d483a32a165de34e6");
  EXPECT_EQ(wire::hex(key, 32), "6d3e872064c89c0eac73f4713ffbbedcc286a65f7af9e993fe9dfced2404ec9c");
  EXPECT_EQ(std::string(code), "856376");
  EXPECT_EQ(wire::hex(f, 53),
            "02000000000a0200000000012246002300000708000000660000000001404142434445464748494a4b4c4d"
            "4e4f5051525354555657");
  // The first 53 bytes were header, version and nonce; these 49 complete the frame, matching its
  // length field 0x66, which is 102.
  EXPECT_EQ(wire::hex(f + 53, 49),
            "990a0a089990557723f36170cf280886c494d9a91fcbb264c4fcb1e06ed8fe431d9f70e7f3ba0ab77d4afd"
            "327f4b95517c");
}

}  // namespace
