// stats_test.cpp - interface counters, associated stations with their SNR
// text and bridged end stations, and discovery.
#include <cstdlib>
#include <string>
#include <vector>

#include "plc_lib_fixture.h"

using namespace plctest;
using fakeplc::Mac;
using fakeplc::Station;

namespace {

// Scripts a fake PLC driver, calls the library's counter, station-list and discovery functions,
// and compares the returned records byte by byte together with the requests the driver saw. A test
// fills the fields of drv() first, makes the call, then reads the result, since the replies have
// to be in place when the library asks. Station lists land in the shared member assoc_, whose
// array and bridged-station texts belong to the caller. They are freed after each test, and a test
// that asks twice must free them in between.
class StatsTest : public PlcLibTest {
 protected:
  // A failed ASSERT leaves the test body early but TearDown still runs, so freeing here returns
  // the station list on that path too. The base class is called last, after this class has
  // finished with its own data.
  void TearDown() override {
    freeAssoc();
    PlcLibTest::TearDown();
  }

  // Releases the caller's part of an associated-device result, as a caller
  // does.
  void freeAssoc() {
    // The count is used only when there is an array. An entry without bridged stations holds a
    // null pointer, which free ignores. The texts go before the array because their pointers are
    // stored inside it.
    if (assoc_.devices) {
      for (unsigned i = 0; i < assoc_.num_devices; ++i) std::free(assoc_.devices[i].end_stations);
      std::free(assoc_.devices);
    }
    // Clearing the record makes a second run harmless: TearDown calls this again after a test that
    // has already freed its list, and then finds a null array.
    assoc_ = HomeplugAssocDeviceData{};
  }

  // The rates decide how the library treats the station. One non-zero rate in either direction is
  // enough for it to be queried, while 0 and 0 marks it inactive and it gets no request.
  static Station station(const Mac &m, uint16_t tx, uint16_t rx) {
    Station s;
    s.mac = m;
    s.tx_rate = tx;
    s.rx_rate = rx;
    return s;
  }

  // Covers only confirmations handed out by the driver. Tests call it while assoc_ still holds the
  // library's own blocks, so those do not enter these counts.
  void expectAllReleased() {
    EXPECT_EQ(drv().outstanding(), 0);
    EXPECT_EQ(drv().bad_frees, 0);
    EXPECT_EQ(drv().freed, drv().allocated);
  }

