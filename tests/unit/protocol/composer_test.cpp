// Every message type as it leaves through the seam.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compose_both.h"
#include "composer.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "link.h"
#include "sync_frame.h"
#include "wifi_config_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kOwn[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// Letters and digits are mixed so that the log tests can check this address as uppercase text,
// 02:AA:BB:CC:DD:01.
const uint8_t kPeer[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

int br0At192021(const char *, int *, uint32_t *addr, uint8_t *) {
  if (addr) *addr = htonl(0xC0000215u);  // 192.0.2.21
  return 0;
}

class Composer : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecms::reset();
    fakecms::model() = fakecms::defaultDevice();
    reset_plc_info_cache();
    g_config_crc = 0;
    link.queryFn = br0At192021;
    setSyncIo(&link);
    setSyncPayloads(
        SyncPayloads{composeBothSides, getAllWifiConfig, getWifiConfigCrc, load_device_basic_info});
    std::memset(&socket_address, 0x77, sizeof socket_address);
  }
  void TearDown() override {
    setSyncPayloads(SyncPayloads{nullptr, nullptr, nullptr, nullptr});
    setSyncIo(nullptr);
  }
  // Sends one message and returns what went on the link.
  Bytes send(unsigned type, const uint8_t *dst = kPeer) {
    EXPECT_EQ(sendPackage(kOwn, dst, type), 0);
    EXPECT_FALSE(link.sent.empty());
    return link.sent.empty() ? Bytes() : link.sent.back();
  }
  static uint32_t crcOfSnapshotBuffer(const std::string &text) {
    std::vector<uint8_t> buf(WIFI_SNAPSHOT_MAX, 0);
    std::memcpy(buf.data(), text.data(), text.size());
    return CRC32(buf.data(), buf.size());
  }
  static std::string payload(const Bytes &b) {
    return std::string(reinterpret_cast<const char *>(b.data()) + SYNC_HDR_LEN);
  }
  FakeLink link;
};

TEST_F(Composer, DiscoverByteForByte) {
  const Bytes got = send(CONFIG_DISCOVER, kBcast);
  // In order: destination, source, EtherType 0x2246, type 1, lease 0x0708 = 7 * 256 + 8 = 1800,
  // length 0x1d = 29, CRC 0 and the NUL of the empty text. The length counts the 28 header bytes
  // and that NUL.
  const Bytes expect = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x11, 0x22, 0x33,
                        0x44, 0x55, 0x22, 0x46, 0x00, 0x01, 0x00, 0x00, 0x07, 0x08,
                        0x00, 0x00, 0x00, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(got, expect);
}

// The messages without payload: 29 bytes, length 29, lease 1800, to dst.
TEST_F(Composer, EmptyMessages) {
  struct Case {
    unsigned type;
    // Set for OK alone, whose CRC depends on the configuration and is compared with the one in ACK
    // by a later test.
    bool crcOfSnapshot;
  } cases[] = {
      {CONFIG_DISCOVER, false}, {CONFIG_OFFER, false}, {CONFIG_REQ, false}, {CONFIG_OK, true}};
  for (const Case &c : cases) {
    const Bytes f = send(c.type);
    // Fatal, because the checks below index up to f[28].
    ASSERT_EQ(f.size(), 29u) << c.type;
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kPeer, kPeer + 6));
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(kOwn, kOwn + 6));
    EXPECT_EQ(get_be16(&f[12]), 0x2246);
    EXPECT_EQ(get_be16(&f[14]), c.type);
    EXPECT_EQ(get_be32(&f[16]), 1800u);
    EXPECT_EQ(get_be32(&f[20]), 29u);
    EXPECT_EQ(f[28], 0);
    if (!c.crcOfSnapshot) {
      EXPECT_EQ(get_be32(&f[24]), 0u) << c.type;
    }
  }
}

TEST_F(Composer, AckCarriesTheSnapshotAndTheCrcOfItsBuffer) {
  // The expected text is read through the same function that SetUp wires into the sender, and the
  // model must not change between this read and the send.
  char snapshot[WIFI_SNAPSHOT_MAX] = {0};
  ASSERT_EQ(getAllWifiConfig(snapshot), 0);
  const std::string text(snapshot);

  const Bytes f = send(CONFIG_ACK);
  EXPECT_EQ(f.size(), 28 + text.size() + 1);
  EXPECT_EQ(get_be32(&f[20]), f.size());
  EXPECT_EQ(payload(f), text);
  EXPECT_EQ(f.back(), 0);
  EXPECT_EQ(get_be32(&f[24]), crcOfSnapshotBuffer(text));
}

