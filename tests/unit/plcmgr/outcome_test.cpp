// outcome_test.cpp - what a driver that cannot do an operation makes of each
// operation: the result callers rely on stays, the outcome query tells "not
// supported" from "failed", and records that combine parts keep the parts
// that were answered.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plc_lib_fixture.h"

using namespace plctest;

namespace {

// How a row makes the driver answer: not supported, or a plain failure.
enum class Answer { kNotSupported, kFailure };

uint32_t statusOf(Answer a) {
  return a == Answer::kNotSupported ? CNF_NOT_SUPPORTED : CNF_NO_RESPONSE;
}

struct OpCase {
  const char *name;
  std::function<void(Answer)> script;  // makes the operation's request answer so
  std::function<int()> run;
  int result;            // what the operation returns either way
  bool can_fail = true;  // false: the driver call has no failure of its own
};

uint32_t g_uke_word;
HomeplugInterfaceStatsData g_stats;
HomeplugInterfaceStatusData g_status;
char g_text[80];

std::vector<OpCase> opCases() {
  auto &d = fakePlc();
  return {
      {"GetInterfaceStatus", [&](Answer a) { d.enable.st.status = statusOf(a); },
       [] {
         int32_t s = 0;
         return devCtl_homeplugGetInterfaceStatus(&s);
       },
       -1},
      {"SetInterfaceStatus", [&](Answer a) { d.enable.st.status = statusOf(a); },
       [] { return devCtl_homeplugSetInterfaceStatus(1); }, -1},
      {"GetLocalDeviceVersion", [&](Answer a) { d.apsta.st.status = statusOf(a); },
       [] { return devCtl_homeplugGetLocalDeviceVersion(g_text); }, -1},
      {"GetInterfaceStatsData", [&](Answer a) { d.stats.st.status = statusOf(a); },
       [] { return devCtl_homeplugGetInterfaceStatsData(&g_stats); }, -1},
      {"GetInterfaceAssocDeviceData", [&](Answer a) { d.nw_stats.st.status = statusOf(a); },
       [] {
         HomeplugAssocDeviceData data{};
         return devCtl_homeplugGetInterfaceAssocDeviceData(&data);
       },
       -1},
      {"SetInterfaceAlias", [&](Answer a) { d.set_u8.st.status = statusOf(a); },
       [] { return devCtl_homeplugSetInterfaceAlias("Hall"); }, -1},
      {"SetInterfaceLogicalNetwork", [&](Answer a) { d.set_u8.st.status = statusOf(a); },
       [] { return devCtl_homeplugSetInterfaceLogicalNetwork("Net"); }, -1},
      {"SetRemoteInterfaceAlias", [&](Answer a) { d.set_u8.st.status = statusOf(a); },
       [] { return devCtl_homeplugSetRemoteInterfaceAlias("00:b0:52:00:00:0a", "Loft"); }, -1},
      {"SetRemoteAltChipInterfaceAlias", [&](Answer a) { d.set_u8.st.status = statusOf(a); },
       [] { return devCtl_homeplugSetRemoteAltChipInterfaceAlias("00:b0:52:00:00:0a", "Loft"); },
       -1},
      {"SetLedCtrol", [&](Answer a) { d.set_u32.st.status = statusOf(a); },
       [] { return devCtl_homeplugSetLedCtrol("1"); }, -1},
      {"SetInterfaceNetworkPassword", [&](Answer a) { d.set_key.st.status = statusOf(a); },
       [] { return devCtl_homeplugSetInterfaceNetworkPassword("HomePlugAV"); }, -1},
      {"GetNPW",
       [&](Answer a) {
         d.get_param[APFW_PARAM_NMK] = fakeplc::textParam("", 16);
         d.get_param[APFW_PARAM_NMK].st.status = statusOf(a);
       },
       [] {
         std::strcpy(g_text, "HomePlugAV");
         return devCtl_homeplugGetNPW(g_text);
       },
       -1},
      {"UKEAction", [&](Answer a) { d.uke.st.status = statusOf(a); },
       [] { return devCtl_homeplugUKEAction(2, &g_uke_word); }, -1},
      {"STDBYAction", [&](Answer) { d.stdby_result = PLC_DRV_NOT_SUPPORTED; },
       [] { return devCtl_homeplugSTDBYAction(1); }, -1, false},
      {"Ieee1905FOBAction", [&](Answer a) { d.fob.st.status = statusOf(a); },
       [] { return devCtl_homeplugIeee1905FOBAction(1, 2, 3); }, -1},
      {"SetQoS",
       [&](Answer a) { d.set_qos_result = a == Answer::kNotSupported ? PLC_DRV_NOT_SUPPORTED : 0; },
       [] {
         const uint8_t type = 1;
         return devCtl_homeplugSetQoS(0, &type);
       },
       -1},
      {"internet_qos",
       [&](Answer a) { d.set_qos_result = a == Answer::kNotSupported ? PLC_DRV_NOT_SUPPORTED : 0; },
       [] { return internet_qos(); }, 0},
      {"GetQoS",
       [&](Answer a) { d.get_qos_result = a == Answer::kNotSupported ? PLC_DRV_NOT_SUPPORTED : 0; },
       [] { return devCtl_homeplugGetQoS(); }, 0},
      {"GetDebug", [&](Answer a) { d.debug.st.status = statusOf(a); },
       [] {
         uint32_t v = 7;
         return devCtl_homeplugGetDebug(&v);
       },
       0},
      {"GetInterfaceStatusData with no part answered",
       [&](Answer a) {
         d.enable.st.status = statusOf(a);
         d.get_param_default.st.status = statusOf(a);
         d.apsta.st.status = statusOf(a);
         d.nw_stats.st.status = statusOf(a);
         d.nw_info.st.status = statusOf(a);
       },
       [] { return devCtl_homeplugGetInterfaceStatusData(&g_status); }, -1},
  };
}

class OutcomeTest : public StartedPlcLibTest {};

TEST_F(OutcomeTest, EveryOperationKeepsItsResultAndTellsNotSupportedFromFailed) {
  for (const Answer answer : {Answer::kNotSupported, Answer::kFailure}) {
    for (const OpCase &c : opCases()) {
      if (answer == Answer::kFailure && !c.can_fail) continue;
      SCOPED_TRACE(std::string(c.name) +
                   (answer == Answer::kNotSupported ? " not supported" : " failed"));
      fakePlc().reset();
      start();
      c.script(answer);
      StdoutCapture out;
      EXPECT_EQ(c.run(), c.result);
      const std::string printed = out.text();
      uint32_t nr = 0xDEADu;
      const int outcome = devCtl_homeplugGetLastOutcome(&nr);
      if (answer == Answer::kNotSupported) {
        EXPECT_EQ(outcome, PLCMGR_OUTCOME_NOT_SUPPORTED);
        // Not a failure: none of the failure lines the vendor driver's
        // answers print.
        EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("failed"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("internal error"), std::string::npos) << printed;
      } else {
        EXPECT_EQ(outcome, PLCMGR_OUTCOME_FAILED);
      }
      EXPECT_EQ(drv().outstanding(), 0);
    }
  }
}

TEST_F(OutcomeTest, AnOperationThatWorksReadsDoneAfterOneThatWasNotSupported) {
  drv().stats.st.status = CNF_NOT_SUPPORTED;
  ASSERT_EQ(devCtl_homeplugGetInterfaceStatsData(&g_stats), -1);
  ASSERT_EQ(devCtl_homeplugGetLastOutcome(nullptr), PLCMGR_OUTCOME_NOT_SUPPORTED);

  int32_t state = -1;
  ASSERT_EQ(devCtl_homeplugGetInterfaceStatus(&state), 0);
  uint32_t nr = 0xDEADu;
  EXPECT_EQ(devCtl_homeplugGetLastOutcome(&nr), PLCMGR_OUTCOME_DONE);
  EXPECT_EQ(nr, 0u);
}

TEST_F(OutcomeTest, TheLocalAdapterRefusingTheOpenIsAFailureNotNotSupported) {
  drv().open_refused.insert(kLocalMacText);
  EXPECT_EQ(devCtl_homeplugSetLedCtrol("0"), -1);
  EXPECT_EQ(devCtl_homeplugGetLastOutcome(nullptr), PLCMGR_OUTCOME_FAILED);
  // The password check answers 0 as before, and says it compared nothing.
  char buf[16] = "HomePlugAV";
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), 0);
  EXPECT_STREQ(buf, "HomePlugAV");
  EXPECT_EQ(devCtl_homeplugGetLastOutcome(nullptr), PLCMGR_OUTCOME_FAILED);
}