  // Value-initialised, so freeAssoc finds a null array in tests that never request a station list.
  HomeplugAssocDeviceData assoc_{};
};

// The last byte is a hex letter on purpose of comparison: the station's own address is expected in
// lower case, but the same address in a bridged-station list in upper case.
const Mac kStaA = fakeplc::mac(0x00, 0xB0, 0x52, 0x00, 0x00, 0x0A);
const Mac kStaB = fakeplc::mac(0x00, 0xB0, 0x52, 0x00, 0x00, 0x0B);
const Mac kStaC = fakeplc::mac(0x00, 0xB0, 0x52, 0x00, 0x00, 0x0C);

// ---- counters ------------------------------------------------------------------

TEST_F(StatsTest, CountersAreCopiedAndTheGapKeepsTheCallersBytes) {
  start();
  ApfwStatsBody &b = drv().stats.body;
  // Eight different bytes, so a truncated or word-swapped copy cannot compare equal. The small
  // values that follow differ from each other, which exposes two exchanged counters.
  b.bytes_sent = 0x0102030405060708ull;
  b.bytes_received = 2;
  b.packets_sent = 3;
  b.packets_received = 4;
  b.errors_sent = 5;
  b.errors_received = 6;
  b.unicast_packets_sent = 7;
  b.unicast_packets_received = 8;
  b.discard_packets_sent = 9;
  b.discard_packets_received = 10;
  b.multicast_packets_sent = 11;
  b.multicast_packets_received = 12;
  b.broadcast_packets_sent = 13;
  b.broadcast_packets_received = 14;
  b.unknown_proto_packets_received = 15;
  b.reserved = 0x11111111;  // the driver's gap must not leak through
  b.mpdu_tx_acked = 16;
  b.mpdu_tx_collisions = 17;
  b.mpdu_tx_failed = 18;
  b.mpdu_rx_acked = 19;
  b.mpdu_rx_failed = 0xF0E0D0C0B0A09080ull;

  HomeplugInterfaceStatsData out;
  // The fill makes any byte the library does not write recognisable afterwards.
  std::memset(&out, 0xA5, sizeof out);
  ASSERT_EQ(devCtl_homeplugGetInterfaceStatsData(&out), 0);

  const uint8_t *p = bytesOf(out);
  EXPECT_EQ(readAt<uint64_t>(p, 0), 0x0102030405060708ull);
  const size_t u64_at[] = {8, 16, 24};
  // The three counters at 8, 16 and 24 were scripted as 2, 3 and 4, which is i + 2.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(readAt<uint64_t>(p, u64_at[i]), i + 2);
  EXPECT_EQ(readAt<uint32_t>(p, 32), 5u);
  EXPECT_EQ(readAt<uint32_t>(p, 36), 6u);
  EXPECT_EQ(readAt<uint64_t>(p, 40), 7u);
  EXPECT_EQ(readAt<uint64_t>(p, 48), 8u);
  EXPECT_EQ(readAt<uint32_t>(p, 56), 9u);
  EXPECT_EQ(readAt<uint32_t>(p, 60), 10u);
  EXPECT_EQ(readAt<uint64_t>(p, 64), 11u);
  EXPECT_EQ(readAt<uint64_t>(p, 72), 12u);
  EXPECT_EQ(readAt<uint64_t>(p, 80), 13u);
  EXPECT_EQ(readAt<uint64_t>(p, 88), 14u);
  EXPECT_EQ(readAt<uint32_t>(p, 96), 15u);
  // Bytes 100 to 103 must still hold the caller's fill. Copying the driver's body in one piece
  // would put 0x11111111 here, and clearing the record first would leave zero.
  EXPECT_EQ(readAt<uint32_t>(p, 100), 0xA5A5A5A5u);
  EXPECT_EQ(readAt<uint64_t>(p, 104), 16u);
  EXPECT_EQ(readAt<uint64_t>(p, 112), 17u);
  EXPECT_EQ(readAt<uint64_t>(p, 120), 18u);
  EXPECT_EQ(readAt<uint64_t>(p, 128), 19u);
  EXPECT_EQ(readAt<uint64_t>(p, 136), 0xF0E0D0C0B0A09080ull);
  // The adapter is opened before the request, and no Free call follows, unlike the station
  // requests further down.
  EXPECT_EQ(drv().calls(),
            (std::vector<std::string>{"l2driver_open", "Exec_APFW_TR069_GET_STATS"}));
}

TEST_F(StatsTest, CountersWithoutConfirmationLeaveTheRecord) {
  start();
  drv().stats.st.status = CNF_STA_ERROR;
  // A value that would show up in the record if the library copied the body without looking at the
  // status.
  drv().stats.body.bytes_sent = 99;
  HomeplugInterfaceStatsData out;
  std::memset(&out, 0x3C, sizeof out);
  capture();
  EXPECT_EQ(devCtl_homeplugGetInterfaceStatsData(&out), -1);
  EXPECT_EQ(captured(), "");
  for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(bytesOf(out)[i], 0x3C) << i;
}

// ---- associated stations --------------------------------------------------------

// Three stations: A active with three bridged end stations, B inactive, C
// active but refusing the open.
TEST_F(StatsTest, AssociatedStationsAreDescribedStationByStation) {
  start();
  // Only the sending rate is set, which shows that A counts as active although its receiving rate
  // is 0.
  Station a = station(kStaA, 500, 0);
  a.tx_info = {0x10, 0x11, 0x12};
  a.rx_info = {0x16, 0x17, 0x18};
  drv().nw_stats.stations = {a, station(kStaB, 0, 0), station(kStaC, 0, 40)};
  fakeplc::ApstaReply info;
  info.fw_first = 1;
  info.fw_second = 2;
  info.fw_third = 3;
  // The low 20 bits carry the revision and the bits above them the branch, so this word must be
  // printed as "SVN Rev: 100 branch: 2".
  info.build_word = (2u << 20) | 100u;
  info.station_word = 0x1234;
  // Replies are keyed by the station's address text, so only A gets this answer.
  drv().apsta_by_target[fakeplc::macText(kStaA)] = info;
  drv().brg_by_target[fakeplc::macText(kStaA)].macs = {
      fakeplc::mac(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E),
      fakeplc::mac(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F),
      fakeplc::mac(0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60)};
  // A tone byte is multiplied by 2.5 and cut to a whole number: 40 gives 100, 41 gives 102.5 and
  // so 102, 255 gives 637.5 and so 637.
  drv().tone_by_mac[fakeplc::macText(kStaA)].tones = {40, 41, 255};
  drv().tone_by_mac[fakeplc::macText(kStaA)].attenuation = 17;
  drv().open_refused.insert(fakeplc::macText(kStaC));
  capture();

  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);

