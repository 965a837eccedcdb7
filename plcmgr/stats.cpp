// stats.cpp - interface counters, associated stations (rates, firmware,
// bridged end stations, per-tone SNR) and device discovery.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plcmgr_internal.h"

// ---- SNR text ----------------------------------------------------------------

// Writes v (0 to 999) in decimal; returns the number of characters.
static size_t putDecimal(unsigned v, char *p) {
  const unsigned hundreds = v / 100, tens = v / 10 % 10, ones = v % 10;
  size_t n = 0;
  if (hundreds) p[n++] = static_cast<char>('0' + hundreds);
  if (hundreds || tens) p[n++] = static_cast<char>('0' + tens);
  p[n++] = static_cast<char>('0' + ones);
  return n;
}

size_t plcmgr_formatSnrText(const uint8_t *tones, size_t num_tones, char *out, size_t out_size) {
  if (out_size == 0) return 0;
  size_t pos = 0;
  for (size_t i = 0; i < num_tones; ++i) {
    // Integer part of byte x 2.5: at most 637, three digits.
    const unsigned v = static_cast<unsigned>(tones[i]) * 5u / 2u;
    const bool comma = i + 1 < num_tones;
    const size_t len = 1u + (v >= 10) + (v >= 100) + comma;
    if (pos + len + 1 > out_size) break;  // this one and the rest are dropped
    // Written in place: a call to memcpy per value costs more than the value.
    pos += putDecimal(v, out + pos);
    if (comma) out[pos++] = ',';
  }
  out[pos] = '\0';
  return pos;
}

int devCtl_homeplugGetToneInfo(HomeplugAssocDevice *dev, const uint8_t *mac) {
  if (!g_plcLibState.initialised) return -1;
  // The block holds every tone the 16-bit count can name (about 64 KiB):
  // from the heap, since the host process may run the library on a small
  // stack. No block, no request: the record stays as it was.
  auto *cnf = static_cast<ApfwToneInfoCnf *>(std::calloc(1, sizeof(ApfwToneInfoCnf)));
  if (!cnf) return -1;
  Exec_APFW_TR069_GET_TONE_INFO(mac, cnf);
  if (plcmgr_note(cnf->hdr.status) != CNF_ARRIVED) {
    if (cnf->hdr.status == CNF_NOT_SUPPORTED) g_plcOutcome.not_reported |= PLCMGR_NR_SNR;
    std::free(cnf);
    return -1;
  }

  dev->avg_attenuation = cnf->avg_attenuation;
  std::memset(dev->snr_per_tone, 0, HOMEPLUG_SNR_TEXT_USED);
  plcmgr_formatSnrText(cnf->tones, cnf->num_tones, dev->snr_per_tone, HOMEPLUG_SNR_TEXT_USED);
  std::free(cnf);
  return 0;
}

// ---- associated stations -----------------------------------------------------

// MAC text, rates and the two 3-byte groups (stored reversed).
static void fillFromEntry(HomeplugAssocDevice *dev, const ApcmStationEntry *e) {
  plcmgr_formatMacLower(e->mac, dev->mac);
  dev->tx_phy_rate = e->tx_rate;
  dev->rx_phy_rate = e->rx_rate;
  if (e->not_reported & APCM_NR_INFO) {
    g_plcOutcome.not_reported |= PLCMGR_NR_STATION_INFO;  // the groups stay zero
  } else {
    for (int k = 0; k < 3; ++k) {
      dev->tx_info[k] = e->tx_info[2 - k];
      dev->rx_info[k] = e->rx_info[2 - k];
    }
  }
  dev->active = (e->tx_rate != 0 || e->rx_rate != 0) ? 1 : 0;
}

