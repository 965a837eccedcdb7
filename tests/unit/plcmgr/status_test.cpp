// status_test.cpp - enable state, interface identity and the local firmware
// version; every operation refusing after close.
#include <functional>
#include <string>
#include <vector>

#include "plc_lib_fixture.h"

using namespace plctest;

namespace {

// Checks what the library reports about the local adapter: its enable state, the identity record,
// the firmware version, and the refusal of requests once it is closed. Tests script the driver's
// replies, often by filling in a complete identity and then spoiling one answer, and compare
// return code, record bytes, printed text and the driver's call list. The printed lines are part
// of the expected behaviour, so rewording a message breaks tests here. The firmware call also
// writes the global local_version, which some tests preset to prove that a failure leaves it
// alone.
class StatusTest : public PlcLibTest {
 protected:
  // An adapter with a full identity.
  void scriptIdentity() {
    // The second byte is set as well, so the record check shows that only the low byte, 0x01, is
    // stored.
    drv().enable.result = 0x101;
    drv().get_param[APFW_PARAM_ALIAS] = fakeplc::textParam("Living room");
    drv().get_param[APFW_PARAM_LOGICAL_NETWORK] = fakeplc::textParam("HomeNet");
    fakeplc::ApstaReply &a = drv().apsta;
    a.fw_first = 2;   // byte 54
    a.fw_second = 1;  // byte 53
    a.fw_third = 7;   // byte 52
    // The revision takes the low 20 bits and the branch sits above them, so this reads as revision
    // 12345, branch 3.
    a.build_word = (3u << 20) | 12345u;
    a.station_word = 0xCAFE0042;
    a.hp_version_code = 1;
    a.rate_code = 2;
    // Three default entries are enough, because only their number goes into the status record.
    drv().nw_stats.stations.resize(3);
    drv().nw_info.networks = 2;
  }
};

TEST_F(StatusTest, VersionInfoNeedsNothing) {
  char out[20];
  std::memset(out, 'x', sizeof out);
  devCtrl_homeplugGetVersionInfo(out);
  EXPECT_STREQ(out, "1.0");
  // The second text starts at offset 16 and needs four bytes with its NUL, so the 20-byte buffer
  // is used to its end.
  EXPECT_STREQ(out + 16, "2.0");
  EXPECT_TRUE(drv().requests.empty());
}

TEST_F(StatusTest, GetInterfaceStatusWorksBeforeTheMacIsKnownAndNeverOpens) {
  devCtrl_homeplugIni();
  drv().requests.clear();
  drv().enable.result = 1;
  // A value the driver never returns here, so a state left unwritten is noticed.
  int32_t state = -7;

  EXPECT_EQ(devCtl_homeplugGetInterfaceStatus(&state), 0);
  EXPECT_EQ(state, 1);

  devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac);
  drv().enable.result = 0;
  EXPECT_EQ(devCtl_homeplugGetInterfaceStatus(&state), 0);
  EXPECT_EQ(state, 0);

  // Two queries and no open, even after the address became known between them.
  EXPECT_EQ(drv().calls(),
            (std::vector<std::string>{"Exec_APFW_TR069_ENABLE_PLC", "Exec_APFW_TR069_ENABLE_PLC"}));
  // Reading the state uses the same driver request as setting it, with the value 2.
  EXPECT_EQ(drv().requests[0].value, 2u);
}

TEST_F(StatusTest, GetInterfaceStatusWithoutConfirmationKeepsTheState) {
  start();
  drv().enable.st.status = CNF_NO_RESPONSE;
  int32_t state = 5;
  EXPECT_EQ(devCtl_homeplugGetInterfaceStatus(&state), -1);
  EXPECT_EQ(state, 5);
}

struct SetStatusCase {
  uint32_t status;
  uint32_t result;
  int expected;
  const char *line;
};

class SetStatusTest : public StatusTest, public ::testing::WithParamInterface<SetStatusCase> {};

