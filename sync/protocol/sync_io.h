// sync_io.h - the link seam: the one place where the daemons meet the link,
// in the manner of hostapd's l2_packet. The link object holds the packet
// socket's descriptor, the send address, br0's index, IPv4 address and own
// MAC; SyncIo is the I/O over them (open, query an interface, the message
// types to take, wait, receive, send, the clock, sleeping). The programs run
// on RawLinkIo, whose every system call on the packet socket is in
// raw_link.cpp; unit tests install an in-memory link and a fake clock
// (tests/fakes/fake_link.h).
#pragma once

#include <linux/if_packet.h>

#include <cstddef>
#include <cstdint>

struct sock_filter;

// A set of message types: bit n stands for type n (all types are below 32).
constexpr uint32_t syncTypeBit(unsigned type) {
  return type < 32 ? 1u << type : 0u;
}
// Until the program names the types it reads, the link takes every type.
constexpr uint32_t kLinkAnyType = 0xFFFFFFFFu;

class SyncIo {
 public:
  // Opens and binds the packet socket on br0 (init): 1 success, 0 failure.
  virtual int open() = 0;
  // IPv4 address (network order), index and MAC of an interface, each output
  // optional (read_interface): 0 success, -1 failure.
  virtual int queryInterface(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac) = 0;
  // Whether this process may open a packet socket at all: 0 when refused for
  // lack of privilege (CAP_NET_RAW), else 1.
  virtual int permitted() = 0;
  // Waits up to timeoutMs for a frame: 1 ready, 0 time-out, -1 error. The
  // real link takes the frame off the socket as it wakes: the next receive
  // gives it without another system call. The plain protocol's waits are
  // whole seconds (waitFrame); the copies of secured requests wait less.
  virtual int waitFrameMs(int timeoutMs) = 0;
  int waitFrame(int timeoutSec) {
    return waitFrameMs(timeoutSec > 0 ? (timeoutSec < 86400 ? timeoutSec : 86400) * 1000 : 0);
  }
  // Receives one frame of at most cap bytes: byte count, or -1 on failure.
  virtual int receive(uint8_t *buf, size_t cap) = 0;
  // Sends len bytes to the destination MAC in the frame's first 6 bytes
  // (and the sender's own MAC in the link's send address): 0 sent, -1 failed.
  virtual int send(const uint8_t *frame, size_t len) = 0;
  // The message types the program reads (syncTypeBit of each), from the
  // mode it runs in: frames of other types need not reach it. The real link
  // has the kernel drop them before they take room in the socket's queue.
  virtual void acceptTypes(uint32_t typeMask) { (void)typeMask; }
  // Seconds since the epoch.
  virtual uint32_t now() = 0;
  // Milliseconds on a clock that never steps (for the retries' gaps).
  virtual int64_t monoMs() = 0;
  virtual void sleepSec(unsigned seconds) = 0;

 protected:
  // Never deleted through the seam: no virtual destructor, so the daemons need no
  // operator delete (nor the C++ runtime that holds it).
  ~SyncIo() = default;
};

// The link of the process. raw_sock and socket_address (link.h) are views of
// fd and address; the server's and client's states hold a pointer to it.
struct SyncLink {
  int fd;                      // the packet socket; -1 until init() opened it
  struct sockaddr_ll address;  // bind and send address
  int ifindex;                 // br0's index, from the start-up
  uint32_t ipaddr;             // br0's IPv4 address (network order)
  uint8_t ownMac[6];           // br0's MAC: the source of every frame sent
  SyncIo *io;                  // the operations in use
  int waitMs;                  // receive time-out set on fd; 0: none yet (init() clears it)
  int held;                    // what receive() gives for the frame the wait took; -1: none
  int64_t frameStamp;    // the wall-clock ns the last frame taken reached the link; -1: unknown
  uint32_t acceptTypes;  // the types the socket's kernel filter passes, bit n: type typeBase + n
  uint16_t typeBase;     // 0 for the daemons; the pairing program's types start at 32
  // A descriptor that also ends a wait: the platform's change notice, which
  // the server sets (-1: none). When a wait finds it readable, noticed is set
  // (the wait ends with a time-out when no frame came) and stays set until
  // the program takes the notice and clears it. While frames keep every wait
  // short, it is still looked at every 50 ms (noticeLookedAt: monotonic ns).
  int noticeFd;
  bool noticed;
  int64_t noticeLookedAt;
};

// A point on the monotonic clock, taken before work that a frame already on
// the link may share: see linkReceivedBefore.
int64_t linkMark();
// Whether the frame received last had reached the link before mark was
// taken, known for sure (from its time stamp), with mark at most a second
// old. False when the link cannot tell.
bool linkReceivedBefore(int64_t mark);

// The test behind linkReceivedBefore, on the monotonic clock: a frame
// that reached the link at frameAt (-1: unknown) came before mark, and mark,
// at now, is at most a second old. The bound keeps what a frame is answered
// from at most a second older than the frame, whatever the clocks do.
bool linkFrameBeforeMark(int64_t frameAt, int64_t mark, int64_t now);
// A frame's arrival on the monotonic clock from its kernel time stamp (wall
// clock, -1: none): -1 when there is none or it does not fit the clocks read now
// (in the future, or over a second old: a step of the wall clock, or clocks
// not the kernel's).
int64_t linkArrivalFromStamp(int64_t stampRealNs, int64_t realNowNs, int64_t monoNowNs);

// Whether br0's IPv4 address can be taken as the last query found it: true
// when the kernel has told of no change of address or link in this network
// namespace since the last call. False on the first call, when the real
// link is not in use, or when no such notice can be had (the caller then
// asks the interface, as every time before).
bool linkAddressUnchanged();

SyncLink &syncLink();
// Whether the link in use is the real one (RawLinkIo).
bool linkIsRaw();

// The link's operations; RawLinkIo until a test installs others.
SyncIo &syncIo();
void setSyncIo(SyncIo *io);  // nullptr restores the real ones

// The real operations over the packet socket, time and sleep (raw_link.cpp).
class RawLinkIo : public SyncIo {
 public:
  int open() override;
  int queryInterface(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac) override;
  int permitted() override;
  int waitFrameMs(int timeoutMs) override;
  int receive(uint8_t *buf, size_t cap) override;
  int send(const uint8_t *frame, size_t len) override;
  void acceptTypes(uint32_t typeMask) override;
  uint32_t now() override;
  int64_t monoMs() override;
  void sleepSec(unsigned seconds) override;
};

// The packet socket's kernel filter for a set of 32 message types from
// typeBase on (bit n of typeMask: type typeBase + n), kLinkFilterLen
// instructions into prog: it passes a frame only when it is for this host (to
// br0's MAC or broadcast, as the kernel marks it), carries no VLAN tag with a
// VLAN id, has EtherType 0x2246 and one of the types. The daemons count from 0
// (the pairing types 32 to 35 never pass), the pairing program from 32.
constexpr size_t kLinkFilterLen = 18;
void linkFilterProgram(uint16_t typeBase, uint32_t typeMask, struct sock_filter *prog);
// The packet socket's receive buffer asked for (the kernel holds it to its
// net.core.rmem_max).
constexpr int kLinkReceiveBuffer = 1 << 20;
