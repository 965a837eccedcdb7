// Driver calls of the simulator, as libplcmgr makes them: answers, targets,
// faults, state across driver starts, and the release of driver-owned bodies.
#include <cstring>
#include <vector>

#include "sim_test_util.h"

namespace {

// Drives the simulated adapter through the same C calls a client makes. A test hands a JSON
// scenario to start(), picks a target with l2driver_open, then issues Exec_ calls and checks the
// confirmations. Requests go to the current target, so the order of opens decides who answers;
// after a start it is the local adapter. Bodies that the driver allocated go back through the
// matching Free_ call, and alloc_counts shows whether any are left. Calling l2driver_ini again
// stands for a new driver start that picks up the saved state.
const char *const kPw = "device-password-of-the-test-net-0123456789abcdefg";

// The extra texts are pasted in as raw JSON after the last member of the local adapter and of the
// first station, so they must begin with a comma. The stations differ on purpose: ...02 is fully
// described, ...03 has zero rates and counts as inactive, and ...04 is active but refuses opens.
std::string scenario(const std::string &extra_local = "", const std::string &extra_st1 = "") {
  return std::string("{\"device_password\": \"") + kPw +
         "\", \"local\": {\"mac\": \"00:11:22:00:00:01\", \"alias\": \"Hall\", "
         "\"firmware\": [2, 1, 7], \"svn\": 12345, \"branch\": 3, "
         "\"stats\": {\"bytes_sent\": [100, 7]}, "
         "\"zero_crossing\": {\"state\": 2, \"measured\": 416666, \"reference\": 500000}" +
         extra_local +
         "}, \"stations\": ["
         "{\"mac\": \"00:11:22:00:00:02\", \"tx_rate\": 300, \"rx_rate\": 280, "
         "\"tx_group\": [1, 2, 3], \"firmware\": [1, 4, 2], \"svn\": 9876, \"branch\": 1, "
         "\"attenuation\": 25, \"tones\": [40, 41, 255], "
         "\"end_stations\": [\"00:1a:2b:3c:4d:5e\", \"00:1a:2b:3c:4d:5f\"]" +
         extra_st1 +
         "},"
         "{\"mac\": \"00:11:22:00:00:03\", \"tx_rate\": 0, \"rx_rate\": 0},"
         "{\"mac\": \"00:11:22:00:00:04\", \"tx_rate\": 10, \"rx_rate\": 10, \"refuse_open\": true}"
         "]}";
}

using SimDriver = SimTest;

TEST_F(SimDriver, OpenNeedsTheDevicePasswordAndMovesTheTarget) {
  start(scenario());
  struct Case {
    const char *mac;
    const char *pw;
    bool opens;
  } cases[] = {
      {"00:11:22:00:00:02", kPw, true},  {"00:11:22:00:00:02", "wrong", false},
      {"00:11:22:00:00:04", kPw, false},  // refuses opens
      {"00:11:22:00:00:99", kPw, false},  // not on the line
      {"00:11:22:00:00:01", kPw, true},  {"not a mac", kPw, false},
  };
  for (const Case &c : cases) EXPECT_EQ(l2driver_open(c.mac, c.pw) != 0, c.opens) << c.mac;

  // The last successful open in the table was the local adapter, so the station has to be selected
  // again before its firmware can be read.
  ASSERT_NE(l2driver_open("00:11:22:00:00:02", kPw), 0);
  ApstaInfoCnf cnf;
  Exec_APSTA_INFO(&cnf);
  ASSERT_EQ(cnf.hdr.status, CNF_ARRIVED);
  EXPECT_EQ(cnf.body.fw_first, 1);
  EXPECT_EQ(cnf.body.fw_second, 4);
  EXPECT_EQ(cnf.body.fw_third, 2);
  EXPECT_EQ(APSTA_BUILD_REVISION(cnf.body.build_word), 9876u);
  EXPECT_EQ(APSTA_BUILD_BRANCH(cnf.body.build_word), 1u);
  Free_APSTA_INFO_CNF(&cnf.body);

  // A refused open leaves the target where it was.
  EXPECT_EQ(l2driver_open("00:11:22:00:00:01", "wrong"), 0);
  Exec_APSTA_INFO(&cnf);
  // The local adapter's firmware starts with 2, so a 1 shows that the station is still the target.
  EXPECT_EQ(cnf.body.fw_first, 1);
  Free_APSTA_INFO_CNF(&cnf.body);
}

TEST_F(SimDriver, StationListFromTheLocalAdapter) {
  start(scenario());
  ApcmNwStatsCnf cnf;
  Exec_APCM_NW_STATS(ApcmNwStatsReq{}, &cnf);
  ASSERT_EQ(cnf.hdr.status, CNF_ARRIVED);
  ASSERT_EQ(cnf.body.num_stations, 3);
  std::vector<std::string> macs;
  // The entries belong to the confirmation body, so the list must be walked, and the fields below
  // read, before it is freed.
  const ApcmStationEntry *e = cnf.body.stations;
  for (; e; e = e->next)
    macs.push_back(plcsim::mac_text(*reinterpret_cast<const plcsim::Mac *>(e->mac)));
  EXPECT_EQ(macs, (std::vector<std::string>{"00:11:22:00:00:02", "00:11:22:00:00:03",
                                            "00:11:22:00:00:04"}));
  EXPECT_EQ(cnf.body.stations->tx_rate, 300);
  EXPECT_EQ(cnf.body.stations->rx_rate, 280);
  EXPECT_EQ(cnf.body.stations->tx_info[2], 3);
  Free_APCM_NW_STATS_CNF(&cnf.body);
  EXPECT_EQ(plcsim::alloc_counts().outstanding, 0u);
}

TEST_F(SimDriver, BridgeToneAndDebugAnswers) {
  start(scenario());
  ASSERT_NE(l2driver_open("00:11:22:00:00:02", kPw), 0);
  ApcmBrgInfoCnf brg;
  Exec_APCM_BRG_INFO(&brg);
  ASSERT_EQ(brg.hdr.status, CNF_ARRIVED);
  ASSERT_EQ(brg.body.num_bridged, 2);
  EXPECT_EQ(brg.body.bridged->next->mac[5], 0x5f);
  Free_APCM_BRG_INFO_CNF(&brg.body);

  // Tone data is asked of the local adapter, with the station named in the request, so the target
  // moves back first.
  ASSERT_NE(l2driver_open("00:11:22:00:00:01", kPw), 0);
  static ApfwToneInfoCnf tone;
  const uint8_t st[6] = {0x00, 0x11, 0x22, 0x00, 0x00, 0x02};
  Exec_APFW_TR069_GET_TONE_INFO(st, &tone);
  ASSERT_EQ(tone.hdr.status, CNF_ARRIVED);
  EXPECT_EQ(tone.num_tones, 3);
  EXPECT_EQ(tone.avg_attenuation, 25);
  EXPECT_EQ(tone.tones[0], 40);
  EXPECT_EQ(tone.tones[2], 255);
  const uint8_t nobody[6] = {0, 0, 0, 0, 0, 9};
  Exec_APFW_TR069_GET_TONE_INFO(nobody, &tone);
  EXPECT_EQ(tone.hdr.status, CNF_NO_RESPONSE);

  ApfwDebugReq req{};
  req.bytes[0] = 4;
  ApfwDebugCnf dbg;
  Exec_APFW_GET_DEBUG(req, &dbg);
  ASSERT_EQ(dbg.hdr.status, CNF_ARRIVED);
  const uint8_t *d = dbg.body.data;
  EXPECT_EQ(d[3], 2);
  // The measured value is little-endian: 416666 is 0x00065B9A, stored as 9a 5b 06 00. The top byte
  // is cast before the shift because shifting an int into its sign bit is unsafe.
  EXPECT_EQ(d[4] | d[5] << 8 | d[6] << 16 | static_cast<uint32_t>(d[7]) << 24, 416666u);
  EXPECT_EQ(d[8] | d[9] << 8 | d[10] << 16 | static_cast<uint32_t>(d[11]) << 24, 500000u);
  Free_APFW_GET_DEBUG_CNF(&dbg.body);
  EXPECT_EQ(plcsim::alloc_counts().outstanding, 0u);
}

TEST_F(SimDriver, FaultsPerCallAndStation) {
  // Faults are keyed by call name and belong to one adapter, so the same call fails differently
  // depending on the target: status 0 reads as no response, status 2 as a station error carrying
  // the given reason, version and type.
  start(
      scenario(", \"faults\": {\"Exec_APSTA_INFO\": {\"status\": 0}}",
               ", \"faults\": {\"Exec_APSTA_INFO\": {\"status\": 2, \"reason\": 5, \"version\": 1, "
               "\"mtype\": 41000}, \"Exec_APFW_SET_U8_PARAM\": {\"result\": 3}}"));
  ApstaInfoCnf cnf;
  Exec_APSTA_INFO(&cnf);
  EXPECT_EQ(cnf.hdr.status, CNF_NO_RESPONSE);

  ASSERT_NE(l2driver_open("00:11:22:00:00:02", kPw), 0);
  Exec_APSTA_INFO(&cnf);
  EXPECT_EQ(cnf.hdr.status, CNF_STA_ERROR);
  EXPECT_EQ(cnf.hdr.err_reason, 5);
  EXPECT_EQ(cnf.hdr.err_version, 1);
  EXPECT_EQ(cnf.hdr.err_mtype, 41000);

  const uint8_t text[3] = {'a', 'b', 'c'};
  PlcResultCnf res;
  Exec_APFW_SET_U8_PARAM(ApfwSetParamReq{37, 1, 3, text}, &res);
  // A result fault is a different level of failure: the confirmation arrives, but the operation
  // inside it reports 3. Callers have to check both.
  EXPECT_EQ(res.hdr.status, CNF_ARRIVED);
  EXPECT_EQ(res.result, 3u);
  EXPECT_EQ(plcsim::alloc_counts().allocated, 0u);  // nothing handed out on failures
}

// Reads a text setting from the current target, taking the low byte of each item and stopping at
// the count or at the first zero. A failed call returns a marker, distinct from an empty setting,
// and skips the free because no body was handed out.
std::string get_text_param(uint16_t id) {
  ApfwGetParamCnf cnf;
  Exec_APFW_GET_PARAM(id, &cnf);
  std::string s;
  if (cnf.hdr.status != CNF_ARRIVED) return "<no answer>";
  for (uint16_t i = 0; i < cnf.body.count && cnf.body.items[i]; ++i)
    s.push_back(static_cast<char>(cnf.body.items[i] & 0xFF));
  Free_APFW_GET_PARAM_CNF(&cnf.body);
  return s;
}

TEST_F(SimDriver, WrittenSettingsSurviveANewStart) {
  start(scenario());
  uint8_t alias[64] = {0};
  // Seven bytes are copied without the terminator; the zeroed array supplies it.
  std::memcpy(alias, "Kitchen", 7);
  PlcResultCnf res;
  Exec_APFW_SET_U8_PARAM(ApfwSetParamReq{37, 1, 64, alias}, &res);
  ASSERT_EQ(res.result, 0u);
  uint32_t led = 0x03410105;
  Exec_APFW_SET_U32_PARAM(ApfwSetParamReq{62, 4, 1, &led}, &res);
  Exec_APFW_TR069_ENABLE_PLC(0, &res);
  ASSERT_NE(l2driver_open("00:11:22:00:00:02", kPw), 0);
  // The same text goes to the station under another id, which later shows that settings are kept
  // per adapter.
  Exec_APFW_SET_U8_PARAM(ApfwSetParamReq{75, 1, 64, alias}, &res);
  ApcmSetKeyReq key{};
  l2driver_GenerateNMK("correct horse", key.nmk);
  ASSERT_NE(l2driver_open("00:11:22:00:00:01", kPw), 0);
  Exec_APCM_SET_KEY_USE_DEFAULT_NID(key, &res);
  ASSERT_EQ(res.hdr.status, CNF_ARRIVED);
  // The key derived from the passphrase may be stored, but the passphrase itself must not appear
  // in the state file.
  EXPECT_EQ(read("state.json").find("correct horse"), std::string::npos);

  // The in-memory world is dropped, so the values read below have to come from the saved state.
  plcsim::world_reset();
  l2driver_ini("plc0");  // as a later process
  EXPECT_EQ(get_text_param(37), "Kitchen");
  // The query value reads the enable state without changing it; 0 is what was written before the
  // restart.
  Exec_APFW_TR069_ENABLE_PLC(APFW_ENABLE_PLC_QUERY, &res);
  EXPECT_EQ(res.result, 0u);
  ApfwGetParamCnf p;
  Exec_APFW_GET_PARAM(62, &p);
  ASSERT_EQ(p.body.count, 1);
  EXPECT_EQ(p.body.items[0], 0x03410105u);
  Free_APFW_GET_PARAM_CNF(&p.body);
  Exec_APFW_GET_PARAM(36, &p);
  ASSERT_EQ(p.body.count, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.body.items[i], key.nmk[i]);
  Free_APFW_GET_PARAM_CNF(&p.body);
  ASSERT_NE(l2driver_open("00:11:22:00:00:02", kPw), 0);
  EXPECT_EQ(get_text_param(75), "Kitchen");
  // The alias written under 37 went to the local adapter, so this station still has none.
  EXPECT_EQ(get_text_param(37), "");
  EXPECT_EQ(plcsim::alloc_counts().outstanding, 0u);
}

TEST_F(SimDriver, CountersAdvanceWithTime) {
  setenv("PLCDRV_NOW", "1000", 1);
  start(scenario());
  ApfwStatsCnf s;
  Exec_APFW_TR069_GET_STATS(&s);
  EXPECT_EQ(s.body.bytes_sent, 100u);
  setenv("PLCDRV_NOW", "1010", 1);
  l2driver_ini("plc0");  // the epoch comes back from the state file
  Exec_APFW_TR069_GET_STATS(&s);
  // The scenario's pair [100, 7] is a start value and a rate per second: ten seconds later it
  // gives 100 + 10 * 7 = 170. Had the new start reset the epoch, this would be 100 again.
  EXPECT_EQ(s.body.bytes_sent, 170u);
}

TEST_F(SimDriver, QosRulesRoundTripAndReadBlockIsBounded) {
  start(scenario());
  std::vector<QosRule> rules(45);
  for (size_t i = 0; i < rules.size(); ++i) {
    // Clearing the whole struct also zeroes any padding, which the memcmp below compares along
    // with the fields.
    std::memset(&rules[i], 0, sizeof(QosRule));
    rules[i].cap = 3;
    rules[i].cls.enabled = 1;
    rules[i].cls.classifier_id = static_cast<uint32_t>(i % 25);
  }
  QosRulesHeader hdr{1, 105, {0, 0}};
  EXPECT_EQ(l2driver_SetQoSRules(&hdr, 45, rules.data()), QOS_SET_ACCEPTED);

  l2driver_ini("plc0");
  // One element more than the read limit, filled with 0xAB, acts as a guard that shows a write
  // past the block.
  std::vector<QosRule> back(QOS_MAX_RULES + 1);
  std::memset(back.data(), 0xAB, back.size() * sizeof(QosRule));
  uint8_t n = 0;
  ASSERT_NE(l2driver_GetQoSRules(&hdr, &n, back.data()), 0);
  // The count is the number of rules stored, not the number copied: 45 are reported while 40 are
  // filled in. A caller must cap it before walking the array.
  EXPECT_EQ(n, 45);
  EXPECT_EQ(std::memcmp(back.data(), rules.data(), QOS_MAX_RULES * sizeof(QosRule)), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(&back[QOS_MAX_RULES])[0], 0xAB);  // it answers 40 at most

  uint32_t id = 0;
  ASSERT_NE(l2driver_ExtractClassifRule(back[13].cls, &id), 0);
  EXPECT_EQ(id, 13u);
}

// Two bodies are handed out, and the first is freed twice. The second is still held when the
// driver closes, so the report shows one freed, one outstanding and one bad free.
TEST_F(SimDriver, ReleasesAreCountedAndReported) {
  std::string report = dir_ + "/alloc.json";
  setenv("PLCDRV_ALLOC_REPORT", report.c_str(), 1);
  start(scenario());
  ApfwGetParamCnf a, b;
  Exec_APFW_GET_PARAM(37, &a);
  Exec_APFW_GET_PARAM(38, &b);
  Free_APFW_GET_PARAM_CNF(&a.body);
  Free_APFW_GET_PARAM_CNF(&a.body);  // twice: refused and counted
  l2driver_close();
  unsetenv("PLCDRV_ALLOC_REPORT");
  EXPECT_EQ(read("alloc.json"),
            "{\"allocated\": 2, \"freed\": 1, \"outstanding\": 1, \"bad_free\": 1}\n");
  Free_APFW_GET_PARAM_CNF(&b.body);
}

TEST_F(SimDriver, UnusableScenarioAnswersNothing) {
  // This is valid JSON, but local is a number where an object is needed. The calls must then fail
  // rather than answer from defaults.
  start("{\"local\": 7}");
  ApstaInfoCnf cnf;
  Exec_APSTA_INFO(&cnf);
  EXPECT_EQ(cnf.hdr.status, CNF_NO_RESPONSE);
  EXPECT_EQ(l2driver_open("00:11:22:00:00:01", kPw), 0);
  PlcDiscoveryRecord rec;
  EXPECT_EQ(l2driver_discoverLocalPLCDevice("plc0", 0, &rec), 0);
}

TEST_F(SimDriver, DiscoveryReportsTheLocalAdapterAndActiveStations) {
  start(scenario());
  PlcDiscoveryRecord rec;
  ASSERT_NE(l2driver_discoverLocalPLCDevice("plc0", 0, &rec), 0);
  EXPECT_EQ(rec.mac[5], 0x01);
  EXPECT_STREQ(rec.text, "Hall");
  PlcDiscoveryRecord recs[PLC_DISCOVERY_MAX_RECORDS];
  int r = l2driver_discoverRemotePLCDevice("plc0", 0, recs);
  // The low byte of the return value is the number of records. Station ...04 is counted although
  // it refuses opens, since being heard depends on its rates.
  EXPECT_EQ(r & 0xFF, 2);  // the inactive station is not heard
  EXPECT_EQ(recs[0].mac[5], 0x02);
  EXPECT_EQ(recs[1].mac[5], 0x04);
}

TEST_F(SimDriver, UkeActionsSetTheStateAndAction2ReadsIt) {
  start(scenario());
  ApcmUkeCnf cnf;
  Exec_APCM_UKE_CMD(1, &cnf);
  Exec_APCM_UKE_CMD(2, &cnf);
  ASSERT_EQ(cnf.hdr.status, CNF_ARRIVED);
  // The state sits in the high four bits. The second call reuses cnf, so the value comes from the
  // read and not from the action that set it.
  EXPECT_EQ(cnf.state >> 4, 1);
}

}  // namespace