// An arrived confirmation is not enough for success: the result inside it must be 0 as well. Each
// of the three outcomes has its own printed line.
TEST_P(SetStatusTest, PrintsOneLinePerOutcome) {
  start();
  drv().enable.st.status = GetParam().status;
  drv().enable.result = GetParam().result;
  capture();
  // An arbitrary value, to show that the library hands it to the driver unchanged.
  EXPECT_EQ(devCtl_homeplugSetInterfaceStatus(0x55), GetParam().expected);
  EXPECT_EQ(captured(), GetParam().line);
  EXPECT_EQ(drv().calls(),
            (std::vector<std::string>{"l2driver_open", "Exec_APFW_TR069_ENABLE_PLC"}));
  EXPECT_EQ(drv().requests[1].value, 0x55u);
  EXPECT_EQ(drv().requests[1].target, kLocalMacText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetStatusTest,
    ::testing::Values(SetStatusCase{CNF_ARRIVED, 0, 0,
                                    "devCtl_homeplugSetInterfaceStatus() CNF_ARRIVED and "
                                    "SUCCESS\n"},
                      SetStatusCase{CNF_ARRIVED, 3, -1,
                                    "devCtl_homeplugSetInterfaceStatus() CNF_ARRIVED but not "
                                    "SUCCESS\n"},
                      SetStatusCase{CNF_NO_RESPONSE, 0, -1,
                                    "devCtl_homeplugSetInterfaceStatus() ERROR\n"}));

TEST_F(StatusTest, InterfaceStatusDataFillsEveryFieldAtItsOffset) {
  start();
  scriptIdentity();
  HomeplugInterfaceStatusData out;
  // With this fill, the zero bytes checked behind the texts must have been written by the library.
  std::memset(&out, 0x5A, sizeof out);
  capture();

  ASSERT_EQ(devCtl_homeplugGetInterfaceStatusData(&out), 0);

  EXPECT_EQ(captured(), "");
  const uint8_t *b = bytesOf(out);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 1), "Living room");
  EXPECT_EQ(readAt<uint32_t>(b, 68), 0xCAFE0042u);
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 72), kLocalMacText);
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 136), "HomeNet");
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 264), "2.0");
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 280), "2.1.7 (SVN Rev: 12345 branch: 3)");
  // Each of the two networks adds the same fixed name and a comma, so the list ends with a comma.
  EXPECT_STREQ(reinterpret_cast<const char *>(b + 344), "HomePlugAV,HomePlugAV,");
  EXPECT_EQ(readAt<uint32_t>(b, 408), 1800u);
  // The number of stations in the list, which scriptIdentity set to three.
  EXPECT_EQ(readAt<uint32_t>(b, 412), 3u);
  // Everything after the texts is zero-filled.
  for (size_t i = 72 + 17; i < 136; ++i) ASSERT_EQ(b[i], 0) << i;
  // "HomeNet" takes seven characters, and the rest of its field up to offset 264 must be zero.
  for (size_t i = 136 + 7; i < 264; ++i) ASSERT_EQ(b[i], 0) << i;

  EXPECT_EQ(drv().outstanding(), 0);
  EXPECT_EQ(drv().bad_frees, 0);
  // The request bodies are compared byte by byte, so a change in their size or layout fails here.
  EXPECT_EQ(drv().of("Exec_APCM_NW_INFO")[0].data, (fakeplc::Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(drv().of("Exec_APCM_NW_STATS")[0].data, fakeplc::Bytes(12, 0));
}

TEST_F(StatusTest, AliasOfSixtyFourCharactersFillsOffsetsOneToSixtyFour) {
  start();
  scriptIdentity();
  // The longest alias checked here. It fills offsets 1 to 64, and its NUL at 65 must still be
  // there.
  const std::string alias(64, 'A');
  drv().get_param[APFW_PARAM_ALIAS] = fakeplc::textParam(alias);
  HomeplugInterfaceStatusData out;
  ASSERT_EQ(devCtl_homeplugGetInterfaceStatusData(&out), 0);
  const uint8_t *b = bytesOf(out);
  for (size_t i = 1; i <= 64; ++i) ASSERT_EQ(b[i], 'A') << i;
  EXPECT_EQ(b[65], 0);
  EXPECT_EQ(b[66], 0);
}

struct NetworksCase {
  uint8_t networks;
  const char *text;
};

class OtherNetworksTest : public StatusTest, public ::testing::WithParamInterface<NetworksCase> {};

TEST_P(OtherNetworksTest, ListsAtMostFiveNetworks) {
  start();
  scriptIdentity();
  drv().nw_info.networks = GetParam().networks;
  HomeplugInterfaceStatusData out;
  ASSERT_EQ(devCtl_homeplugGetInterfaceStatusData(&out), 0);
  EXPECT_STREQ(out.other_networks, GetParam().text);
  // The field is 64 bytes long and has to be zero from the end of the text onwards, including the
  // case with no networks.
  for (size_t i = std::strlen(GetParam().text); i < 64; ++i)
    ASSERT_EQ(out.other_networks[i], 0) << i;
}

// An entry is 11 characters, so five take 55 of the 64 bytes and a sixth would need 66. Counts of
// 7 and 255 therefore give the same text as 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherNetworksTest,
    ::testing::Values(NetworksCase{0, ""}, NetworksCase{1, "HomePlugAV,"},
                      NetworksCase{5, "HomePlugAV,HomePlugAV,HomePlugAV,HomePlugAV,HomePlugAV,"},
                      NetworksCase{7, "HomePlugAV,HomePlugAV,HomePlugAV,HomePlugAV,HomePlugAV,"},
                      NetworksCase{255,
                                   "HomePlugAV,HomePlugAV,HomePlugAV,HomePlugAV,"
                                   "HomePlugAV,"}));

