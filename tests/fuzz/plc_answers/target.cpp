// The library's reading of driver answers: a scripted driver builds
// structurally valid confirmations (station and bridge lists, tone counts,
// item counts and widths, rule counts, debug data) from the fuzzed bytes, and
// every read operation runs over them. Nothing is read past what the driver
// handed out, texts stay NUL-ended in their fields, and every confirmation
// that arrived is released exactly once.
#include <cstdlib>
#include <cstring>

#include "../common/fuzz_util.h"
#include "fake_plc_driver.h"
#include "plcmgr.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return uint16_t(u8() << 8 | u8()); }
  uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
  uint32_t status() {  // mostly arrived, sometimes not
    uint8_t s = u8();
    return s < 200 ? CNF_ARRIVED : (s < 230 ? 0 : 2);
  }
  fakeplc::Mac mac() {
    fakeplc::Mac m{};
    for (auto &b : m) b = u8();
    return m;
  }
};

bool ended(const char *field, size_t size) {
  return memchr(field, 0, size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The library's diagnostics are lines on standard output: keep them out
  // of the fuzzer's log.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader r{data, size};
  auto &d = fakeplc::fakePlc();
  d.reset();

  d.apsta.st.status = r.status();
  d.apsta.build_word = r.u32();
  d.apsta.fw_first = r.u8();
  d.apsta.fw_second = r.u8();
  d.apsta.fw_third = r.u8();
  d.apsta.hp_version_code = r.u8();
  d.apsta.rate_code = r.u8();
  for (uint16_t id : {37, 38}) {
    fakeplc::GetParamReply g;
    g.st.status = r.status();
    g.width = r.u8() & 7;
    g.count = r.u8();
    for (int i = r.u8() % 80; i > 0; --i) g.words.push_back(r.u32());
    d.get_param[id] = g;
  }
  d.nw_info.st.status = r.status();
  d.nw_info.networks = r.u8();
  d.nw_stats.st.status = r.status();
  const int stations = r.u8() % 5;
  for (int i = 0; i < stations; ++i) {
    fakeplc::Station s;
    s.mac = r.mac();
    s.tx_rate = (r.u8() & 1) ? r.u16() : 0;
    s.rx_rate = r.u16() & 0x0FFF;
    d.nw_stats.stations.push_back(s);
    const std::string text = fakeplc::macText(s.mac);
    fakeplc::BrgReply b;
    b.st.status = r.status();
    for (int k = r.u8() % 10; k > 0; --k) b.macs.push_back(r.mac());
    b.count = (r.u8() & 1) ? r.u8() : -1;  // a count that may not match the list
    d.brg_by_target[text] = b;
    fakeplc::ToneReply t;
    t.st.status = r.status();
    t.attenuation = r.u16();
    // Now and then a count up to the confirmation's capacity; mostly a
    // plausible one, so that many inputs run per second.
    const int tones = (r.u8() & 7) == 0 ? r.u16() % (APFW_TONE_INFO_MAX_TONES + 1) : r.u8() * 5;
    for (int k = 0; k < tones; ++k) t.tones.push_back(r.u8());
    d.tone_by_mac[text] = t;
    if (r.u8() & 1) d.open_refused.insert(text);
  }
  d.nw_stats.count = (r.u8() & 1) ? r.u8() : -1;
  d.stats.st.status = r.status();
  d.discover_remote_result = r.u16();
  // Up to every record the result's low byte can count.
  for (int i = (r.u8() & 7) == 0 ? r.u8() : r.u8() % 17; i > 0; --i) {
    PlcDiscoveryRecord rec;
    for (size_t k = 0; k < sizeof rec; ++k) reinterpret_cast<uint8_t *>(&rec)[k] = r.u8();
    d.discover_remote_records.push_back(rec);
  }
  d.get_param[36].st.status = r.status();
  d.get_param[36].width = r.u8() & 7;
  for (int i = r.u8() % 20; i > 0; --i) d.get_param[36].words.push_back(r.u32());
  d.qos_count = r.u8();
  // Up to every rule the 8-bit count can name.
  for (int i = (r.u8() & 7) == 0 ? r.u8() : r.u8() % 45; i > 0; --i) {
    QosRule q{};
    q.cap = r.u8();
    q.cls.classifier_id = r.u8();
    d.qos_rules.push_back(q);
  }
  d.debug.st.status = r.status();
  // Debug data as the interface defines it: none (a null pointer) or at
  // least the 12 bytes the measurement takes.
  if (r.u8() & 1)
    for (int i = 12 + r.u8() % 8; i > 0; --i) d.debug.data.push_back(r.u8());

  const uint8_t local[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  devCtrl_homeplugIni();
  devCtrl_homeplugSetLocalPlcDeviceMac(local);

  HomeplugInterfaceStatusData st;
  devCtl_homeplugGetInterfaceStatusData(&st);
  FUZZ_CHECK(ended(st.alias, sizeof st.alias) &&
             ended(st.logical_network, sizeof st.logical_network));
  FUZZ_CHECK(ended(st.firmware_version, sizeof st.firmware_version));
  FUZZ_CHECK(ended(st.other_networks, sizeof st.other_networks));

  char version[80] = {};
  devCtl_homeplugGetLocalDeviceVersion(version);
  FUZZ_CHECK(ended(version, 65));

  HomeplugAssocDeviceData assoc{};
  if (devCtl_homeplugGetInterfaceAssocDeviceData(&assoc) == 0 && assoc.devices) {
    for (int i = 0; i < assoc.num_devices; ++i) {
      HomeplugAssocDevice &a = assoc.devices[i];
      FUZZ_CHECK(ended(a.snr_per_tone, sizeof a.snr_per_tone));
      FUZZ_CHECK(ended(a.firmware_version, sizeof a.firmware_version));
      // A bridge list shorter than its count gives the addresses it has.
      if (a.end_stations) {
        const size_t len = strlen(a.end_stations);
        FUZZ_CHECK(len == 0 || len % 18 == 17);
      }
      free(a.end_stations);
    }
  }
  free(assoc.devices);

  HomeplugInterfaceStatsData stats;
  devCtl_homeplugGetInterfaceStatsData(&stats);
  HomeplugDiscoveredDevices found;
  FUZZ_CHECK(devCtl_homeplugGetDiscoveredPLCDevicesData(0, &found) == 0);
  FUZZ_CHECK(found.num_devices <= 16);
  char npw[64] = "HomePlugAV";
  devCtl_homeplugGetNPW(npw);
  FUZZ_CHECK(ended(npw, sizeof npw));
  devCtl_homeplugGetQoS();
  uint32_t verdict = 7;
  devCtl_homeplugGetDebug(&verdict);
  devCtrl_homeplugClose();

  FUZZ_CHECK(d.bad_frees == 0);
  FUZZ_CHECK(d.outstanding() == 0);
  return 0;
}