// ---- records that combine parts --------------------------------------------

class CombinedRecordTest : public StartedPlcLibTest {
 protected:
  // An adapter that answers the standard parts of its identity.
  void scriptStandardParts() {
    drv().get_param[APFW_PARAM_ALIAS] = fakeplc::textParam("Living room");
    drv().get_param[APFW_PARAM_LOGICAL_NETWORK] = fakeplc::textParam("HomeNet");
    drv().apsta.hp_version_code = 1;
    drv().nw_stats.stations.resize(2);
    drv().nw_info.networks = 1;
  }
};

struct PartCase {
  const char *name;
  std::function<void()> script;
  uint32_t not_reported;
};

TEST_F(CombinedRecordTest, IdentityKeepsTheAnsweredPartsAndMarksTheRest) {
  const PartCase cases[] = {
      {"enable state and vendor station parts",
       [] {
         fakePlc().enable.st.status = CNF_NOT_SUPPORTED;
         fakePlc().apsta.not_reported = APSTA_NR_FIRMWARE | APSTA_NR_STATION_WORD | APSTA_NR_RATE;
         fakePlc().apsta.station_word = 0x1234;  // must not be taken
         fakePlc().apsta.rate_code = 0;          // would read 200
       },
       PLCMGR_NR_ENABLE | PLCMGR_NR_FIRMWARE_VERSION | PLCMGR_NR_STATION_WORD |
           PLCMGR_NR_MAX_BIT_RATE},
      {"no station information at all",
       [] {
         fakePlc().enable.st.status = CNF_NOT_SUPPORTED;
         fakePlc().apsta.st.status = CNF_NOT_SUPPORTED;
       },
       PLCMGR_NR_ENABLE | PLCMGR_NR_FIRMWARE_VERSION | PLCMGR_NR_STATION_WORD |
           PLCMGR_NR_MAX_BIT_RATE | PLCMGR_NR_HOMEPLUG_VERSION},
  };
  for (const PartCase &c : cases) {
    SCOPED_TRACE(c.name);
    fakePlc().reset();
    start();
    scriptStandardParts();
    c.script();
    HomeplugInterfaceStatusData d;
    std::memset(&d, 0x5A, sizeof d);
    StdoutCapture out;
    ASSERT_EQ(devCtl_homeplugGetInterfaceStatusData(&d), 0);
    EXPECT_EQ(out.text(), "");
    uint32_t nr = 0;
    EXPECT_EQ(devCtl_homeplugGetLastOutcome(&nr), PLCMGR_OUTCOME_DONE);
    EXPECT_EQ(nr, c.not_reported);

    EXPECT_STREQ(d.alias, "Living room");
    EXPECT_STREQ(d.logical_network, "HomeNet");
    EXPECT_STREQ(d.mac, kLocalMacText);
    EXPECT_EQ(d.num_assoc_stations, 2u);
    EXPECT_STREQ(d.other_networks, "HomePlugAV,");
    EXPECT_STREQ(d.homeplug_version, (c.not_reported & PLCMGR_NR_HOMEPLUG_VERSION) ? "" : "2.0");
    // Not reported: zero or empty, never a value the adapter did not give.
    EXPECT_EQ(d.enable, 0);
    EXPECT_STREQ(d.firmware_version, "");
    EXPECT_EQ(d.station_word, 0u);
    EXPECT_EQ(d.max_bit_rate, 0u);
  }
}

