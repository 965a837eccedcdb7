// MAC text and reception through the seam.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_link.h"
#include "link.h"
#include "sync_frame.h"

namespace {

TEST(EtherEtoa, UppercasePairsJoinedByColons) {
  struct Case {
    std::vector<uint8_t> mac;
    const char *text;
  } cases[] = {
      {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "00:1A:2B:3C:4D:5E"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "FF:FF:FF:FF:FF:FF"},
      {{0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
      {{0x09, 0xa0, 0x5f, 0xf5, 0x10, 0x01}, "09:A0:5F:F5:10:01"},
  };
  for (const Case &c : cases) {
    char txt[18];
    std::memset(txt, 'x', sizeof txt);
    EXPECT_EQ(ether_etoa(c.mac.data(), txt), txt);
    EXPECT_STREQ(txt, c.text);
    EXPECT_STREQ(macText(c.mac.data()).s, c.text);
  }
}

class RecvPackage : public ::testing::Test {
 protected:
  void SetUp() override { setSyncIo(&link); }
  void TearDown() override { setSyncIo(nullptr); }
  FakeLink link;
};

TEST_F(RecvPackage, DeliversTheBytesAndTheirCount) {
  FakeLink::Bytes frame(60, 0);
  frame[12] = 0x22;
  frame[13] = 0x46;
  link.queue(frame);
  std::vector<uint8_t> buf(SYNC_RECV_MAX, 0xEE);
  size_t received = 0;
  ASSERT_EQ(recvPackage(buf.data(), &received), 0);
  EXPECT_EQ(received, 60u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 60), frame);
  EXPECT_EQ(buf[60], 0xEE);  // the rest of the buffer untouched
}

TEST_F(RecvPackage, NeverTakesMoreThanAFullEthernetFrame) {
  link.queue(FakeLink::Bytes(3000, 'a'));
  std::vector<uint8_t> buf(SYNC_RECV_MAX);  // exactly 1514: ASan catches an overrun
  size_t received = 0;
  ASSERT_EQ(recvPackage(buf.data(), &received), 0);
  EXPECT_EQ(received, SYNC_RECV_MAX);
}

TEST_F(RecvPackage, FailureLeavesTheBufferAlone) {
  link.failReceives = 1;
  link.queue(FakeLink::Bytes(40, 1));
  std::vector<uint8_t> buf(SYNC_RECV_MAX, 0);
  size_t received = 77;
  EXPECT_EQ(recvPackage(buf.data(), &received), -1);
  EXPECT_EQ(received, 77u);
  EXPECT_EQ(buf[0], 0);
}

// A link whose next receive delivers zero bytes (FakeLink would memcpy from
// an empty vector's null data pointer).
struct EmptyFrameLink : FakeLink {
  int receive(uint8_t *, size_t) override { return 0; }
};

TEST(RecvPackageEmpty, ZeroByteFrameIsReceivedAndThenDropped) {
  EmptyFrameLink link;
  setSyncIo(&link);
  std::vector<uint8_t> buf(SYNC_RECV_MAX, 0);
  size_t received = 99;
  const int rc = recvPackage(buf.data(), &received);
  setSyncIo(nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(received, 0u);
  SyncFrame f;
  EXPECT_FALSE(decodeSyncFrame(buf.data(), received, &f));
}

// Without root the query socket is refused, with root the interface is
// missing: either way -1 and the outputs keep their values.
TEST(ReadInterface, UnknownInterfaceFailsAndLeavesTheOutputs) {
  int idx = 123;
  uint32_t addr = 0x01020304u;
  uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_interface("nosuchif0", &idx, &addr, mac), -1);
  // perror's line, whole.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err == "ioctl SIOCGIFADDR: No such device\n" ||
              err == "socket : Operation not permitted\n")
      << err;
  EXPECT_EQ(idx, 123);
  EXPECT_EQ(addr, 0x01020304u);
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), std::vector<uint8_t>(6, 9));
}

}  // namespace

namespace {

constexpr int64_t kS = 1000000000;

// A frame's arrival from its kernel stamp, and whether it came before a mark:
// any doubt (no stamp, clocks that do not fit, a stale mark) reads as no.
TEST(LinkArrival, StampsThatDoNotFitTheClocksAreUnknown) {
  struct Case {
    int64_t stamp, realNow, monoNow, arrival;
  } cases[] = {
      {100 * kS, 100 * kS + 5000, 7 * kS, 7 * kS - 5000},  // 5 us in the queue
      {100 * kS, 100 * kS, 7 * kS, 7 * kS},
      {100 * kS, 101 * kS, 7 * kS, 6 * kS},  // a second: still believed
      {100 * kS, 101 * kS + 1, 7 * kS, -1},  // older: the wall clock stepped
      {100 * kS + 1, 100 * kS, 7 * kS, -1},  // from the future
      {0, 3600 * kS, 7 * kS, -1},
      {-1, 100 * kS, 7 * kS, -1},  // no stamp
  };
  for (const Case &c : cases) {
    EXPECT_EQ(linkArrivalFromStamp(c.stamp, c.realNow, c.monoNow), c.arrival) << c.stamp;
  }
}

TEST(LinkArrival, BeforeAMarkOnlyWhenKnownEarlierAndTheMarkIsRecent) {
  struct Case {
    int64_t frameAt, mark, now;
    bool before;
  } cases[] = {
      {5 * kS, 5 * kS + 1, 5 * kS + 2, true},
      {5 * kS, 5 * kS, 5 * kS + 2, false},      // not earlier
      {5 * kS + 3, 5 * kS, 5 * kS + 4, false},  // came after the mark
      {-1, 5 * kS, 5 * kS, false},              // unknown
      {5 * kS, 6 * kS, 7 * kS, true},           // the mark a second old
      {5 * kS, 6 * kS, 7 * kS + 1, false},      // older
      {5 * kS, 6 * kS, 6 * kS - 1, false},      // a mark from the future
  };
  for (const Case &c : cases) {
    EXPECT_EQ(linkFrameBeforeMark(c.frameAt, c.mark, c.now), c.before)
        << c.frameAt << " " << c.mark << " " << c.now;
  }
}

}  // namespace
