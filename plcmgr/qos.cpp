// qos.cpp - fast QoS: the five fixed rule sets, writing one of them to the
// local adapter, and the printout of the rules the adapter holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plc_driver.h"
#include "plcmgr.h"
#include "plcmgr_internal.h"
#include "qos_internal.h"

// Classifier names, indexed by classifier id as the adapter numbers them.
// (Declared with C linkage and exported in plcmgr.h.)
const char *const qos_rule_table[QOS_RULE_TABLE_SIZE] = {
    "Destination Address of the Ethernet frame",
    "Source Address of the Ethernet frame",
    "VLAN User Priority",
    "VLAN ID",
    "IPv4 Type of Service",
    "IPv4 Protocol",
    "IPv4 Source Address",
    "IPv4 Destination Address",
    "IPv6 Traffic Class",
    "IPv6 Flow Label",
    "IPv6 Source Address",
    "IPv6 Destination Address",
    "TCP Source Port",
    "TCP Destination Port",
    "UDP Source Port",
    "UDP Destination Port",
    "Multicast address IPv4",
    "Multicast address IPv6",
    "Differenciated services",
    "Multicast MAC address IPV4 managed",
    "Multicast MAC address IPV6 managed",
    "Unicast address",
    "Multicast MAC address IPV4 unmanaged",
    "Multicast MAC address IPV6 unmanaged",
    "Multicast IGMP (mcast addr and IPV4 proto IGMP)",
};

namespace {

// Printed, with the number, for a classifier id that is not in the table.
const char kUnknownClassifier[] = "Unknown classifier";

// Classifier ids the presets use.
enum : uint32_t {
  kTcpSrcPort = 12,
  kTcpDstPort = 13,
  kUdpSrcPort = 14,
  kUdpDstPort = 15,
  kMcastIpv4 = 16,
};

// Every preset rule gives the matching traffic the highest priority.
constexpr uint32_t kPresetCap = 3;
constexpr uint32_t kHeaderVersion = 1;
constexpr uint16_t kHeaderKind = 105;

// One preset rule: classifier id and its value, most significant byte first.
struct PresetRule {
  uint32_t id;
  uint8_t len;
  uint8_t value[3];
};

// Port rules in pairs: the source-port rule, then the destination-port one.
#define TCP_PORT(hi, lo)        \
  {kTcpSrcPort, 2, {hi, lo}}, { \
    kTcpDstPort, 2, {           \
      hi, lo                    \
    }                           \
  }
#define UDP_PORT(hi, lo)        \
  {kUdpSrcPort, 2, {hi, lo}}, { \
    kUdpDstPort, 2, {           \
      hi, lo                    \
    }                           \
  }

const PresetRule kInternet[] = {
    TCP_PORT(0x00, 0x50),  // 80
    TCP_PORT(0x1F, 0x98),  // 8088
};
const PresetRule kGames[] = {
    TCP_PORT(0x04, 0x5F),  // 1119
    TCP_PORT(0x00, 0x50),  // 80
};
const PresetRule kIptv[] = {
    {kMcastIpv4, 3, {0x01, 0x00, 0x5E}},  // IPv4 multicast MAC prefix
    TCP_PORT(0x1F, 0x92),                 // 8082
    TCP_PORT(0x02, 0x2A),                 // 554
    UDP_PORT(0x02, 0x2A),                 // 554
    UDP_PORT(0x1F, 0x92),                 // 8082
};
const PresetRule kAvo[] = {
    TCP_PORT(0x00, 0x58),  // 88
    TCP_PORT(0x01, 0xBB),  // 443
    TCP_PORT(0x00, 0x50),  // 80
    UDP_PORT(0x10, 0x3C),  // 4156
    UDP_PORT(0x13, 0xB1),  // 5041
    UDP_PORT(0x4B, 0x05),  // 19205
};
const PresetRule kVoip[] = {
    UDP_PORT(0x13, 0xC4),  // 5060
    UDP_PORT(0x06, 0xB7),  // 1719
    UDP_PORT(0x06, 0xB8),  // 1720
};

#undef TCP_PORT
#undef UDP_PORT

QosRulesHeader makeHeader() {
  QosRulesHeader hdr;
  std::memset(&hdr, 0, sizeof(hdr));
  hdr.version = kHeaderVersion;
  hdr.kind = kHeaderKind;
  return hdr;
}

// Writes one preset to the adapter on the link that is open.
// 1: the adapter took it; 0: it did not.
template <size_t N>
int sendPreset(const PresetRule (&rules)[N]) {
  QosRulesHeader hdr = makeHeader();
  QosRule block[N];
  std::memset(block, 0, sizeof(block));
  for (size_t i = 0; i < N; ++i) {
    block[i].cap = kPresetCap;
    block[i].cls.enabled = 1;
    block[i].cls.classifier_id = rules[i].id;
    block[i].cls.value_len = rules[i].len;
    std::memcpy(block[i].cls.value, rules[i].value, rules[i].len);
  }
  int rc = l2driver_SetQoSRules(&hdr, uint32_t(N), block);
  if (rc == PLC_DRV_NOT_SUPPORTED) plcmgr_note(CNF_NOT_SUPPORTED);
  // Only the low 8 bits of the result carry the answer.
  return (uint32_t(rc) & 0xFFu) == QOS_SET_ACCEPTED ? 1 : 0;
}

}  // namespace

