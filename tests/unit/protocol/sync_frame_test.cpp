// Frame layout, decoding of what arrives, CRC-32 and the lease.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "sync_frame.h"
#include "wire_frame.h"

namespace {

// A header of 00:11:22:33:44:55 to the broadcast address: length 29, CRC
// 0xdeadbeef.
std::vector<uint8_t> headerBytes(uint16_t type) {
  const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t src[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The length 29 is the 28-byte header and one NUL. Tests append payloads of other sizes without
  // changing it, so the decoder has to go by the bytes received.
  return wire::header(bcast, src, type, 29, 0xdeadbeef);
}

// A CRC taken while the program starts, by a static initialiser of another
// file (this one), before anything else computed one.
const uint32_t g_crcAtStart = CRC32(reinterpret_cast<const uint8_t *>("123456789"), 9);

// Static initialisers in different files run in no fixed order, so a table filled by one of them
// could still be empty when g_crcAtStart is computed.
TEST(Crc32, RightFromTheStart) {
  EXPECT_EQ(g_crcAtStart, 0xCBF43926u);
}

TEST(Crc32, OfFifteenHundredZeroBytes) {
  std::vector<uint8_t> zeros(1500, 0);
  EXPECT_EQ(CRC32(zeros.data(), zeros.size()), 0x6F246CBFu);
  EXPECT_EQ(calc_data_crc(zeros.data(), zeros.size()), 0x6F246CBFu);
  EXPECT_EQ(emptySnapshotCrc(), 0x6F246CBFu);  // what an unreadable configuration gives
}

TEST(Crc32, AgreesWithZlib) {
  std::vector<std::string> inputs = {"",
                                     "a",
                                     "123456789",
                                     "The quick brown fox jumps over the lazy dog",
                                     std::string(1500, '\0'),
                                     std::string(1500, '\xff'),
                                     R"({"wlRadio":"1","wlEnbl":"1","wlSsid":"HomeNet"})"};
  std::string ramp;
  // The step of 7 is odd, so any 256 bytes in a row hold each byte value once.
  for (int i = 0; i < 1500; ++i) ramp.push_back(char(i * 7 + 3));
  inputs.push_back(ramp);
  for (const std::string &s : inputs) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    // zlib returns its starting value for a null buffer. uLong can be wider than 32 bits, hence
    // the cast before comparing.
    const uLong ref = crc32(crc32(0L, Z_NULL, 0), p, uInt(s.size()));
    EXPECT_EQ(CRC32(p, s.size()), uint32_t(ref)) << "length " << s.size();
  }
}

// Known values, computed independently with Python's zlib.crc32. The ramp
// is byte i = (7 i + 3) mod 256.
std::vector<uint8_t> ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

TEST(Crc32, KnownValues) {
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  // Ramps of 7, 8 and 9 bytes lie around an eight-byte step, 1499 and 1500 at the end of a full
  // block. The empty vector may have a null data pointer, with length zero.
  const struct {
    const char *name;
    std::vector<uint8_t> data;
    uint32_t crc;
  } cases[] = {
      {"empty", {}, 0x00000000u},
      {"a", {'a'}, 0xE8B7BE43u},
      {"123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xCBF43926u},
      {"fox", std::vector<uint8_t>(fox.begin(), fox.end()), 0x414FA339u},
      {"1500 zero bytes", std::vector<uint8_t>(1500, 0), 0x6F246CBFu},
      {"1500 bytes 0xff", std::vector<uint8_t>(1500, 0xff), 0x971E01F8u},
      {"ramp 7", ramp(7), 0x54491CDBu},
      {"ramp 8", ramp(8), 0xE2E35978u},
      {"ramp 9", ramp(9), 0x3D351CFEu},
      {"ramp 1499", ramp(1499), 0xFB70B911u},
      {"ramp 1500", ramp(1500), 0xB849BFC6u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CRC32(c.data.data(), c.data.size()), c.crc) << c.name;
    EXPECT_EQ(calc_data_crc(c.data.data(), c.data.size()), c.crc) << c.name;
  }
}

// Every start alignment and every tail length gives zlib's value.
TEST(Crc32, AnyAlignmentAndLengthAgreesWithZlib) {
  // The sixteen spare bytes keep the furthest read inside: start 7 plus length 1500 ends at 1507
  // of 1516.
  const std::vector<uint8_t> buf = ramp(1500 + 16);
  std::vector<size_t> lengths = {311, 1000, 1499, 1500};
  for (size_t n = 0; n <= 72; ++n) lengths.push_back(n);
  // Eight successive starts meet every address remainder modulo 8, wherever the vector lies, and
  // lengths 0 to 72 meet every tail remainder.
  for (size_t start = 0; start < 8; ++start) {
    for (size_t len : lengths) {
      const uint8_t *p = buf.data() + start;
      const uLong ref = crc32(crc32(0L, Z_NULL, 0), p, uInt(len));
      ASSERT_EQ(CRC32(p, len), uint32_t(ref)) << "start " << start << " length " << len;
    }
  }
}

TEST(Crc32, CheckValueAndTable) {
  const char *check = "123456789";
  EXPECT_EQ(CRC32(reinterpret_cast<const uint8_t *>(check), 9), 0xCBF43926u);
  EXPECT_EQ(m_crc32_table[0], 0u);
  EXPECT_EQ(m_crc32_table[1], 0x77073096u);
  EXPECT_EQ(m_crc32_table[255], 0x2D02EF8Du);
  // Entry n is the register after eight reflected shifts of n.
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t reg = n;
    // Entry 128, for example, is shifted down to 1 in seven steps, and the eighth leaves
    // 0xEDB88320.
    for (int k = 0; k < 8; ++k) reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    ASSERT_EQ(m_crc32_table[n], reg) << "entry " << n;
  }
}

TEST(Crc32, OneCharacterChangesIt) {
  std::vector<uint8_t> a(1500, 0), b(1500, 0);
  // Both texts are 20 characters, copied without their NUL, and differ in a single bit, 't' 0x74
  // against 'T' 0x54. A one-bit difference always changes a CRC-32.
  std::memcpy(a.data(), "{\"wlSsid\":\"HomeNet\"}", 20);
  std::memcpy(b.data(), "{\"wlSsid\":\"HomeNeT\"}", 20);
  EXPECT_NE(CRC32(a.data(), a.size()), CRC32(b.data(), b.size()));
  EXPECT_EQ(CRC32(a.data(), a.size()), CRC32(a.data(), a.size()));
}

TEST(BigEndian, HelpersLayBytesInNetworkOrder) {
  uint8_t b[4];
  put_be16(b, 0x2246);
  EXPECT_EQ(b[0], 0x22);
  EXPECT_EQ(b[1], 0x46);
  EXPECT_EQ(get_be16(b), 0x2246);
  put_be32(b, 0x01020304u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(get_be32(b), 0x01020304u);
}

TEST(Encode, HeaderTextAndNul) {
  SyncFrame f;
  std::memset(&f, 0, sizeof f);
  std::memset(f.dstMac, 0xff, 6);
  const uint8_t src[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(f.srcMac, src, 6);
  f.ethType = SYNC_ETHTYPE;
  f.type = CONFIG_CHECK;
  f.lease_time = 1800;
  // The header's 28 bytes, three characters and the NUL make 32, the number the encoder must
  // return.
  f.length = 32;
  f.data_crc = 0x01020304u;
  std::strcpy(f.msgbuf, "abc");
  uint8_t out[64];
  std::memset(out, 0xAA, sizeof out);
  ASSERT_EQ(encodeSyncFrame(f, out, sizeof out), 32u);
  // Two addresses, EtherType and type come first, then lease time (1800 is 0x0708), length and
  // CRC, each number highest byte first. The text starts at byte 28.
  const std::vector<uint8_t> expect = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x11,
                                       0x22, 0x33, 0x44, 0x55, 0x22, 0x46, 0x00, 0x05,
                                       0x00, 0x00, 0x07, 0x08, 0x00, 0x00, 0x00, 0x20,
                                       0x01, 0x02, 0x03, 0x04, 'a',  'b',  'c',  0x00};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 32), expect);
  EXPECT_EQ(out[32], 0xAA);                    // nothing written past the frame
  EXPECT_EQ(encodeSyncFrame(f, out, 31), 0u);  // too small: refused
}