struct CodesCase {
  uint8_t hp_code;
  uint8_t rate_code;
  const char *version;
  uint32_t rate;
};

class CodesTest : public StatusTest, public ::testing::WithParamInterface<CodesCase> {};

TEST_P(CodesTest, MapsVersionAndRateCodes) {
  start();
  scriptIdentity();
  drv().apsta.hp_version_code = GetParam().hp_code;
  drv().apsta.rate_code = GetParam().rate_code;
  HomeplugInterfaceStatusData out;
  ASSERT_EQ(devCtl_homeplugGetInterfaceStatusData(&out), 0);
  EXPECT_STREQ(out.homeplug_version, GetParam().version);
  EXPECT_EQ(out.max_bit_rate, GetParam().rate);
}

// Version codes 0 and 1 and rate codes 0 to 2 are known. An unknown code gives an empty text or a
// rate of 0, and the call still succeeds. The two are looked up separately, as the case with codes
// 0 and 3 shows.
INSTANTIATE_TEST_SUITE_P(Cases, CodesTest,
                         ::testing::Values(CodesCase{0, 0, "1.1", 200},
                                           CodesCase{1, 1, "2.0", 1000}, CodesCase{2, 2, "", 1800},
                                           CodesCase{0, 3, "1.1", 0}, CodesCase{255, 255, "", 0}));

TEST_F(StatusTest, StationInfoFaultPrintsTwoLinesAndKeepsEarlierFields) {
  start();
  scriptIdentity();
  drv().apsta.st.status = CNF_STA_ERROR;
  HomeplugInterfaceStatusData out;
  capture();

  EXPECT_EQ(devCtl_homeplugGetInterfaceStatusData(&out), -1);

  // The inner request reports the status number first, then the outer function names the step that
  // failed.
  EXPECT_EQ(captured(),
            "devCtl_homeplugApstaInfo() err: 2\n"
            "devCtl_homeplugGetInterfaceStatusData() devCtl_homeplugApstaInfo "
            "failed\n");
  // Fields filled before the failing step stay in the record despite the return value of -1, while
  // the station count is never requested.
  EXPECT_STREQ(out.alias, "Living room");
  EXPECT_STREQ(out.mac, kLocalMacText);
  EXPECT_EQ(drv().count("Exec_APCM_NW_STATS"), 0);
}