static void fetchStationInfo(HomeplugAssocDevice *dev) {
  ApstaInfoCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APSTA_INFO(&cnf);
  if (cnf.hdr.status != CNF_ARRIVED) {
    if (cnf.hdr.status == CNF_NOT_SUPPORTED)
      g_plcOutcome.not_reported |= PLCMGR_NR_STATION_WORD | PLCMGR_NR_FIRMWARE_VERSION;
    return;
  }
  const uint8_t nr = cnf.body.not_reported;
  if (!(nr & APSTA_NR_STATION_WORD)) dev->station_word = cnf.body.station_word;
  if (!(nr & APSTA_NR_FIRMWARE))
    plcmgr_formatFirmwareVersion(&cnf.body, dev->firmware_version, sizeof dev->firmware_version);
  g_plcOutcome.not_reported |=
      plcmgr_apstaNotReported(nr) & (PLCMGR_NR_STATION_WORD | PLCMGR_NR_FIRMWARE_VERSION);
  Free_APSTA_INFO_CNF(&cnf.body);
}

// "XX:XX:XX:XX:XX:XX,..." of the first m bridged addresses, in a zero-filled
// block of m * (m + 16) + 1 bytes (at least the 18 * m the text needs).
static char *endStationList(const ApcmBrgInfoBody &body) {
  const size_t m = body.num_bridged;
  if (m == 0) return nullptr;
  const size_t size = m * (m + 16) + 1;
  char *text = static_cast<char *>(std::calloc(1, size));
  if (!text) return nullptr;
  size_t pos = 0;
  const ApcmBridgeEntry *e = body.bridged;
  for (size_t i = 0; i < m && e; ++i, e = e->next) {
    int n =
        std::snprintf(text + pos, size - pos,
                      i == 0 ? "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X" : ",%.2X:%.2X:%.2X:%.2X:%.2X:%.2X",
                      e->mac[0], e->mac[1], e->mac[2], e->mac[3], e->mac[4], e->mac[5]);
    if (n < 0 || static_cast<size_t>(n) >= size - pos) break;
    pos += static_cast<size_t>(n);
  }
  return text;
}

static void fetchEndStations(HomeplugAssocDevice *dev) {
  ApcmBrgInfoCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APCM_BRG_INFO(&cnf);
  if (cnf.hdr.status != CNF_ARRIVED) {
    if (cnf.hdr.status == CNF_NOT_SUPPORTED) g_plcOutcome.not_reported |= PLCMGR_NR_END_STATIONS;
    return;
  }
  dev->end_stations = endStationList(cnf.body);
  Free_APCM_BRG_INFO_CNF(&cnf.body);
}

// First pass over one station: everything its own adapter answers.
static void describeStation(HomeplugAssocDevice *dev, const ApcmStationEntry *e) {
  fillFromEntry(dev, e);
  if (!dev->active) return;
  if (!l2driver_open(dev->mac, plcmgr_devicePassword())) {
    dev->active = 0;
    return;
  }
  fetchStationInfo(dev);
  fetchEndStations(dev);
}

extern "C" {

PLCMGR_EXPORT int devCtl_homeplugGetInterfaceStatsData(HomeplugInterfaceStatsData *out) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  ApfwStatsCnf cnf;
  std::memset(&cnf, 0, sizeof cnf);
  Exec_APFW_TR069_GET_STATS(&cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) return plcmgr_end(-1);
  const ApfwStatsBody &b = cnf.body;
  out->bytes_sent = b.bytes_sent;
  out->bytes_received = b.bytes_received;
  out->packets_sent = b.packets_sent;
  out->packets_received = b.packets_received;
  out->errors_sent = b.errors_sent;
  out->errors_received = b.errors_received;
  out->unicast_packets_sent = b.unicast_packets_sent;
  out->unicast_packets_received = b.unicast_packets_received;
  out->discard_packets_sent = b.discard_packets_sent;
  out->discard_packets_received = b.discard_packets_received;
  out->multicast_packets_sent = b.multicast_packets_sent;
  out->multicast_packets_received = b.multicast_packets_received;
  out->broadcast_packets_sent = b.broadcast_packets_sent;
  out->broadcast_packets_received = b.broadcast_packets_received;
  out->unknown_proto_packets_received = b.unknown_proto_packets_received;
  // offset 100 (reserved) is left as the caller had it
  out->mpdu_tx_acked = b.mpdu_tx_acked;
  out->mpdu_tx_collisions = b.mpdu_tx_collisions;
  out->mpdu_tx_failed = b.mpdu_tx_failed;
  out->mpdu_rx_acked = b.mpdu_rx_acked;
  out->mpdu_rx_failed = b.mpdu_rx_failed;
  return 0;
}