// Prints the rules the adapter holds. Returns the driver's nonzero result,
// or 0 when reading failed (then nothing is printed).
int devCtl_homeplugDumpQoSRules() {
  QosRulesHeader hdr = makeHeader();
  uint8_t count = 0;
  // Room for every rule the 8-bit count can name (11 KiB, from the heap: the
  // host process may give the library a small stack); no block, no request.
  auto *block = static_cast<QosRule *>(std::calloc(QOS_READ_BLOCK_RULES, sizeof(QosRule)));
  if (block == nullptr) return 0;
  int rc = l2driver_GetQoSRules(&hdr, &count, block);
  if (rc == PLC_DRV_NOT_SUPPORTED) {
    plcmgr_note(CNF_NOT_SUPPORTED);
    rc = 0;  // nothing was read
  }
  if (rc == 0) {
    std::free(block);
    return 0;
  }
  plcmgr_print("Num of QoS rules: %d\n", int(count));
  // A count above QOS_MAX_RULES is taken as QOS_MAX_RULES.
  int n = count > QOS_MAX_RULES ? QOS_MAX_RULES : int(count);
  for (int i = 0; i < n; ++i) {
    plcmgr_print("\t rule %d:\n", i);
    plcmgr_print("\t\tCAP= %d\n", int(block[i].cap));
    uint32_t id = UINT32_MAX;
    l2driver_ExtractClassifRule(block[i].cls, &id);
    if (id < QOS_RULE_TABLE_SIZE)
      plcmgr_print("\t\tid= %s\n", qos_rule_table[id]);
    else
      plcmgr_print("\t\tid= %s (%u)\n", kUnknownClassifier, unsigned(id));
  }
  std::free(block);
  return rc;
}

namespace {

int runPreset(uint8_t fast_type) {
  switch (fast_type) {
    case 1:
      return sendPreset(kInternet);
    case 2:
      return sendPreset(kGames);
    case 3:
      return sendPreset(kIptv);
    case 4:
      return sendPreset(kAvo);
    case 5:
      return sendPreset(kVoip);
    default:
      return 0;
  }
}

// A preset's answer: 1 when the adapter took the rules, 0 when it did not.
int presetOutcome(int r) {
  return plcmgr_end(r, r != 1);
}

int setQoS(uint32_t qos_type, const uint8_t *fast_type) {
  if (!plcmgr_localPreamble()) return -1;
  // Only fast QoS is served; the type byte is not looked at otherwise.
  if (qos_type != 0) {
    puts("Not support QOS type!!!");
    return 0;
  }
  uint8_t t = fast_type != nullptr ? *fast_type : 0;
  if (t < 1 || t > 5) {
    puts("Bad fast qos type!");
    return -1;
  }
  if (runPreset(t) == 1) {
    puts("Set fast qos OK!");
    return 0;
  }
  puts("Set fast qos FAIL!");
  return -1;
}

}  // namespace

extern "C" {

int internet_qos(void) {
  plcmgr_begin();
  return presetOutcome(sendPreset(kInternet));
}
int games_qos(void) {
  plcmgr_begin();
  return presetOutcome(sendPreset(kGames));
}
int iptv_qos(void) {
  plcmgr_begin();
  return presetOutcome(sendPreset(kIptv));
}
int avo_qos(void) {
  plcmgr_begin();
  return presetOutcome(sendPreset(kAvo));
}
int voip_qos(void) {
  plcmgr_begin();
  return presetOutcome(sendPreset(kVoip));
}

int devCtl_homeplugSetQoS(uint32_t qos_type, const uint8_t *fast_type) {
  plcmgr_begin();
  return plcmgr_end(setQoS(qos_type, fast_type));
}

// The result stays 0 when the rules could not be read; the outcome says why.
int devCtl_homeplugGetQoS(void) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  if (devCtl_homeplugDumpQoSRules() == 0) plcmgr_end(0, true);
  return 0;
}

}  // extern "C"