struct StepFailCase {
  const char *name;
  // Applied to the driver after the full identity has been scripted, so exactly one step goes
  // wrong.
  std::function<void(fakeplc::FakePlcDriver &)> fault;
  const char *line;
};

class StepFailTest : public StatusTest, public ::testing::WithParamInterface<StepFailCase> {};

TEST_P(StepFailTest, NamesTheFailingStep) {
  start();
  scriptIdentity();
  // This has to come after scriptIdentity, which would otherwise overwrite the faulty alias or
  // network reply.
  GetParam().fault(drv());
  HomeplugInterfaceStatusData out;
  capture();
  EXPECT_EQ(devCtl_homeplugGetInterfaceStatusData(&out), -1);
  EXPECT_EQ(captured(), GetParam().line);
  // Confirmations received before the failing step must be released on the error path too.
  EXPECT_EQ(drv().outstanding(), 0);
}

// The cases follow single steps of the status call. A failing enable query is the one that prints
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepFailTest,
    ::testing::Values(
        StepFailCase{"enable",
                     [](fakeplc::FakePlcDriver &d) { d.enable.st.status = CNF_NO_RESPONSE; }, ""},
        StepFailCase{"alias",
                     [](fakeplc::FakePlcDriver &d) {
                       d.get_param[APFW_PARAM_ALIAS].st.status = CNF_NO_RESPONSE;
                     },
                     "devCtl_homeplugGetInterfaceStatusData() "
                     "devCtl_homeplugApfwGetParam failed\n"},
        StepFailCase{"logical_network",
                     [](fakeplc::FakePlcDriver &d) {
                       // The status is not touched here. The text is given a length of 65, one
                       // more than the 64 characters accepted for an alias, and the step has to
                       // fail all the same.
                       d.get_param[APFW_PARAM_LOGICAL_NETWORK] = fakeplc::textParam("", 65);
                     },
                     "devCtl_homeplugGetInterfaceStatusData() "
                     "devCtl_homeplugApfwGetParam failed\n"},
        StepFailCase{"stations",
                     [](fakeplc::FakePlcDriver &d) { d.nw_stats.st.status = CNF_NO_RESPONSE; },
                     "devCtl_homeplugGetInterfaceStatusData() "
                     "devCtl_homeplugGetAssociatedDeviceNumberOfEntries "
                     "failed\n"},
        StepFailCase{"networks", [](fakeplc::FakePlcDriver &d) { d.nw_info.st.status = 9; },
                     "devCtl_homeplugGetInterfaceStatusData() "
                     "devCtl_homeplugApcmNwInfo failed\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatusTest, RefusedLocalOpenStopsBeforeAnyRequest) {
  start();
  drv().open_refused.insert(kLocalMacText);
  HomeplugInterfaceStatusData out;
  capture();
  EXPECT_EQ(devCtl_homeplugGetInterfaceStatusData(&out), -1);
  EXPECT_EQ(devCtl_homeplugSetInterfaceStatus(1), -1);
  EXPECT_EQ(captured(), "");
  // One open for each of the two calls and no request after it. A refused open prints nothing,
  // unlike a failed request.
  EXPECT_EQ(drv().calls(), (std::vector<std::string>{"l2driver_open", "l2driver_open"}));
}

// ---- local firmware version -------------------------------------------------

TEST_F(StatusTest, LocalDeviceVersionFillsTheTextAndTheRevision) {
  start();
  scriptIdentity();
  char out[65];
  std::memset(out, 'x', sizeof out);

  EXPECT_EQ(devCtl_homeplugGetLocalDeviceVersion(out), 0);

  EXPECT_STREQ(out, "2.1.7 (SVN Rev: 12345 branch: 3)");
  EXPECT_STREQ(local_version.text, "2.1.7 (SVN Rev: 12345 branch: 3)");
  // The text is 32 characters long, and the rest of the global's buffer must be zero.
  for (size_t i = 32; i < 64; ++i) ASSERT_EQ(local_version.text[i], 0) << i;
  EXPECT_EQ(local_version.revision, 12345);
  // The confirmation is released within the same call, after its values have been used.
  EXPECT_EQ(drv().calls(),
            (std::vector<std::string>{"l2driver_open", "Exec_APSTA_INFO", "Free_APSTA_INFO_CNF"}));
  EXPECT_EQ(drv().outstanding(), 0);
}

TEST_F(StatusTest, LocalDeviceVersionTakesTheFullTwentyBitRevision) {
  start();
  drv().apsta.fw_first = 255;
  drv().apsta.fw_second = 255;
  drv().apsta.fw_third = 255;
  // With all bits set, the low 20 give 1048575. The branch shows 255 and not 4095, so it takes
  // only the eight bits above the revision and the top four are ignored.
  drv().apsta.build_word = 0xFFFFFFFFu;
  char out[65];
  EXPECT_EQ(devCtl_homeplugGetLocalDeviceVersion(out), 0);
  EXPECT_STREQ(out, "255.255.255 (SVN Rev: 1048575 branch: 255)");
  EXPECT_EQ(local_version.revision, 1048575);
}

TEST_F(StatusTest, LocalDeviceVersionUninitialisedPrintsOnlyItsLine) {
  // The address is known but the library was never initialised, so that alone causes the refusal.
  devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac);
  // Old contents in the global and in the caller's buffer show that a failed call changes neither.
  std::strcpy(local_version.text, "earlier");
  local_version.revision = 77;
  char out[65] = "untouched";
  capture();

  EXPECT_EQ(devCtl_homeplugGetLocalDeviceVersion(out), -1);

  // Only the outer line appears, because the refusal comes before any request whose status could
  // be printed.
  EXPECT_EQ(captured(),
            "devCtl_homeplugGetLocalDeviceVersion() devCtl_homeplugApstaInfo "
            "failed\n");
  EXPECT_TRUE(drv().requests.empty());
  EXPECT_STREQ(local_version.text, "earlier");
  EXPECT_EQ(local_version.revision, 77);
  EXPECT_STREQ(out, "untouched");
}