  EXPECT_EQ(captured(), "");
  ASSERT_EQ(assoc_.num_devices, 3);
  ASSERT_NE(assoc_.devices, nullptr);
  const HomeplugAssocDevice &da = assoc_.devices[0];
  EXPECT_STREQ(da.mac, "00:b0:52:00:00:0a");
  EXPECT_EQ(da.tx_phy_rate, 500u);
  EXPECT_EQ(da.rx_phy_rate, 0u);
  // The three bytes arrive in reverse: the driver's 0x10, 0x11, 0x12 become 0x12, 0x11, 0x10. The
  // receiving side is turned round the same way.
  EXPECT_EQ(da.tx_info[0], 0x12);
  EXPECT_EQ(da.tx_info[1], 0x11);
  EXPECT_EQ(da.tx_info[2], 0x10);
  EXPECT_EQ(da.reserved0, 0);
  EXPECT_EQ(da.rx_info[0], 0x18);
  EXPECT_EQ(da.rx_info[2], 0x16);
  EXPECT_EQ(da.active, 1);
  EXPECT_STREQ(da.firmware_version, "1.2.3 (SVN Rev: 100 branch: 2)");
  EXPECT_EQ(da.station_word, 0x1234u);
  EXPECT_STREQ(da.snr_per_tone, "100,102,637");
  EXPECT_EQ(da.avg_attenuation, 17u);
  ASSERT_NE(da.end_stations, nullptr);
  EXPECT_STREQ(da.end_stations, "00:1A:2B:3C:4D:5E,00:1A:2B:3C:4D:5F,00:1A:2B:3C:4D:60");
  // Three addresses of 17 characters and two commas make 53.
  EXPECT_EQ(std::strlen(da.end_stations), 53u);
  // The block is 3 x (3 + 16) + 1 = 58 bytes, zero beyond the text.
  for (size_t i = 53; i < 58; ++i) EXPECT_EQ(da.end_stations[i], 0) << i;

  const HomeplugAssocDevice &db = assoc_.devices[1];
  EXPECT_STREQ(db.mac, "00:b0:52:00:00:0b");
  EXPECT_EQ(db.active, 0);
  EXPECT_STREQ(db.snr_per_tone, "");
  EXPECT_EQ(db.end_stations, nullptr);

  const HomeplugAssocDevice &dc = assoc_.devices[2];
  EXPECT_STREQ(dc.mac, "00:b0:52:00:00:0c");
  EXPECT_EQ(dc.rx_phy_rate, 40u);
  // C has a rate of 40, yet it is reported inactive because its open was refused. The address and
  // rates come from the station list and are filled in all the same.
  EXPECT_EQ(dc.active, 0);
  EXPECT_STREQ(dc.firmware_version, "");
  EXPECT_EQ(dc.station_word, 0u);
  EXPECT_EQ(dc.end_stations, nullptr);
  EXPECT_STREQ(dc.snr_per_tone, "");