PLCMGR_EXPORT int devCtl_homeplugGetInterfaceAssocDeviceData(HomeplugAssocDeviceData *out) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  ApcmNwStatsCnf cnf;
  if (!plcmgr_requestNwStats(&cnf)) return plcmgr_end(-1);

  const size_t n = cnf.body.num_stations;
  out->num_devices = static_cast<uint8_t>(n);
  out->devices = nullptr;
  if (n == 0) {
    Free_APCM_NW_STATS_CNF(&cnf.body);
    return 0;
  }
  auto *devs = static_cast<HomeplugAssocDevice *>(std::calloc(n, sizeof *out->devices));
  out->devices = devs;
  if (!devs) {
    Free_APCM_NW_STATS_CNF(&cnf.body);
    return plcmgr_end(-1);
  }

  size_t i = 0;
  for (const ApcmStationEntry *e = cnf.body.stations; e && i < n; e = e->next, ++i)
    describeStation(&devs[i], e);

  // The local adapter answers the tone requests for every station.
  (void)devCtl_homeplugOpenLocal();
  i = 0;
  for (const ApcmStationEntry *e = cnf.body.stations; e && i < n; e = e->next, ++i)
    if (devs[i].active == 1) (void)devCtl_homeplugGetToneInfo(&devs[i], e->mac);

  Free_APCM_NW_STATS_CNF(&cnf.body);
  return 0;
}

PLCMGR_EXPORT int devCtrl_homeplugDiscoverLocalPLCDevice(uint32_t value, HomeplugPlcDevice *out) {
  plcmgr_begin();
  PlcDiscoveryRecord rec;
  std::memset(&rec, 0, sizeof rec);
  if (l2driver_discoverLocalPLCDevice(PLCMGR_IFNAME, value, &rec) == 0) return plcmgr_end(-1);
  std::memcpy(out->mac, rec.mac, sizeof out->mac);
  out->flag = rec.flag;
  std::memcpy(out->text, rec.text, sizeof out->text);
  return 0;
}

PLCMGR_EXPORT int devCtl_homeplugGetDiscoveredPLCDevicesData(uint32_t value,
                                                             HomeplugDiscoveredDevices *out) {
  plcmgr_begin();
  // Room for as many records as the result's low byte can count (18 KiB,
  // from the heap); the first 16 are taken. No buffer: nothing found.
  auto *recs = static_cast<PlcDiscoveryRecord *>(
      std::calloc(PLC_DISCOVERY_BUFFER_RECORDS, sizeof(PlcDiscoveryRecord)));
  if (!recs) {
    out->num_devices = 0;
    return 0;
  }
  const int res = l2driver_discoverRemotePLCDevice(PLCMGR_IFNAME, value, recs);
  size_t k = static_cast<unsigned>(res) & 0xFFu;
  if (k > PLC_DISCOVERY_MAX_RECORDS) k = PLC_DISCOVERY_MAX_RECORDS;
  out->num_devices = static_cast<uint8_t>(k);
  for (size_t i = 0; i < k; ++i) {
    HomeplugPlcDevice *d = &out->devices[i];
    std::memcpy(d->mac, recs[i].mac, sizeof d->mac);
    std::memcpy(d->text, recs[i].text, sizeof d->text);
    d->flag = recs[i].flag;
  }
  std::free(recs);
  return 0;
}

}  // extern "C"