TEST_F(StatusTest, LocalDeviceVersionStationFaultPrintsTwoLines) {
  start();
  drv().apsta.st.status = CNF_NO_RESPONSE;
  char out[65];
  capture();
  EXPECT_EQ(devCtl_homeplugGetLocalDeviceVersion(out), -1);
  // Here the request was made and not answered, so a line with status 0 precedes the outer one.
  EXPECT_EQ(captured(),
            "devCtl_homeplugApstaInfo() err: 0\n"
            "devCtl_homeplugGetLocalDeviceVersion() devCtl_homeplugApstaInfo "
            "failed\n");
}

// ---- after close -------------------------------------------------------------

struct Op {
  const char *name;
  std::function<int()> call;
};

// Lists the operations that need an initialised library, each with arguments filled in. An
// operation that talks to the driver should be added here so that its refusal after close is
// covered.
static std::vector<Op> requestOps() {
  // Static storage, because the lambdas run after this function has returned. They can use these
  // objects without capturing them.
  static HomeplugInterfaceStatusData status;
  static HomeplugInterfaceStatsData stats;
  static HomeplugAssocDeviceData assoc;
  static char text[65];
  static uint32_t word;
  static const uint8_t fast = 1;
  return {
      {"GetInterfaceStatus",
       [] {
         int32_t s;
         return devCtl_homeplugGetInterfaceStatus(&s);
       }},
      {"SetInterfaceStatus", [] { return devCtl_homeplugSetInterfaceStatus(1); }},
      {"GetInterfaceStatusData", [] { return devCtl_homeplugGetInterfaceStatusData(&status); }},
      {"GetLocalDeviceVersion", [] { return devCtl_homeplugGetLocalDeviceVersion(text); }},
      {"GetInterfaceStatsData", [] { return devCtl_homeplugGetInterfaceStatsData(&stats); }},
      {"GetInterfaceAssocDeviceData",
       [] { return devCtl_homeplugGetInterfaceAssocDeviceData(&assoc); }},
      {"SetInterfaceAlias", [] { return devCtl_homeplugSetInterfaceAlias("a"); }},
      {"SetInterfaceLogicalNetwork", [] { return devCtl_homeplugSetInterfaceLogicalNetwork("n"); }},
      {"SetRemoteInterfaceAlias",
       [] { return devCtl_homeplugSetRemoteInterfaceAlias("00:11:22:33:44:55", "a"); }},
      {"SetRemoteAltChipInterfaceAlias",
       [] { return devCtl_homeplugSetRemoteAltChipInterfaceAlias("00:11:22:33:44:55", "a"); }},
      {"SetLedCtrol", [] { return devCtl_homeplugSetLedCtrol("1"); }},
      {"SetInterfaceNetworkPassword",
       [] { return devCtl_homeplugSetInterfaceNetworkPassword("HomePlugAV"); }},
      {"GetNPW",
       [] {
         // The buffer is input as well as output and is shared with the firmware version entry, so
         // it is set again before each call.
         std::strcpy(text, "HomePlugAV");
         return devCtl_homeplugGetNPW(text);
       }},
      {"UKEAction", [] { return devCtl_homeplugUKEAction(2, &word); }},
      {"STDBYAction", [] { return devCtl_homeplugSTDBYAction(1); }},
      {"Ieee1905FOBAction", [] { return devCtl_homeplugIeee1905FOBAction(1, 2, 3); }},
      {"SetQoS", [] { return devCtl_homeplugSetQoS(0, &fast); }},
      {"GetQoS", [] { return devCtl_homeplugGetQoS(); }},
      {"GetDebug", [] { return devCtl_homeplugGetDebug(&word); }},
  };
}