TEST_F(Composer, AckWithA400CharacterSnapshotIs429Bytes) {
  // Grow SSID and keys, then the pre-shared key until the snapshot is 400
  // characters.
  fakecms::WifiIntf &w = fakecms::model().wifi[0];
  w.ssid = std::string(63, 's');
  w.keys1 = {std::string("abcde"), std::string(31, 'k'), std::string(31, 'k'),
             std::string(31, 'k')};
  w.wpaPsk = std::string();
  char base[WIFI_SNAPSHOT_MAX] = {0};
  ASSERT_EQ(getAllWifiConfig(base), 0);
  // With an empty key in the base text, each 'p' adds one character: a base of 340 would need a
  // key of 60. The subtraction is unsigned, so a base above 400 would wrap to a huge number, which
  // the next check stops. The frame is then 28 + 400 + 1 = 429 bytes.
  const size_t pskLen = 400 - std::strlen(base);
  ASSERT_LE(pskLen, 71u);
  w.wpaPsk = std::string(pskLen, 'p');

  const Bytes f = send(CONFIG_ACK);
  EXPECT_EQ(payload(f).size(), 400u);
  EXPECT_EQ(f.size(), 429u);
  EXPECT_EQ(get_be32(&f[20]), 429u);
}

TEST_F(Composer, UnreadableConfigurationStillAnswered) {
  fakecms::model().radioSetting.reset();  // radio object cannot be read
  const Bytes ack = send(CONFIG_ACK);
  const Bytes ok = send(CONFIG_OK);
  EXPECT_EQ(ack.size(), 29u);
  EXPECT_EQ(get_be32(&ack[20]), 29u);
  // This is the CRC of 1500 zero bytes. A failed read thus shows as an empty snapshot, not as a
  // CRC of 0, and both messages still go out.
  EXPECT_EQ(get_be32(&ack[24]), 0x6F246CBFu);
  EXPECT_EQ(get_be32(&ok[24]), 0x6F246CBFu);
}

TEST_F(Composer, AckAndOkAgreeWhileTheConfigurationStands) {
  const Bytes ack = send(CONFIG_ACK);
  const Bytes ok = send(CONFIG_OK);
  EXPECT_EQ(get_be32(&ack[24]), get_be32(&ok[24]));
  // Rules out that the two CRCs agree only because both reads failed.
  EXPECT_NE(get_be32(&ok[24]), 0x6F246CBFu);

  fakecms::model().wifi[0].ssid = std::string("OtherNet");  // a change shows
  // OK takes its CRC from the configuration at the time of sending, so the new SSID shows without
  // another ACK.
  const Bytes ok2 = send(CONFIG_OK);
  EXPECT_NE(get_be32(&ok2[24]), get_be32(&ok[24]));
}

TEST_F(Composer, CheckCarriesTheIdentityAndTheStoredCrc) {
  const Bytes first = send(CONFIG_CHECK);
  EXPECT_EQ(get_be32(&first[24]), 0u);  // before any ACK
  EXPECT_EQ(payload(first), R"({"plcIp":"192.0.2.21","plcMac":"00:1A:2B:3C:4D:5E"})");
  EXPECT_EQ(first.size(), 28 + payload(first).size() + 1);
  EXPECT_EQ(get_be32(&first[20]), first.size());

  // Set directly, to show that CHECK reads the stored value at each send and does not compute one
  // from the configuration.
  g_config_crc = 0xCAFEF00Du;
  const Bytes later = send(CONFIG_CHECK);
  EXPECT_EQ(get_be32(&later[24]), 0xCAFEF00Du);
}

// A program wires only the sources of the messages it sends; a message whose
// source is not wired goes out with an empty payload and the CRC of an empty
// snapshot (ACK, OK) or the stored CRC (CHECK), as when reading fails.
TEST_F(Composer, UnwiredSourcesSendEmptyPayloads) {
  setSyncPayloads(SyncPayloads{composeBothSides, nullptr, nullptr, nullptr});
  g_config_crc = 0x12345678u;
  const struct {
    unsigned type;
    uint32_t crc;
  } cases[] = {{CONFIG_ACK, 0x6F246CBFu}, {CONFIG_OK, 0x6F246CBFu}, {CONFIG_CHECK, 0x12345678u}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    const Bytes f = send(c.type);
    ASSERT_EQ(f.size(), 29u);
    EXPECT_EQ(get_be16(&f[14]), c.type);
    EXPECT_EQ(get_be32(&f[20]), 29u);
    EXPECT_EQ(get_be32(&f[24]), c.crc);
    EXPECT_EQ(f[28], 0);
  }
}