TEST_F(CombinedRecordTest, WithTheVendorDriverEverythingIsReported) {
  scriptStandardParts();
  drv().apsta.fw_first = 2;
  HomeplugInterfaceStatusData d;
  ASSERT_EQ(devCtl_homeplugGetInterfaceStatusData(&d), 0);
  uint32_t nr = 0xDEADu;
  EXPECT_EQ(devCtl_homeplugGetLastOutcome(&nr), PLCMGR_OUTCOME_DONE);
  EXPECT_EQ(nr, 0u);
  EXPECT_STREQ(d.firmware_version, "2.0.0 (SVN Rev: 0 branch: 0)");
  EXPECT_EQ(d.max_bit_rate, 200u);
}

TEST_F(CombinedRecordTest, AFailedStepStillFailsTheIdentity) {
  scriptStandardParts();
  drv().enable.st.status = CNF_NOT_SUPPORTED;
  drv().nw_stats.st.status = CNF_NO_RESPONSE;
  HomeplugInterfaceStatusData d;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetInterfaceStatusData(&d), -1);
  EXPECT_NE(out.text().find("devCtl_homeplugGetAssociatedDeviceNumberOfEntries failed"),
            std::string::npos);
  EXPECT_EQ(devCtl_homeplugGetLastOutcome(nullptr), PLCMGR_OUTCOME_FAILED);
}