TEST(Encode, RefusesPayloadWithoutNul) {
  SyncFrame f;
  // This leaves no NUL anywhere in msgbuf, so the encoder's search must stop at the end of the
  // array.
  std::memset(&f, 'x', sizeof f);
  std::vector<uint8_t> out(2000);
  EXPECT_EQ(encodeSyncFrame(f, out.data(), out.size()), 0u);
}

// Frames shorter than the header carry nothing: dropped. Each buffer is
// exactly as long as what arrived, so a read past it is caught by ASan.
TEST(Decode, DropsEveryFrameShorterThanTheHeader) {
  const std::vector<uint8_t> full = headerBytes(CONFIG_OFFER);
  for (size_t n = 0; n < SYNC_HDR_LEN; ++n) {
    std::vector<uint8_t> got(full.begin(), full.begin() + long(n));
    SyncFrame f;
    // With a non-zero fill, the zeros checked below can only come from the decoder, which clears
    // the output even when it refuses.
    std::memset(&f, 0x5A, sizeof f);
    EXPECT_FALSE(decodeSyncFrame(got.data(), got.size(), &f)) << n << " bytes";
    EXPECT_EQ(f.type, 0) << n;  // left zero-filled
    EXPECT_EQ(f.msgbuf[0], '\0') << n;
  }
}