TEST_F(Composer, UnknownTypesAreNotSent) {
  for (unsigned type : {0u, 7u, 255u}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(sendPackage(kOwn, kPeer, type), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The line is matched in two pieces, so whatever stands between "::" and "]" is left open.
    EXPECT_NE(out.find("[sendPackage::"), std::string::npos) << out;
    EXPECT_NE(out.find("] Send type " + std::to_string(type) + " error.\n"), std::string::npos)
        << out;
  }
  EXPECT_TRUE(link.sent.empty());
}

// A program wires its own side: the server answers, the client asks; the
// other side's types are not sent (and without a side, none is).
TEST_F(Composer, EachSideSendsOnlyItsOwnMessages) {
  const struct {
    const char *side;
    SyncComposer compose;
    std::vector<unsigned> sent;
  } cases[] = {
      {"server", composeAnswer, {CONFIG_OFFER, CONFIG_ACK, CONFIG_OK}},
      {"client", composeRequest, {CONFIG_DISCOVER, CONFIG_REQ, CONFIG_CHECK}},
      {"none", nullptr, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.side);
    setSyncPayloads(
        SyncPayloads{c.compose, getAllWifiConfig, getWifiConfigCrc, load_device_basic_info});
    for (unsigned type = CONFIG_DISCOVER; type <= CONFIG_OK; ++type) {
      const bool own = std::find(c.sent.begin(), c.sent.end(), type) != c.sent.end();
      link.sent.clear();
      testing::internal::CaptureStdout();
      EXPECT_EQ(sendPackage(kOwn, kPeer, type), own ? 0 : -1) << type;
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_EQ(link.sent.size(), own ? 1u : 0u) << type;
      if (own) {
        EXPECT_EQ(get_be16(&link.sent[0][14]), type);
        EXPECT_EQ(out, "");
      } else {
        EXPECT_NE(out.find("] Send type " + std::to_string(type) + " error.\n"), std::string::npos)
            << out;
      }
    }
  }
}

TEST_F(Composer, SendAddressHoldsOwnMacAndTwoZeroBytesAfterEveryCall) {
  // Type 7 is refused, yet the address must be filled for it too, so the return value is not
  // checked here.
  for (unsigned type : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    std::memset(socket_address.sll_addr, 0x99, sizeof socket_address.sll_addr);
    sendPackage(kOwn, kPeer, type);
    const Bytes addr(socket_address.sll_addr, socket_address.sll_addr + 8);
    EXPECT_EQ(addr, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0})) << type;
  }
}

TEST_F(Composer, FailedSendReportsMinusOne) {
  // One failure only: the second send must succeed, which shows that a failed send leaves nothing
  // behind that blocks the next.
  link.failSends = 1;
  EXPECT_EQ(sendPackage(kOwn, kBcast, CONFIG_DISCOVER), -1);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(sendPackage(kOwn, kBcast, CONFIG_DISCOVER), 0);
}

TEST_F(Composer, TraceLinesUnderSendPackage) {
  // Needed before sending, as the CHECK line is at level 7 and the test looks for it among the
  // recorded lines.
  fakecms::captureAllLevels(true);
  send(CONFIG_REQ);
  send(CONFIG_CHECK);
  bool req = false, check = false;
  for (const fakecms::LogLine &l : fakecms::logLines()) {
    if (l.message == "Request to 02:AA:BB:CC:DD:01 for config data.") req = l.func == "sendPackage";
    if (l.message == "Detect configuration server 02:AA:BB:CC:DD:01 data.")
      check = l.func == "sendPackage" && l.level == 7;
  }
  EXPECT_TRUE(req);
  EXPECT_TRUE(check);
}

// The syslog lines of the sending side, at LOG_INFO; the other types write none.
TEST_F(Composer, SyslogLinesOfTheSendingSide) {
  const struct {
    unsigned type;
    const char *line;
  } cases[] = {
      {CONFIG_DISCOVER, "Discover configuration server."},
      {CONFIG_REQ, "Request to 02:AA:BB:CC:DD:01 for config data."},
      {CONFIG_ACK, "Clinet 02:AA:BB:CC:DD:01 has been configured.."},
      {CONFIG_OFFER, nullptr},
      {CONFIG_CHECK, nullptr},
      {CONFIG_OK, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    // Lines pile up over the loop, so each case is judged by how many it adds.
    const size_t before = fakecms::syslogLines().size();
    send(c.type);
    const auto &lines = fakecms::syslogLines();
    if (!c.line) {
      EXPECT_EQ(lines.size(), before);
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().priority, LOG_INFO);
    EXPECT_EQ(lines.back().message, c.line);
  }
}

}  // namespace