  // Order and targets: A is asked for its own information, then the local
  // adapter answers the tone request for A; B gets nothing, C only the open.
  const std::string local = kLocalMacText, sa = fakeplc::macText(kStaA);
  std::vector<std::string> seen;
  for (const auto &r : drv().requests) {
    // Releases are left out of the trace, so the comparison below fixes only the order of opens
    // and requests. They are counted separately at the end.
    if (r.call.rfind("Free_", 0) == 0) continue;
    std::string s = r.call + "@" + r.target;
    // For these two calls the text names the address being opened or the station whose tones are
    // wanted, which the target alone does not tell.
    if (r.call == "l2driver_open" || r.call == "Exec_APFW_TR069_GET_TONE_INFO") s += ":" + r.text;
    seen.push_back(s);
  }
  // The target is the adapter open when the call was made, so it is empty for the first open. The
  // refused open of C leaves A as the target of the next one. The tone request comes after the
  // attempt on C, so tones are fetched once the stations have been visited, and the local adapter
  // has to be reopened for that.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"l2driver_open@:" + local, "Exec_APCM_NW_STATS@" + local,
                                      "l2driver_open@" + local + ":" + sa, "Exec_APSTA_INFO@" + sa,
                                      "Exec_APCM_BRG_INFO@" + sa,
                                      "l2driver_open@" + sa + ":" + fakeplc::macText(kStaC),
                                      "l2driver_open@" + sa + ":" + local,
                                      "Exec_APFW_TR069_GET_TONE_INFO@" + local + ":" + sa}));
  for (const auto &r : drv().of("l2driver_open")) EXPECT_EQ(r.password, kDevicePassword);
  expectAllReleased();
  EXPECT_EQ(drv().freed_by_call["Free_APCM_NW_STATS_CNF"], 1);
  EXPECT_EQ(drv().freed_by_call["Free_APSTA_INFO_CNF"], 1);
  EXPECT_EQ(drv().freed_by_call["Free_APCM_BRG_INFO_CNF"], 1);
}

TEST_F(StatsTest, NoStationsGiveANullArray) {
  start();
  // Stands for a stale pointer in the caller's record. The library has to overwrite it without
  // freeing it, as it is not heap memory.
  static HomeplugAssocDevice sentinel;
  assoc_.num_devices = 9;
  assoc_.devices = &sentinel;
  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);
  EXPECT_EQ(assoc_.num_devices, 0);
  EXPECT_EQ(assoc_.devices, nullptr);
  // If the check above failed, the pointer could still lead to the static object, and freeAssoc
  // would then pass it to free.
  assoc_.devices = nullptr;
  expectAllReleased();
  // An empty list is still a confirmation with data to give back.
  EXPECT_EQ(drv().freed_by_call["Free_APCM_NW_STATS_CNF"], 1);
}

TEST_F(StatsTest, StationListWithoutConfirmationFails) {
  start();
  drv().nw_stats.st.status = CNF_NO_RESPONSE;
  EXPECT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), -1);
  // Without a confirmation there is nothing to release, so a Free call here would be a mistake.
  EXPECT_EQ(drv().count("Free_APCM_NW_STATS_CNF"), 0);
}

TEST_F(StatsTest, CountAndListLengthLimitEachOther) {
  start();
  // Count 3 but a list of 2: the third record stays zero.
  drv().nw_stats.count = 3;
  drv().nw_stats.stations = {station(kStaA, 1, 1), station(kStaB, 1, 1)};
  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);
  ASSERT_EQ(assoc_.num_devices, 3);
  EXPECT_STREQ(assoc_.devices[1].mac, "00:b0:52:00:00:0b");
  EXPECT_EQ(assoc_.devices[2].mac[0], 0);
  EXPECT_EQ(assoc_.devices[2].active, 0);
  // Only the two stations really present in the list are asked for tones, not the three that were
  // counted.
  EXPECT_EQ(drv().count("Exec_APFW_TR069_GET_TONE_INFO"), 2);
  // The next call overwrites the array pointer, so the first list has to be freed now.
  freeAssoc();

  // Count 1 and a list of 3: only the first station.
  drv().requests.clear();
  // Clearing the record first lets the counts below cover the second call alone.
  drv().nw_stats.count = 1;
  drv().nw_stats.stations.push_back(station(kStaC, 1, 1));
  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);
  ASSERT_EQ(assoc_.num_devices, 1);
  EXPECT_EQ(drv().count("Exec_APSTA_INFO"), 1);
  EXPECT_EQ(drv().count("Exec_APFW_TR069_GET_TONE_INFO"), 1);
  expectAllReleased();
}

struct StationFaultCase {
  const char *name;
  uint32_t apsta_status;
  uint32_t brg_status;
  int brg_count;  // -1: the three addresses
  uint32_t tone_status;
};

class StationFaultTest : public StatsTest,
                         public ::testing::WithParamInterface<StationFaultCase> {};