struct DecodeCase {
  // Becomes the suffix of the test's name, so it has to be unique and free of blanks and
  // punctuation.
  const char *name;
  std::vector<uint8_t> payload;  // bytes after the 28-byte header
  std::string text;              // msgbuf as read
};

class DecodePayload : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePayload, EndsAtNulOrLastByteReceived) {
  const DecodeCase &c = GetParam();
  std::vector<uint8_t> frame = headerBytes(CONFIG_CHECK);
  frame.insert(frame.end(), c.payload.begin(), c.payload.end());
  SyncFrame f;
  ASSERT_TRUE(decodeSyncFrame(frame.data(), frame.size(), &f));
  EXPECT_EQ(f.ethType, 0x2246);
  EXPECT_EQ(f.type, CONFIG_CHECK);
  // headerBytes passes no lease time; the 1800 is what wire::header writes. The length stays 29
  // even for the full frame, whose payload is 1486 bytes.
  EXPECT_EQ(f.lease_time, 1800u);
  EXPECT_EQ(f.length, 29u);
  EXPECT_EQ(f.data_crc, 0xdeadbeefu);
  EXPECT_EQ(std::string(f.msgbuf), c.text);
}

// Takes a std::string so that a NUL inside survives: "ab\0cd" with length 5 gives five bytes,
// while "abc" gives three and no terminator.
std::vector<uint8_t> bytes(const std::string &s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DecodePayload,
    ::testing::Values(DecodeCase{"HeaderOnly", {}, ""}, DecodeCase{"EmptyText", {0}, ""},
                      DecodeCase{"TextAndNul", bytes(std::string("hello\0", 6)), "hello"},
                      DecodeCase{"NoNul", bytes("abc"), "abc"},
                      DecodeCase{"NulThenJunk", bytes(std::string("ab\0cd", 5)), "ab"},
                      // A minimum-size Ethernet frame: 29 bytes of frame padded to 60.
                      DecodeCase{"PaddedTo60", std::vector<uint8_t>(32, 0), ""},
                      DecodeCase{"FullFrameNoNul",
                                 std::vector<uint8_t>(SYNC_RECV_MAX - SYNC_HDR_LEN, 'z'),
                                 std::string(SYNC_RECV_MAX - SYNC_HDR_LEN, 'z')}),
    [](const ::testing::TestParamInfo<DecodeCase> &i) { return std::string(i.param.name); });

TEST(Decode, NeverMoreThanThePayloadArea) {
  std::vector<uint8_t> frame = headerBytes(CONFIG_ACK);
  // The payload has no NUL and is longer than msgbuf can hold. The decoder must cut the text and
  // still end it, which takes one byte beyond SYNC_PAYLOAD_MAX.
  frame.resize(SYNC_HDR_LEN + 4000, 'q');
  SyncFrame f;
  ASSERT_TRUE(decodeSyncFrame(frame.data(), frame.size(), &f));
  EXPECT_EQ(std::strlen(f.msgbuf), SYNC_PAYLOAD_MAX);
}

TEST(Decode, RoundTripsAnEncodedFrame) {
  SyncFrame in;
  // The closing memcmp covers the whole struct, unused text included, so this side starts from
  // zeros and the decoder has to zero the rest of msgbuf too.
  std::memset(&in, 0, sizeof in);
  in.ethType = SYNC_ETHTYPE;
  in.type = CONFIG_ACK;
  in.lease_time = 1800;
  in.length = 28 + 11 + 1;
  // This is the CRC of 1500 zero bytes, not of this text: encoding and decoding carry the field
  // without checking it.
  in.data_crc = 0x6F246CBFu;
  std::strcpy(in.msgbuf, "{\"a\":\"b c\"}");
  std::vector<uint8_t> wire(SYNC_HDR_LEN + SYNC_PAYLOAD_MAX + 1);
  const size_t n = encodeSyncFrame(in, wire.data(), wire.size());
  ASSERT_EQ(n, in.length);
  // Cut to the 40 encoded bytes, so the decoder gets no spare zeros that could stand in for a
  // missing NUL.
  wire.resize(n);
  SyncFrame out;
  ASSERT_TRUE(decodeSyncFrame(wire.data(), wire.size(), &out));
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
}

}  // namespace