TEST_F(CombinedRecordTest, FirmwareNotReportedLeavesTheLocalVersionAlone) {
  local_version.revision = 77;
  std::strcpy(local_version.text, "1.2.3 (SVN Rev: 77 branch: 0)");
  drv().apsta.not_reported = APSTA_NR_FIRMWARE;
  char out[80];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(devCtl_homeplugGetLocalDeviceVersion(out), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(devCtl_homeplugGetLastOutcome(nullptr), PLCMGR_OUTCOME_NOT_SUPPORTED);
  EXPECT_EQ(local_version.revision, 77);
  EXPECT_STREQ(local_version.text, "1.2.3 (SVN Rev: 77 branch: 0)");
}

TEST_F(CombinedRecordTest, StationsKeepRatesAndMarkWhatTheirAdaptersCannotTell) {
  fakeplc::Station a;
  a.mac = fakeplc::mac(0x00, 0xB0, 0x52, 0x00, 0x00, 0x0A);
  a.tx_rate = 150;
  a.rx_rate = 140;
  a.tx_info = {1, 2, 3};  // must not be taken
  a.not_reported = APCM_NR_INFO;
  drv().nw_stats.stations = {a};
  drv().apsta.not_reported = APSTA_NR_FIRMWARE | APSTA_NR_STATION_WORD;
  drv().apsta.station_word = 0x99;
  drv().brg.macs = {fakeplc::mac(0x02, 0, 0, 0, 0, 1)};
  drv().tone.st.status = CNF_NOT_SUPPORTED;

  HomeplugAssocDeviceData data{};
  ASSERT_EQ(devCtl_homeplugGetInterfaceAssocDeviceData(&data), 0);
  uint32_t nr = 0;
  EXPECT_EQ(devCtl_homeplugGetLastOutcome(&nr), PLCMGR_OUTCOME_DONE);
  EXPECT_EQ(nr, PLCMGR_NR_FIRMWARE_VERSION | PLCMGR_NR_STATION_WORD | PLCMGR_NR_SNR |
                    PLCMGR_NR_STATION_INFO);
  ASSERT_EQ(data.num_devices, 1);
  const HomeplugAssocDevice &dev = data.devices[0];
  EXPECT_STREQ(dev.mac, "00:b0:52:00:00:0a");
  EXPECT_EQ(dev.tx_phy_rate, 150u);
  EXPECT_EQ(dev.rx_phy_rate, 140u);
  EXPECT_EQ(dev.tx_info[0] | dev.tx_info[1] | dev.tx_info[2], 0);
  EXPECT_EQ(dev.active, 1);
  EXPECT_STREQ(dev.end_stations, "02:00:00:00:00:01");
  EXPECT_STREQ(dev.firmware_version, "");
  EXPECT_EQ(dev.station_word, 0u);
  EXPECT_STREQ(dev.snr_per_tone, "");
  EXPECT_EQ(dev.avg_attenuation, 0u);
  std::free(dev.end_stations);
  std::free(data.devices);
}

}  // namespace

// ---- the password check by network ID ---------------------------------------

struct NidCase {
  const char *name;
  uint32_t status, result;
  int rc;
  const char *buf_after;
  int outcome;
};

TEST_F(OutcomeTest, APasswordCheckByNetworkIdAnswersAsTheKeyComparison) {
  const NidCase cases[] = {
      {"same network", CNF_ARRIVED, PLC_NID_SAME, 0, "Candidate-1", PLCMGR_OUTCOME_DONE},
      {"other network", CNF_ARRIVED, PLC_NID_DIFFERENT, 0, "Private", PLCMGR_OUTCOME_DONE},
      {"in no network", CNF_ARRIVED, PLC_NID_UNKNOWN, -1, "Candidate-1", PLCMGR_OUTCOME_UNKNOWN},
      {"no answer", CNF_NO_RESPONSE, 0, -1, "Candidate-1", PLCMGR_OUTCOME_FAILED},
      {"no such call", CNF_NOT_SUPPORTED, 0, -1, "Candidate-1", PLCMGR_OUTCOME_NOT_SUPPORTED},
  };
  for (const NidCase &c : cases) {
    SCOPED_TRACE(c.name);
    fakePlc().reset();
    start();
    drv().get_param[APFW_PARAM_NMK].st.status = CNF_NOT_SUPPORTED;  // the key cannot be read
    drv().nmk_by_password["Candidate-1"] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    drv().nid_check.st.status = c.status;
    drv().nid_check.result = c.result;
    char buf[16] = "Candidate-1";
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugGetNPW(buf), c.rc);
    const std::string printed = out.text();
    EXPECT_STREQ(buf, c.buf_after);
    EXPECT_EQ(devCtl_homeplugGetLastOutcome(nullptr), c.outcome);
    // The driver got the key of the candidate, and nothing printed it.
    const auto sent = drv().of("Exec_APCM_NID_CHECK");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(printed.find("Candidate"), std::string::npos);
    if (c.status == CNF_NO_RESPONSE) {
      EXPECT_NE(printed.find("No response from the STA"), std::string::npos) << printed;
    }
  }
}

TEST_F(OutcomeTest, AKeyThatCanBeReadIsComparedAsBefore) {
  drv().get_param[APFW_PARAM_NMK] = fakeplc::textParam(std::string(16, '\x07'), 16);
  drv().nmk_default.fill(7);
  char buf[16] = "whatever";
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), 0);
  EXPECT_STREQ(buf, "whatever");
  EXPECT_EQ(drv().count("Exec_APCM_NID_CHECK"), 0);
}