// Each case breaks at most one request and checks that the other fields are still filled and the
// call as a whole succeeds.
TEST_P(StationFaultTest, FailingRequestsLeaveTheirFieldsEmpty) {
  const StationFaultCase &c = GetParam();
  start();
  drv().nw_stats.stations = {station(kStaA, 10, 10)};
  drv().apsta.st.status = c.apsta_status;
  // Values are scripted even for the cases whose status reports a failure, so using them
  // regardless would be noticed.
  drv().apsta.build_word = 5;
  drv().apsta.station_word = 6;
  drv().brg.st.status = c.brg_status;
  // With -1 the two addresses set on the next line are reported; 0 is an arrived answer that lists
  // nobody.
  drv().brg.count = c.brg_count;
  drv().brg.macs = {kStaB, kStaC};
  drv().tone.st.status = c.tone_status;
  drv().tone.tones = {4, 8};
  drv().tone.attenuation = 9;

  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);

  const HomeplugAssocDevice &d = assoc_.devices[0];
  // The station stays active whichever follow-up request fails.
  EXPECT_EQ(d.active, 1);
  const bool info = c.apsta_status == CNF_ARRIVED;
  EXPECT_EQ(d.station_word, info ? 6u : 0u);
  EXPECT_STREQ(d.firmware_version, info ? "0.0.0 (SVN Rev: 5 branch: 0)" : "");
  // A missing answer and an answer with zero stations look the same to the caller: a null pointer,
  // not an empty text.
  if (c.brg_status == CNF_ARRIVED && c.brg_count != 0)
    EXPECT_STREQ(d.end_stations, "00:B0:52:00:00:0B,00:B0:52:00:00:0C");
  else
    EXPECT_EQ(d.end_stations, nullptr);
  const bool tones = c.tone_status == CNF_ARRIVED;
  EXPECT_STREQ(d.snr_per_tone, tones ? "10,20" : "");
  EXPECT_EQ(d.avg_attenuation, tones ? 9u : 0u);
  expectAllReleased();
}

// The last argument turns the case name into the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationFaultTest,
    ::testing::Values(
        StationFaultCase{"all_arrive", CNF_ARRIVED, CNF_ARRIVED, -1, CNF_ARRIVED},
        StationFaultCase{"no_station_info", CNF_NO_RESPONSE, CNF_ARRIVED, -1, CNF_ARRIVED},
        StationFaultCase{"no_bridge_info", CNF_ARRIVED, CNF_STA_ERROR, -1, CNF_ARRIVED},
        StationFaultCase{"no_bridged_stations", CNF_ARRIVED, CNF_ARRIVED, 0, CNF_ARRIVED},
        StationFaultCase{"no_tones", CNF_ARRIVED, CNF_ARRIVED, -1, CNF_NO_RESPONSE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatsTest, BridgeCountBeyondTheListStopsAtTheListEnd) {
  start();
  drv().nw_stats.stations = {station(kStaA, 10, 10)};
  drv().brg.count = 4;
  drv().brg.macs = {kStaB};
  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);
  // The count of 4 promises more than the single address supplied. The text ends after that one,
  // with no trailing comma.
  EXPECT_STREQ(assoc_.devices[0].end_stations, "00:B0:52:00:00:0B");
  expectAllReleased();
}

// ---- SNR text -------------------------------------------------------------------

struct SnrCase {
  std::vector<uint8_t> tones;
  const char *text;
};

class SnrTest : public StatsTest, public ::testing::WithParamInterface<SnrCase> {};

TEST_P(SnrTest, EachToneIsTwoAndAHalfTimesItsByte) {
  start();
  drv().nw_stats.stations = {station(kStaA, 1, 0)};
  drv().tone.tones = GetParam().tones;
  drv().tone.attenuation = 33;
  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);
  EXPECT_STREQ(assoc_.devices[0].snr_per_tone, GetParam().text);
  EXPECT_EQ(assoc_.devices[0].avg_attenuation, 33u);
}

// Fractions are dropped, not rounded: 3 gives 7.5 and so 7, 39 gives 97.5 and so 97. No tones give
// an empty text, and a single one has no comma.
INSTANTIATE_TEST_SUITE_P(Cases, SnrTest,
                         ::testing::Values(SnrCase{{40, 41, 255}, "100,102,637"}, SnrCase{{}, ""},
                                           SnrCase{{0}, "0"}, SnrCase{{3, 4, 39}, "7,10,97"}));

