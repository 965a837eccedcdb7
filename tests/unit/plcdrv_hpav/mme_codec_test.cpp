// The MME codec of the standard driver: frames, request bodies, every answer
// decoder against every short length, reassembly, and the key rules with
// their published vectors.
#include "mme_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hpav;
using Bytes = std::vector<uint8_t>;

namespace {

const uint8_t kAdapter[6] = {0x00, 0xB0, 0x52, 0x10, 0x00, 0x01};
const uint8_t kHost[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

Bytes hex(const std::string &s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

Bytes frame_of(uint16_t mmtype, const Bytes &body, uint8_t fmi0 = 0, uint8_t fmsn = 0) {
  Bytes f(kHeaderLen + body.size());
  memcpy(f.data(), kAdapter, 6);
  memcpy(f.data() + 6, kHost, 6);
  const uint8_t rest[7] = {
      0x88, 0xE1, 0x01, static_cast<uint8_t>(mmtype), static_cast<uint8_t>(mmtype >> 8),
      fmi0, fmsn};
  memcpy(f.data() + 12, rest, sizeof rest);
  if (!body.empty()) memcpy(f.data() + kHeaderLen, body.data(), body.size());
  return f;
}

}  // namespace

TEST(MmeFrame, RequestIsPaddedToTheMinimumAndLittleEndian) {
  uint8_t out[kMaxFrameLen];
  size_t n = encode_frame(out, sizeof out, kAdapter, kHost, CM_NW_STATS_REQ, nullptr, 0);
  ASSERT_EQ(n, kMinFrameLen);
  EXPECT_EQ(to_hex(out, 19),
            "00b052100001"
            "020000000001"
            "88e1"
            "01"
            "4860"
            "0000");
  for (size_t i = 19; i < n; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(MmeFrame, BodyTooLargeForOneFrameIsRefused) {
  uint8_t out[kMaxFrameLen + 10];
  Bytes body(kMaxFragmentBody + 1, 0x55);
  EXPECT_EQ(encode_frame(out, sizeof out, kAdapter, kHost, CM_HFID_REQ, body.data(), body.size()),
            0u);
  EXPECT_EQ(
      encode_frame(out, sizeof out, kAdapter, kHost, CM_HFID_REQ, body.data(), kMaxFragmentBody),
      kMaxFrameLen);
  EXPECT_EQ(encode_frame(out, 59, kAdapter, kHost, CM_HFID_REQ, nullptr, 0), 0u);  // no room
}

TEST(MmeFrame, HeaderFieldsAndFragmentNibbles) {
  Bytes f = frame_of(0x6049, {0xAA}, 0x12, 0x07);
  MmeHeader h;
  const uint8_t *body;
  size_t len;
  ASSERT_TRUE(decode_frame(f.data(), f.size(), &h, &body, &len));
  EXPECT_EQ(h.mmtype, 0x6049);
  EXPECT_EQ(h.nf_mi, 1);  // high nibble: fragments minus one
  EXPECT_EQ(h.fn_mi, 2);  // low nibble: this fragment
  EXPECT_EQ(h.fmsn, 7);
  EXPECT_EQ(0, memcmp(h.src, kHost, 6));
  ASSERT_EQ(len, 1u);
  EXPECT_EQ(body[0], 0xAA);
}

TEST(MmeFrame, EveryShortOrForeignHeaderIsRefused) {
  Bytes good = frame_of(0x6049, {});
  MmeHeader h;
  const uint8_t *body;
  size_t len;
  for (size_t n = 0; n < kHeaderLen; ++n)
    EXPECT_FALSE(decode_frame(good.data(), n, &h, &body, &len)) << n;
  EXPECT_TRUE(decode_frame(good.data(), kHeaderLen, &h, &body, &len));
  EXPECT_EQ(len, 0u);
  struct Case {
    size_t at;
    uint8_t value;
  } cases[] = {{12, 0x88 ^ 1}, {13, 0xE2}, {14, 0x00}, {14, 0x02}};
  for (const Case &c : cases) {
    Bytes f = good;
    f[c.at] = c.value;
    EXPECT_FALSE(decode_frame(f.data(), f.size(), &h, &body, &len)) << c.at;
  }
}

TEST(MmeRequest, NameRequestsCarryWhatTheirTypeNeeds) {
  const uint8_t nid[7] = {1, 2, 3, 4, 5, 6, 7};
  const uint8_t name[3] = {'a', 'b', 'c'};
  struct Case {
    uint8_t type;
    const uint8_t *nid;
    const uint8_t *name;
    size_t name_len;
    size_t want_len;  // 0: refused
  } cases[] = {
      {HFID_GET_MANUFACTURER, nullptr, nullptr, 0, 1},
      {HFID_GET_USER, nullptr, nullptr, 0, 1},
      {HFID_GET_NETWORK, nid, nullptr, 0, 8},
      {HFID_GET_NETWORK, nullptr, nullptr, 0, 0},  // no NID
      {HFID_SET_USER, nullptr, name, 3, 65},
      {HFID_SET_USER, nullptr, nullptr, 0, 65},  // empty name: 64 zero bytes
      {HFID_SET_NETWORK, nid, name, 3, 72},
      {HFID_SET_NETWORK, nullptr, name, 3, 0},  // no NID
      {HFID_SET_USER, nullptr, name, 65, 0},    // longer than a name
      {0x05, nullptr, nullptr, 0, 0},           // no such type
  };
  for (const Case &c : cases) {
    uint8_t out[80];
    memset(out, 0xEE, sizeof out);
    size_t n = encode_hfid_req(out, sizeof out, c.type, c.nid, c.name, c.name_len);
    EXPECT_EQ(n, c.want_len) << int(c.type);
    if (!n) continue;
    EXPECT_EQ(out[0], c.type);
    if (c.nid) {
      EXPECT_EQ(to_hex(out + 1, 7), "01020304050607");
    }
    if (n >= 65) {
      const uint8_t *text = out + n - 64;
      for (size_t i = 0; i < 64; ++i) EXPECT_EQ(text[i], i < c.name_len ? c.name[i] : 0) << i;
    }
  }
}

TEST(MmeRequest, NameOfSixtyFourBytesHasNoZeroAfterIt) {
  uint8_t name[64];
  memset(name, 'x', sizeof name);
  uint8_t out[65];
  ASSERT_EQ(encode_hfid_req(out, sizeof out, HFID_SET_USER, nullptr, name, 64), 65u);
  EXPECT_EQ(0, memcmp(out + 1, name, 64));
  EXPECT_EQ(encode_hfid_req(out, 64, HFID_SET_USER, nullptr, name, 64), 0u);  // does not fit
}

TEST(MmeRequest, SetKeyLayout) {
  SetKeyReq q;
  memset(&q, 0, sizeof q);
  q.key_type = 0x01;
  q.my_nonce = 0x04030201;
  q.your_nonce = 0x08070605;
  q.pid = 0x04;
  q.prn = 0x0A09;
  q.pmn = 0x0B;
  q.cco_cap = 0x0C;
  for (int i = 0; i < 7; ++i) q.nid[i] = static_cast<uint8_t>(0x10 + i);
  q.new_eks = 0x01;
  for (int i = 0; i < 16; ++i) q.new_key[i] = static_cast<uint8_t>(0x20 + i);
  uint8_t out[64];
  ASSERT_EQ(encode_set_key_req(out, sizeof out, q), kSetKeyReqLen);
  EXPECT_EQ(to_hex(out, kSetKeyReqLen),
            "01"
            "01020304"
            "05060708"
            "04"
            "090a"
            "0b"
            "0c"
            "10111213141516"
            "01"
            "202122232425262728292a2b2c2d2e2f");
  EXPECT_EQ(encode_set_key_req(out, kSetKeyReqLen - 1, q), 0u);
}

// Each decoder against a valid body: true at its full length (and with
// padding after it), false at every shorter length.
TEST(MmeAnswer, EveryDecoderRefusesEveryShortLength) {
  struct Case {
    const char *name;
    Bytes body;
    bool (*decode)(const Bytes &, size_t);
  } cases[] = {
      {"mme error",
       hex("01014060"
           "1300"),
       [](const Bytes &b, size_t n) {
         MmeError e;
         return decode_mme_error(b.data(), n, &e);
       }},
      {"sta cap", hex("01"),
       [](const Bytes &b, size_t n) {
         StaCap c;
         return decode_sta_cap(b.data(), n, &c);
       }},
      {"hfid", Bytes(65, 0x41),
       [](const Bytes &b, size_t n) {
         HfidCnf c;
         return decode_hfid_cnf(b.data(), n, &c);
       }},
      {"nw info, two networks", Bytes(1 + 2 * 18, 0x00),
       [](const Bytes &b, size_t n) {
         uint8_t count;
         return decode_nw_info(b.data(), n, &count);
       }},
      {"nw stats, three stations", Bytes(1 + 3 * 10, 0x00),
       [](const Bytes &b, size_t n) {
         uint8_t count;
         return decode_nw_stats(b.data(), n, &count);
       }},
      {"brg info, not a bridge", hex("00"),
       [](const Bytes &b, size_t n) {
         BridgeInfo bi;
         return decode_brg_info(b.data(), n, &bi);
       }},
      {"brg info, two addresses", Bytes(3 + 2 * 6, 0x00),
       [](const Bytes &b, size_t n) {
         BridgeInfo bi;
         return decode_brg_info(b.data(), n, &bi);
       }},
      {"set key", Bytes(14, 0x00),
       [](const Bytes &b, size_t n) {
         SetKeyCnf c;
         return decode_set_key_cnf(b.data(), n, &c);
       }},
  };
  cases[3].body[0] = 2;
  cases[4].body[0] = 3;
  cases[6].body[0] = 1;
  cases[6].body[2] = 2;
  for (Case &c : cases) {
    for (size_t n = 0; n < c.body.size(); ++n)
      EXPECT_FALSE(c.decode(c.body, n)) << c.name << " " << n;
    EXPECT_TRUE(c.decode(c.body, c.body.size())) << c.name;
    Bytes padded = c.body;
    padded.resize(c.body.size() + 30, 0);
    EXPECT_TRUE(c.decode(padded, padded.size())) << c.name << " padded";
  }
}

TEST(MmeAnswer, FieldsOfEachAnswer) {
  MmeError e;
  Bytes err =
      hex("02014060"
          "1300");
  ASSERT_TRUE(decode_mme_error(err.data(), err.size(), &e));
  EXPECT_EQ(e.reason, 2);
  EXPECT_EQ(e.rx_mmv, 1);
  EXPECT_EQ(e.rx_mmtype, 0x6040);
  EXPECT_EQ(e.offset, 0x13);

  Bytes cap =
      hex("01"
          "00b052100001"
          "00b052");
  StaCap c;
  ASSERT_TRUE(decode_sta_cap(cap.data(), cap.size(), &c));
  EXPECT_EQ(c.av_version, 1);
  EXPECT_TRUE(c.has_mac);
  EXPECT_EQ(0, memcmp(c.mac, kAdapter, 6));

  Bytes info =
      hex("01"
          "b0f2e695666b03"
          "05"
          "02"
          "02"
          "00b052100001"
          "00"
          "00");
  uint8_t count;
  NetworkEntry ne;
  ASSERT_TRUE(decode_nw_info(info.data(), info.size(), &count));
  ASSERT_EQ(count, 1);
  ASSERT_TRUE(nw_info_entry(info.data(), info.size(), 0, &ne));
  EXPECT_FALSE(nw_info_entry(info.data(), info.size(), 1, &ne));
  EXPECT_EQ(to_hex(ne.nid, 7), "b0f2e695666b03");
  EXPECT_EQ(ne.snid, 5);
  EXPECT_EQ(ne.tei, 2);
  EXPECT_EQ(ne.role, 2);
  EXPECT_EQ(0, memcmp(ne.cco_mac, kAdapter, 6));

  // Rates of two bytes each, little-endian: 300 and 1200 Mbit/s.
  Bytes stats =
      hex("02"
          "00b052100002"
          "2c01"
          "b004"
          "00b052100003"
          "0000"
          "0100");
  StationEntry se;
  ASSERT_TRUE(decode_nw_stats(stats.data(), stats.size(), &count));
  ASSERT_EQ(count, 2);
  ASSERT_TRUE(nw_stats_entry(stats.data(), stats.size(), 0, &se));
  EXPECT_EQ(se.tx_rate, 300);
  EXPECT_EQ(se.rx_rate, 1200);
  ASSERT_TRUE(nw_stats_entry(stats.data(), stats.size(), 1, &se));
  EXPECT_EQ(se.mac[5], 3);
  EXPECT_EQ(se.tx_rate, 0);
  EXPECT_EQ(se.rx_rate, 1);

  Bytes brg =
      hex("01"
          "07"
          "02"
          "020000000001"
          "020000000002");
  BridgeInfo bi;
  uint8_t mac[6];
  ASSERT_TRUE(decode_brg_info(brg.data(), brg.size(), &bi));
  EXPECT_EQ(bi.btei, 7);
  EXPECT_EQ(bi.num_bridged, 2);
  ASSERT_TRUE(brg_info_mac(brg.data(), brg.size(), 1, mac));
  EXPECT_EQ(mac[5], 2);
  EXPECT_FALSE(brg_info_mac(brg.data(), brg.size(), 2, mac));
  // A station that does not bridge reports no addresses, whatever follows.
  Bytes none =
      hex("00"
          "07"
          "05");
  ASSERT_TRUE(decode_brg_info(none.data(), none.size(), &bi));
  EXPECT_EQ(bi.num_bridged, 0);

  Bytes key =
      hex("00"
          "11223344"
          "01020304"
          "04"
          "0000"
          "00"
          "00");
  SetKeyCnf kc;
  ASSERT_TRUE(decode_set_key_cnf(key.data(), key.size(), &kc));
  EXPECT_EQ(kc.result, 0);
  EXPECT_EQ(kc.my_nonce, 0x44332211u);
  EXPECT_EQ(kc.your_nonce, 0x04030201u);
}

TEST(MmeAnswer, CountThatPromisesMoreThanTheBodyIsRefused) {
  Bytes stats =
      hex("ff"
          "00b052100002"
          "2c01"
          "b004");  // 255 stations announced, 1 there
  uint8_t count;
  EXPECT_FALSE(decode_nw_stats(stats.data(), stats.size(), &count));
  Bytes info = hex("02");
  EXPECT_FALSE(decode_nw_info(info.data(), info.size(), &count));
  Bytes brg =
      hex("01"
          "00"
          "03"
          "020000000001");
  BridgeInfo bi;
  EXPECT_FALSE(decode_brg_info(brg.data(), brg.size(), &bi));
}

namespace {

struct Frag {
  uint8_t src_last;  // last byte of the source MAC
  uint16_t mmtype;
  uint8_t nf_mi, fn_mi, fmsn;
  size_t len;  // body bytes, filled with 'a' + fn_mi
};

struct ReasmCase {
  const char *name;
  std::vector<Frag> frags;
  std::vector<FragStep> steps;
  std::string body;  // of the last kComplete
};

std::string run_reassembly(const ReasmCase &c, std::vector<FragStep> *steps) {
  static Reassembly r;  // large: not on the stack
  reassembly_reset(&r);
  static uint8_t out[kMaxBody];
  std::string body;
  for (const Frag &f : c.frags) {
    MmeHeader h;
    memset(&h, 0, sizeof h);
    memcpy(h.src, kAdapter, 6);
    h.src[5] = f.src_last;
    h.mmtype = f.mmtype;
    h.nf_mi = f.nf_mi;
    h.fn_mi = f.fn_mi;
    h.fmsn = f.fmsn;
    Bytes b(f.len, static_cast<uint8_t>('a' + f.fn_mi));
    size_t n = 0;
    FragStep s = reassembly_add(&r, h, b.data(), b.size(), out, sizeof out, &n);
    steps->push_back(s);
    if (s == FragStep::kComplete) body.assign(reinterpret_cast<char *>(out), n);
  }
  return body;
}

}  // namespace

TEST(MmeReassembly, WholeOrNothing) {
  using S = FragStep;
  const uint16_t T = 0x6049;
  const size_t big = kMaxFragmentBody;
  ReasmCase cases[] = {
      {"in order",
       {{1, T, 1, 0, 7, 2}, {1, T, 1, 1, 7, 3}},
       {S::kIncomplete, S::kComplete},
       "aabbb"},
      {"out of order",
       {{1, T, 2, 2, 7, 1}, {1, T, 2, 0, 7, 1}, {1, T, 2, 1, 7, 1}},
       {S::kIncomplete, S::kIncomplete, S::kComplete},
       "abc"},
      {"repeated fragment drops the set",
       {{1, T, 1, 0, 7, 2}, {1, T, 1, 0, 7, 2}, {1, T, 1, 1, 7, 1}},
       {S::kIncomplete, S::kDropped, S::kIncomplete},
       ""},
      {"other count in the same MME drops the set",
       {{1, T, 1, 0, 7, 2}, {1, T, 2, 1, 7, 2}},
       {S::kIncomplete, S::kDropped},
       ""},
      {"new sequence number starts over",
       {{1, T, 1, 0, 7, 2}, {1, T, 1, 1, 8, 1}, {1, T, 1, 0, 8, 1}},
       {S::kIncomplete, S::kIncomplete, S::kComplete},
       "ab"},
      {"other source starts over",
       {{1, T, 1, 0, 7, 1}, {2, T, 1, 1, 7, 1}, {1, T, 1, 1, 7, 1}},
       {S::kIncomplete, S::kIncomplete, S::kIncomplete},
       ""},
      {"fragment number beyond the count", {{1, T, 1, 2, 7, 1}}, {S::kDropped}, ""},
      {"more fragments than held", {{1, T, 8, 0, 7, 1}}, {S::kDropped}, ""},
      {"fragment larger than a frame", {{1, T, 1, 0, 7, big + 1}}, {S::kDropped}, ""},
      {"reassembled body larger than an answer",
       {{1, T, 5, 0, 7, big},
        {1, T, 5, 1, 7, big},
        {1, T, 5, 2, 7, big},
        {1, T, 5, 3, 7, big},
        {1, T, 5, 4, 7, big},
        {1, T, 5, 5, 7, big}},
       {S::kIncomplete, S::kIncomplete, S::kIncomplete, S::kIncomplete, S::kIncomplete,
        S::kDropped},
       ""},
      {"eight fragments",
       {{1, T, 7, 0, 1, 1},
        {1, T, 7, 1, 1, 1},
        {1, T, 7, 2, 1, 1},
        {1, T, 7, 3, 1, 1},
        {1, T, 7, 4, 1, 1},
        {1, T, 7, 5, 1, 1},
        {1, T, 7, 6, 1, 1},
        {1, T, 7, 7, 1, 1}},
       {S::kIncomplete, S::kIncomplete, S::kIncomplete, S::kIncomplete, S::kIncomplete,
        S::kIncomplete, S::kIncomplete, S::kComplete},
       "abcdefgh"},
  };
  for (const ReasmCase &c : cases) {
    std::vector<FragStep> steps;
    std::string body = run_reassembly(c, &steps);
    EXPECT_EQ(steps, c.steps) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

TEST(MmeKeys, PublishedVectors) {
  struct Case {
    const char *password;
    const char *nmk;
    const char *nid0;
  } cases[] = {
      {"HomePlugAV", "50d3e4933f855b7040784df815aa8db7", "b0f2e695666b03"},
      {"HomePlugAV0123", "b59319d7e8157ba001b018669ccee30d", "026bcba5354e08"},
  };
  for (const Case &c : cases) {
    uint8_t nmk[16], nid[7];
    ASSERT_TRUE(nmk_from_password(c.password, strlen(c.password), nmk));
    EXPECT_EQ(to_hex(nmk, 16), c.nmk);
    ASSERT_TRUE(nid_from_nmk(nmk, 0, nid));
    EXPECT_EQ(to_hex(nid, 7), c.nid0);
    EXPECT_EQ(nid_level(nid), 0);
  }
}

TEST(MmeKeys, SecurityLevelSitsInBitsFourAndFiveOfTheLastByte) {
  const Bytes nmk = hex("50d3e4933f855b7040784df815aa8db7");
  uint8_t nid0[7], nid[7];
  ASSERT_TRUE(nid_from_nmk(nmk.data(), 0, nid0));
  for (uint8_t level = 0; level < 4; ++level) {
    ASSERT_TRUE(nid_from_nmk(nmk.data(), level, nid));
    EXPECT_EQ(nid[6], (nid0[6] & 0x0F) | level << 4);
    EXPECT_EQ(nid_level(nid), level);
    EXPECT_TRUE(nid_same_key(nid, nid0));
  }
  EXPECT_FALSE(nid_from_nmk(nmk.data(), 4, nid));
  nid[0] ^= 1;
  EXPECT_FALSE(nid_same_key(nid, nid0));
}
