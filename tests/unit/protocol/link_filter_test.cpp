// The link's kernel filter, run by the kernel on real frames: a packet socket
// with the filter on one end of a veth pair in a network namespace of the
// test's own, fed by a packet socket on the other end. Needs CAP_SYS_ADMIN,
// CAP_NET_RAW and iproute2's ip (skipped without them).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pairing.h"
#include "secure_frame.h"
#include "secure_session.h"
#include "sync_frame.h"
#include "sync_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kOurs[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};  // the reading end's MAC
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kOther[6] = {0x02, 0x00, 0x00, 0x00, 0x99, 0x99};
const uint8_t kMulticast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
const uint8_t kSrc[6] = {0x02, 0x00, 0x00, 0x00, 0x22, 0x46};

// A sync frame (EtherType ethType, message type) with a text that names it,
// padded to the Ethernet minimum; tpid != 0 puts a tag (tpid, tci) after the
// MACs.
Bytes frameOf(const uint8_t *dst, uint16_t type, const std::string &text, uint16_t ethType = 0x2246,
              uint16_t tpid = 0, uint16_t tci = 0) {
  Bytes f(12);
  std::memcpy(f.data(), dst, 6);
  std::memcpy(f.data() + 6, kSrc, 6);
  auto put16 = [&f](uint16_t v) {
    f.push_back(uint8_t(v >> 8));
    f.push_back(uint8_t(v));
  };
  if (tpid != 0) {
    put16(tpid);
    put16(tci);
  }
  put16(ethType);
  put16(type);
  f.resize(f.size() + 12, 0);  // lease, length, CRC: not looked at
  f.insert(f.end(), text.begin(), text.end());
  f.push_back(0);
  if (f.size() < 60) f.resize(60, 0);
  return f;
}

// The text a received frame carries, found after its header (the kernel
// takes a tag off before the reader sees the frame).
std::string textOf(const uint8_t *buf, size_t n) {
  if (n <= SYNC_HDR_LEN) return "";
  return std::string(reinterpret_cast<const char *>(buf + SYNC_HDR_LEN),
                     strnlen(reinterpret_cast<const char *>(buf + SYNC_HDR_LEN), n - SYNC_HDR_LEN));
}

// Whether the kernel has put the interface in operation: until its link
// watch has run, a new device sends through the no-op queue, which drops
// every frame.
bool running(const char *name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  const bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
  close(fd);
  return up;
}

class LinkFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept in order on one CPU: the veth pair queues each frame on the
    // sender's CPU.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    sched_getaffinity(0, sizeof saved_, &saved_);
    sched_setaffinity(0, sizeof one, &one);
    home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "no network namespace of our own: " << std::strerror(errno);
    }
    entered_ = true;
    if (std::system("ip link add wlsf-a type veth peer name wlsf-b && "
                    "ip link set wlsf-b address 02:00:00:00:00:0b && "
                    "ip link set wlsf-a up && ip link set wlsf-b up") != 0) {
      GTEST_SKIP() << "no veth pair (ip link add)";
    }
    // A bound for a busy machine, not a timing.
    for (int i = 0; i < 1000 && !(running("wlsf-a") && running("wlsf-b")); ++i) usleep(10000);
    ASSERT_TRUE(running("wlsf-a") && running("wlsf-b")) << "the veth pair never came up";
    sendIf_ = int(if_nametoindex("wlsf-a"));
    readIf_ = int(if_nametoindex("wlsf-b"));
    ASSERT_GT(sendIf_, 0);
    ASSERT_GT(readIf_, 0);
    sender_ = socket(AF_PACKET, SOCK_RAW, 0);
    if (sender_ < 0) GTEST_SKIP() << "no packet socket: " << std::strerror(errno);
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
    if (sender_ >= 0) close(sender_);
    if (entered_) {
      EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
    }
    if (home_ >= 0) close(home_);
    sched_setaffinity(0, sizeof saved_, &saved_);
  }

  // A reader on the pair's reading end with the filter for typeMask, bound to protocol (the
  // link's 0x2246, or every protocol, which also sees the sender's own
  // frames going out and tags still in place).
  // pairingOnly: the pairing program's filter instead (typeMask unused).
  void openReader(uint32_t typeMask, uint16_t protocol, bool pairingOnly = false) {
    if (reader_ >= 0) close(reader_);
    reader_ = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(reader_, 0);
    struct sock_filter prog[kLinkFilterLen];
    if (pairingOnly) {
      linkFilterProgram(PAIR_HELLO, kPairTypeMask, prog);
    } else {
      linkFilterProgram(0, typeMask, prog);
    }
    struct sock_fprog fprog = {uint16_t(kLinkFilterLen), prog};
    ASSERT_EQ(setsockopt(reader_, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog), 0)
        << std::strerror(errno);
    struct timeval tv = {5, 0};  // a bound for a lost frame, not a timing
    ASSERT_EQ(setsockopt(reader_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    struct sockaddr_ll a;
    std::memset(&a, 0, sizeof a);
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(protocol);
    a.sll_ifindex = readIf_;
    ASSERT_EQ(bind(reader_, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
  }

  void send(const Bytes &f) {
    struct sockaddr_ll a;
    std::memset(&a, 0, sizeof a);
    a.sll_family = AF_PACKET;
    a.sll_ifindex = sendIf_;
    a.sll_halen = 6;
    ASSERT_EQ(
        sendto(sender_, f.data(), f.size(), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof a),
        ssize_t(f.size()))
        << std::strerror(errno);
  }

  // Whether the reader gets frame (whose text is sent): it is sent, then a
  // marker the filter passes (a broadcast of markerType); the reader reads up
  // to the marker.
  bool passes(const Bytes &frame, const std::string &sent, uint16_t markerType) {
    static int n = 0;
    const std::string marker = "marker " + std::to_string(++n);
    send(frame);
    send(frameOf(kBcast, markerType, marker));
    bool got = false;
    uint8_t buf[2048];
    for (;;) {
      const ssize_t r = recv(reader_, buf, sizeof buf, 0);
      if (r < 0) {
        ADD_FAILURE() << "the marker never came: " << std::strerror(errno);
        return got;
      }
      const std::string text = textOf(buf, size_t(r));
      if (text == marker) return got;
      if (text == sent) got = true;
    }
  }

  int home_ = -1, sendIf_ = 0, readIf_ = 0, sender_ = -1, reader_ = -1;
  bool entered_ = false;
  cpu_set_t saved_;
};

// Only frames for this host, not of another VLAN, of EtherType 0x2246; on a
// socket bound to the link's protocol and on one that hears every frame.
TEST_F(LinkFilter, PassesOnlyUntaggedSyncFramesForThisHost) {
  const struct {
    const char *name;
    Bytes frame;
    bool passes;
    std::string text;  // what the frame carries
  } cases[] = {
      {"to our MAC", frameOf(kOurs, CONFIG_DISCOVER, "ours"), true, "ours"},
      {"broadcast", frameOf(kBcast, CONFIG_DISCOVER, "broadcast"), true, "broadcast"},
      {"to another MAC", frameOf(kOther, CONFIG_DISCOVER, "other"), false, "other"},
      {"multicast", frameOf(kMulticast, CONFIG_DISCOVER, "multicast"), false, "multicast"},
      {"802.1Q, VLAN 99", frameOf(kOurs, CONFIG_DISCOVER, "vlan99", 0x2246, 0x8100, 99), false,
       "vlan99"},
      {"802.1Q, VLAN 99, priority 7",
       frameOf(kBcast, CONFIG_DISCOVER, "vlan99p7", 0x2246, 0x8100, 0xE000 | 99), false,
       "vlan99p7"},
      {"802.1ad, VLAN 4000", frameOf(kOurs, CONFIG_DISCOVER, "qinq", 0x2246, 0x88A8, 4000), false,
       "qinq"},
      {"802.1Q priority only, VLAN 0",
       frameOf(kOurs, CONFIG_DISCOVER, "prio", 0x2246, 0x8100, 0xA000), true, "prio"},
      {"EtherType 0x2247", frameOf(kOurs, CONFIG_DISCOVER, "ethtype", 0x2247), false, "ethtype"},
      {"EtherType 0x0800", frameOf(kBcast, CONFIG_DISCOVER, "ipv4", 0x0800), false, "ipv4"},
  };
  for (uint16_t protocol : {SYNC_ETHTYPE, uint16_t(ETH_P_ALL)}) {
    openReader(syncTypeBit(CONFIG_DISCOVER), protocol);
    for (const auto &c : cases) {
      EXPECT_EQ(passes(c.frame, c.text, CONFIG_DISCOVER), c.passes)
          << c.name << ", socket bound to 0x" << std::hex << protocol;
    }
  }
}

// Per role and mode, exactly the types secAcceptedTypes names pass, of every
// type a frame can carry; the pairing types (32 to 35) in no case: the
// pairing program takes them.
TEST_F(LinkFilter, PassesTheTypesOfEachRoleAndMode) {
  const std::set<unsigned> serverPlain = {CONFIG_DISCOVER, CONFIG_REQ, CONFIG_CHECK};
  const std::set<unsigned> serverSecured = {SEC_DISCOVER, SEC_REQ, SEC_CHECK};
  const std::set<unsigned> clientPlain = {CONFIG_OFFER, CONFIG_ACK, CONFIG_OK};
  const std::set<unsigned> clientSecured = {SEC_OFFER, SEC_ACK, SEC_OK, SEC_NOTIFY};
  auto both = [](std::set<unsigned> a, const std::set<unsigned> &b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const struct {
    const char *name;
    SecRole role;
    bool readOnce;
    int32_t mode;
    std::set<unsigned> types;
  } cases[] = {
      {"server off", SEC_ROLE_SERVER, true, CMS_SYNC_MODE_OFF,
       both(serverPlain, {SEC_DISCOVER})},  // a secured extender asking wakes it
      {"server mixed", SEC_ROLE_SERVER, true, CMS_SYNC_MODE_MIXED,
       both(serverPlain, serverSecured)},
      {"server strict", SEC_ROLE_SERVER, true, CMS_SYNC_MODE_STRICT, serverSecured},
      {"server, unknown mode", SEC_ROLE_SERVER, true, 7, serverSecured},
      {"server, not read yet", SEC_ROLE_SERVER, false, CMS_SYNC_MODE_OFF,
       both(serverPlain, serverSecured)},
      {"client off", SEC_ROLE_CLIENT, true, CMS_SYNC_MODE_OFF, clientPlain},
      {"client mixed", SEC_ROLE_CLIENT, true, CMS_SYNC_MODE_MIXED,
       both(clientPlain, clientSecured)},
      {"client strict", SEC_ROLE_CLIENT, true, CMS_SYNC_MODE_STRICT, clientSecured},
      {"client, not read yet", SEC_ROLE_CLIENT, false, CMS_SYNC_MODE_STRICT,
       both(clientPlain, clientSecured)},
  };
  std::vector<unsigned> types = {0x0100, 0x1001, 0xFFFF};  // beyond the mask's 32 bits
  for (unsigned t = 0; t < 40; ++t) types.push_back(t);    // 32 to 35: pairing, in no case
  for (const auto &c : cases) {
    SecSession s;
    std::memset(&s, 0, sizeof s);
    s.readOnce = c.readOnce;
    s.mode = c.mode;
    const uint32_t mask = secAcceptedTypes(&s, c.role);
    openReader(mask, SYNC_ETHTYPE);
    const uint16_t marker = uint16_t(*c.types.begin());
    for (unsigned t : types) {
      const bool expected = c.types.count(t) != 0;
      const std::string text = c.name + std::string(" type ") + std::to_string(t);
      EXPECT_EQ(passes(frameOf(kOurs, uint16_t(t), text), text, marker), expected)
          << c.name << ", type " << t;
    }
  }
}

// The pairing program's filter: the pairing types 32 to 35 pass, to this
// host only and untagged; no other type, nor a frame for another host or
// another VLAN, nor another EtherType.
TEST_F(LinkFilter, ThePairingFilterPassesOnlyThePairingTypes) {
  openReader(0, SYNC_ETHTYPE, true);
  std::vector<unsigned> types = {0x0100, 0x1001, 0xFFFF, 0x0020 | 0x0100};
  for (unsigned t = 0; t < 40; ++t) types.push_back(t);
  for (unsigned t : types) {
    const std::string text = "pairing filter type " + std::to_string(t);
    EXPECT_EQ(passes(frameOf(kOurs, uint16_t(t), text), text, 32), t >= 32 && t <= 35)
        << "type " << t;
  }
  const struct {
    const char *name;
    Bytes frame;
    bool passes;
    const char *text;
  } cases[] = {
      {"broadcast", frameOf(kBcast, 33, "p-bcast"), true, "p-bcast"},
      {"another host", frameOf(kOther, 32, "p-other"), false, "p-other"},
      {"802.1Q, VLAN 99", frameOf(kOurs, 34, "p-vlan", 0x2246, 0x8100, 99), false, "p-vlan"},
      {"EtherType 0x2247", frameOf(kOurs, 35, "p-ethtype", 0x2247), false, "p-ethtype"},
  };
  for (const auto &c : cases) EXPECT_EQ(passes(c.frame, c.text, 32), c.passes) << c.name;
}

}  // namespace
