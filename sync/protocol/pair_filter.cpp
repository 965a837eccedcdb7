// pair_filter.cpp - the kernel filter of wlsyn_pair's packet socket: the
// tests of the link's filter (raw_link.cpp) for destination, VLAN tag and
// EtherType, then the pairing types 32 to 35 only, which the daemons' filter
// drops. In a file of its own, so that only the program that names it links
// it. In the notation of the kernel's bpf_asm (tools/bpf):
//
//          ld   #type              ; the kernel's mark of the destination:
//          jeq  #0, host           ;   PACKET_HOST, br0's own MAC
//          jeq  #1, host, drop     ;   PACKET_BROADCAST
//   host:  ld   #vlan_avail        ; a tag the kernel took off the frame
//          jeq  #0, untagged
//          ld   #vlan_tci
//          jset #0xfff, drop       ; a VLAN id: another LAN (id 0 is a priority only)
//   untagged:
//          ldh  [12]
//          jne  #0x2246, drop
//          ldh  [14]               ; the message type
//          jgt  #35, drop
//          jge  #32, keep, drop
//   keep:  ret  #-1
//   drop:  ret  #0
#include <linux/filter.h>
#include <linux/if_packet.h>

#include <cstring>

#include "sync_frame.h"
#include "sync_io.h"

namespace {
enum { kHost = 3, kUntagged = 7, kKeep = 12, kDrop = 13 };
// Jump offsets count from the instruction after the jump.
constexpr uint8_t to(int from, int target) {
  return uint8_t(target - from - 1);
}
static_assert(kLinkPairFilterLen <= kLinkFilterLen, "the link's room for a filter");
const struct sock_filter kPairFilter[kLinkPairFilterLen] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_HOST, to(1, kHost), 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_BROADCAST, to(2, kHost), to(2, kDrop)),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, to(4, kUntagged), 0),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_VLAN_TAG)),
    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x0FFF, to(6, kDrop), 0),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYNC_ETHTYPE, 0, to(8, kDrop)),
    BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 14),
    BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 35, to(10, kDrop), 0),
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 32, to(11, kKeep), to(11, kDrop)),
    BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
    BPF_STMT(BPF_RET | BPF_K, 0),
};
}  // namespace

size_t linkPairFilterProgram(uint32_t typeMask, struct sock_filter *prog) {
  (void)typeMask;  // the pairing types, in every mode
  std::memcpy(prog, kPairFilter, sizeof kPairFilter);
  return kLinkPairFilterLen;
}