// The largest answer a driver can give: 65535 tones, every one written into
// the library's block (under ASan this shows the block holds them all).
// 637 takes four characters with its comma: 6907 of them fill 27628 of the
// 27632 bytes and the next one would not fit with the NUL.
TEST_F(StatsTest, LargestToneCountFillsTheBlockAndTheTextStopsAtTheLastFit) {
  start();
  drv().nw_stats.stations = {station(kStaA, 1, 0)};
  // Every tone is 255, so each takes the longest text, and every position in the result can be
  // predicted.
  drv().tone.tones.assign(0xFFFF, 255);
  ASSERT_EQ(APFW_TONE_INFO_MAX_TONES, 0xFFFFu);
  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);

  const char *snr = assoc_.devices[0].snr_per_tone;
  ASSERT_EQ(std::strlen(snr), 27628u);
  size_t commas = 0;
  for (size_t i = 0; i < 27628; i += 4) {
    ASSERT_EQ(std::string(snr + i, 4), "637,") << i;
    ++commas;
  }
  EXPECT_EQ(commas, 6907u);
  // After 27628 characters four bytes remain. As more tones follow, the next value needs its comma
  // and the NUL too, five bytes in all, so it is dropped whole and the rest stays zero.
  for (size_t i = 27628; i < HOMEPLUG_SNR_TEXT_SIZE; ++i) ASSERT_EQ(snr[i], 0) << i;
}

TEST_F(StatsTest, SnrFormatterDropsTheValueThatWouldNotFit) {
  const uint8_t tones[] = {255, 255, 4};  // "637,637,10"
  char out[16];
  std::memset(out, 'x', sizeof out);
  // The return value is the length without the NUL. Ten characters and the NUL fill 11 bytes
  // exactly.
  EXPECT_EQ(plcmgr_formatSnrText(tones, 3, out, 11), 10u);
  EXPECT_STREQ(out, "637,637,10");
  // With one byte less, "10" and its NUL no longer fit after the first eight characters. The value
  // is dropped but the comma before it stays.
  EXPECT_EQ(plcmgr_formatSnrText(tones, 3, out, 10), 8u);
  EXPECT_STREQ(out, "637,637,");
  // "637," and the NUL need five bytes, so with four nothing is written except the terminator.
  EXPECT_EQ(plcmgr_formatSnrText(tones, 3, out, 4), 0u);
  EXPECT_STREQ(out, "");
}

// The largest listing: 255 stations of 1155 tones, each bridging two end
// stations (run under ASan and LeakSanitizer by the asan preset).
TEST_F(StatsTest, LargestListingIsCompleteAndReleased) {
  start();
  const size_t kStations = 255, kTones = 1155;
  for (size_t i = 0; i < kStations; ++i)
    drv().nw_stats.stations.push_back(
        station(fakeplc::mac(2, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)),
                static_cast<uint16_t>(100 + i), 0));
  drv().brg.macs = {kStaB, kStaC};
  drv().tone.tones.resize(kTones);
  // The cast wraps at 256, so the values run from 0 to 255 again and again.
  for (size_t t = 0; t < kTones; ++t) drv().tone.tones[t] = static_cast<uint8_t>(t);

  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&assoc_), 0);

  ASSERT_EQ(assoc_.num_devices, kStations);
  const std::string first = assoc_.devices[0].snr_per_tone;
  EXPECT_EQ(first.compare(0, 12, "0,2,5,7,10,1"), 0);
  // The last two of the 1155 tones have indexes 1153 and 1154. Less 1024 they are 129 and 130,
  // giving 322.5, cut to 322, and 325.
  EXPECT_EQ(first.substr(first.size() - 7), "322,325");  // bytes 129, 130
  for (size_t i = 0; i < kStations; ++i) {
    const HomeplugAssocDevice &d = assoc_.devices[i];
    ASSERT_EQ(d.active, 1) << i;
    ASSERT_EQ(d.tx_phy_rate, 100 + i) << i;
    // All stations share one scripted tone reply, so any difference would mean that texts were
    // mixed up between entries.
    ASSERT_EQ(first, d.snr_per_tone) << i;
    ASSERT_STREQ(d.end_stations, "00:B0:52:00:00:0B,00:B0:52:00:00:0C") << i;
  }
  EXPECT_EQ(drv().count("Exec_APFW_TR069_GET_TONE_INFO"), 255);
  expectAllReleased();
}