TEST_F(StatusTest, EveryRequestingOperationRefusesAfterClose) {
  start();
  devCtrl_homeplugClose();
  // Removes whatever start and close recorded, so any entry found in the loop comes from the
  // operation under test.
  drv().requests.clear();

  for (const Op &op : requestOps()) {
    capture();
    EXPECT_EQ(op.call(), -1) << op.name;
    // The text is read only to end the capture. Some operations print a line when they refuse and
    // others do not, and this test accepts both.
    captured();
    EXPECT_TRUE(drv().requests.empty()) << op.name;
    drv().requests.clear();
  }
  // Closing keeps the local address, so the caller does not have to set it again after a new
  // initialisation.
  EXPECT_EQ(g_plcLibState.local_mac_known, 1);
  EXPECT_STREQ(g_plcLibState.local_mac, kLocalMacText);

  // Initialised again, the known MAC is opened at once.
  devCtrl_homeplugIni();
  // Cleared after the initialisation, so the first entry below belongs to the set call and shows
  // that it opens the remembered address.
  drv().requests.clear();
  EXPECT_EQ(devCtl_homeplugSetInterfaceStatus(1), 0);
  // Stops the test here if nothing was recorded, since the next lines read the first entry.
  ASSERT_FALSE(drv().requests.empty());
  EXPECT_EQ(drv().requests[0].call, "l2driver_open");
  EXPECT_EQ(drv().requests[0].text, kLocalMacText);
}

}  // namespace