// ---- discovery ----------------------------------------------------------------

static PlcDiscoveryRecord discoveryRecord(uint8_t n) {
  PlcDiscoveryRecord r;
  std::memset(&r, 0, sizeof r);
  // Address, text and flag all depend on n, so a record copied to the wrong slot does not match.
  for (int i = 0; i < 6; ++i) r.mac[i] = static_cast<uint8_t>(n + i);
  // There is no NUL inside the text, so the library has to copy it by size and not as a string.
  std::memset(r.text, 'a' + n % 26, sizeof r.text);  // all 65 bytes used
  r.flag = static_cast<uint8_t>(0xF0 + n);
  return r;
}

TEST_F(StatsTest, LocalDiscoveryWorksUninitialisedAndCopiesTheRecord) {
  // Neither the library nor the local address is set up here, and the single driver call expected
  // below shows that no open is attempted.
  drv().discover_local_record = discoveryRecord(3);
  HomeplugPlcDevice out;
  std::memset(&out, 0, sizeof out);

  EXPECT_EQ(devCtrl_homeplugDiscoverLocalPLCDevice(0xABCD, &out), 0);

  // 72 bytes cover the whole record: 6 of address, 65 of text and 1 flag.
  EXPECT_EQ(std::memcmp(&out, &drv().discover_local_record, 72), 0);
  ASSERT_EQ(drv().calls(), std::vector<std::string>{"l2driver_discoverLocalPLCDevice"});
  EXPECT_EQ(drv().requests[0].text, "plc0");
  EXPECT_EQ(drv().requests[0].value, 0xABCDu);
}

TEST_F(StatsTest, LocalDiscoveryNotFoundLeavesTheRecord) {
  // A driver result of 0 means that nothing was found, which the library turns into -1.
  drv().discover_local_result = 0;
  HomeplugPlcDevice out;
  std::memset(&out, 0x77, sizeof out);
  EXPECT_EQ(devCtrl_homeplugDiscoverLocalPLCDevice(1, &out), -1);
  for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(bytesOf(out)[i], 0x77);
}

struct RemoteCase {
  int records;
  int result;  // -1: the number of records
  uint8_t count;
};

class RemoteDiscoveryTest : public StatsTest, public ::testing::WithParamInterface<RemoteCase> {};

// The first byte of the output is the count, and 72-byte records follow from offset 1 without
// padding. The call returns 0 even when nothing was found.
TEST_P(RemoteDiscoveryTest, PacksTheRecordsTheLowByteCounts) {
  const RemoteCase &c = GetParam();
  for (int i = 0; i < c.records; ++i)
    drv().discover_remote_records.push_back(discoveryRecord(static_cast<uint8_t>(i)));
  drv().discover_remote_result = c.result;
  HomeplugDiscoveredDevices out;
  std::memset(&out, 0xEE, sizeof out);

  EXPECT_EQ(devCtl_homeplugGetDiscoveredPLCDevicesData(7, &out), 0);

  const uint8_t *p = bytesOf(out);
  EXPECT_EQ(p[0], c.count);
  for (int i = 0; i < c.count; ++i) {
    const PlcDiscoveryRecord r = discoveryRecord(static_cast<uint8_t>(i));
    EXPECT_EQ(std::memcmp(p + 1 + 72 * i, &r, 72), 0) << i;
  }
  // Slots beyond the count keep the caller's bytes.
  for (size_t i = 1 + 72u * c.count; i < sizeof out; ++i) ASSERT_EQ(p[i], 0xEE) << i;
  EXPECT_EQ(drv().requests[0].text, "plc0");
  EXPECT_EQ(drv().requests[0].value, 7u);
}

// Only the low byte of the driver's result counts, and at most 16 records are passed on. 0x113 has
// the low byte 19 and is cut to 16, 0x205 gives 5, and 0x100 gives 0 although two records were
// written.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteDiscoveryTest,
                         ::testing::Values(RemoteCase{0, -1, 0}, RemoteCase{3, -1, 3},
                                           RemoteCase{16, -1, 16}, RemoteCase{16, 0x113, 16},
                                           RemoteCase{16, 0x205, 5}, RemoteCase{2, 0x100, 0},
                                           // every record the low byte can
                                           // count, written (ASan: in bounds)
                                           RemoteCase{255, -1, 16}));

}  // namespace
