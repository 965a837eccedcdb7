// settings_test.cpp - alias, logical network, remote alias, LED mode,
// network password, password check and the UKE, standby and FOB actions,
// against the scripted driver.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "plc_lib_fixture.h"

namespace plctest {
namespace {

using fakeplc::Request;

const char kRemoteMac[] = "00:AA:bb:CC:dd:EE";  // handed over as written

// ---- text parameters --------------------------------------------------------

struct TextOp {
  const char *name;
  uint16_t id;
  bool remote;
  std::function<int(const char *)> call;
};

const TextOp kTextOps[] = {
    {"alias", 37, false, [](const char *t) { return devCtl_homeplugSetInterfaceAlias(t); }},
    {"logical_network", 38, false,
     [](const char *t) { return devCtl_homeplugSetInterfaceLogicalNetwork(t); }},
    {"remote_alias", 37, true,
     [](const char *t) { return devCtl_homeplugSetRemoteInterfaceAlias(kRemoteMac, t); }},
    {"remote_alt_chip_alias", 75, true,
     [](const char *t) { return devCtl_homeplugSetRemoteAltChipInterfaceAlias(kRemoteMac, t); }},
};

// The 64 bytes the adapter must receive for a text of at most 64 characters.
Bytes textBytes(const std::string &text) {
  Bytes b(64, 0);
  for (size_t i = 0; i < text.size(); ++i) b[i] = uint8_t(text[i]);
  return b;
}

class TextParamTest : public StartedPlcLibTest, public ::testing::WithParamInterface<TextOp> {};

TEST_P(TextParamTest, SendsSixtyFourBytesForTextsUpToSixtyFour) {
  const TextOp &op = GetParam();
  const std::string texts[] = {"", "Living room", std::string(63, 'x'),
                               std::string(64, 'A') /* no zero byte */};
  for (const std::string &text : texts) {
    fakePlc().requests.clear();
    EXPECT_EQ(op.call(text.c_str()), 0) << text;
    auto sets = sent("Exec_APFW_SET_U8_PARAM");
    ASSERT_EQ(sets.size(), 1u) << text;
    EXPECT_EQ(sets[0].param_id, op.id);
    EXPECT_EQ(sets[0].width, 1u);
    EXPECT_EQ(sets[0].count, 64);
    EXPECT_EQ(sets[0].data, textBytes(text)) << text;
    EXPECT_EQ(sets[0].target, op.remote ? kRemoteMac : kLocalMacText);
  }
}

TEST_P(TextParamTest, RefusesSixtyFiveCharactersAndSendsNothing) {
  const TextOp &op = GetParam();
  const std::string text(65, 'A');
  EXPECT_EQ(op.call(text.c_str()), -1);
  EXPECT_TRUE(fakePlc().requests.empty());
}

TEST_P(TextParamTest, ReportsARefusedOrUnansweredWrite) {
  const TextOp &op = GetParam();
  fakePlc().set_u8.result = 1;
  EXPECT_EQ(op.call("x"), -1);
  fakePlc().set_u8.result = 0;
  fakePlc().set_u8.st.status = CNF_NO_RESPONSE;
  EXPECT_EQ(op.call("x"), -1);
}

TEST_P(TextParamTest, NotInitialisedSendsNothing) {
  const TextOp &op = GetParam();
  devCtrl_homeplugClose();
  fakePlc().requests.clear();
  StdoutCapture out;
  EXPECT_EQ(op.call("x"), -1);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(fakePlc().requests.empty());
}

TEST_P(TextParamTest, RefusedOpenSendsNothing) {
  const TextOp &op = GetParam();
  fakePlc().open_refused = {op.remote ? kRemoteMac : kLocalMacText};
  EXPECT_EQ(op.call("x"), -1);
  EXPECT_TRUE(sent("Exec_APFW_SET_U8_PARAM").empty());
}

INSTANTIATE_TEST_SUITE_P(AllTexts, TextParamTest, ::testing::ValuesIn(kTextOps),
                         [](const auto &info) { return info.param.name; });

TEST_F(StartedPlcLibTest, RemoteAliasOpensTheRemoteAdapterWithoutTheLocalMac) {
  uninitialise();
  devCtrl_homeplugIni();  // initialised, local MAC not known
  fakePlc().requests.clear();

  EXPECT_EQ(devCtl_homeplugSetRemoteInterfaceAlias(kRemoteMac, "Attic"), 0);
  auto opens = sent("l2driver_open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].text, kRemoteMac);
  EXPECT_EQ(opens[0].password, kDevicePassword);
  auto sets = sent("Exec_APFW_SET_U8_PARAM");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].target, kRemoteMac);
  EXPECT_EQ(sets[0].data, textBytes("Attic"));
}

TEST_F(StartedPlcLibTest, NextLocalOperationOpensTheLocalAdapterAgain) {
  ASSERT_EQ(devCtl_homeplugSetRemoteAltChipInterfaceAlias(kRemoteMac, "Far"), 0);
  EXPECT_EQ(fakePlc().target, kRemoteMac);  // left on the remote adapter
  ASSERT_EQ(devCtl_homeplugSetInterfaceAlias("Near"), 0);

  auto sets = sent("Exec_APFW_SET_U8_PARAM");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].target, kRemoteMac);
  EXPECT_EQ(sets[0].param_id, 75);
  EXPECT_EQ(sets[1].target, kLocalMacText);
  EXPECT_EQ(sets[1].param_id, 37);
  EXPECT_EQ(sets[1].data, textBytes("Near"));
}

TEST_F(StartedPlcLibTest, RemoteAliasBeforeInitialisationFails) {
  uninitialise();
  EXPECT_EQ(devCtl_homeplugSetRemoteInterfaceAlias(kRemoteMac, "x"), -1);
  EXPECT_EQ(devCtl_homeplugSetRemoteAltChipInterfaceAlias(kRemoteMac, "x"), -1);
  EXPECT_TRUE(fakePlc().requests.empty());
}

// ---- LED mode ----------------------------------------------------------------

struct LedCase {
  const char *mode;
  uint32_t word;
  const char *line;
};

const char kOffLine[] = "[devCtl_homeplugSetLedCtrol::1183] PLC LED all off.\n";
const char kOnLine[] = "[devCtl_homeplugSetLedCtrol::1187] PLC LED all on.\n";

class LedTest : public StartedPlcLibTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(LedTest, WritesTheWordAndSaysSo) {
  const LedCase &c = GetParam();
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugSetLedCtrol(c.mode), 0);
  EXPECT_EQ(out.text(), c.line);
  auto sets = sent("Exec_APFW_SET_U32_PARAM");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].param_id, 62);
  EXPECT_EQ(sets[0].width, 4u);
  EXPECT_EQ(sets[0].count, 1);
  EXPECT_EQ(sets[0].data, nativeBytes<uint32_t>(c.word));
  EXPECT_EQ(sets[0].target, kLocalMacText);
}

INSTANTIATE_TEST_SUITE_P(Modes, LedTest,
                         ::testing::Values(LedCase{"1", 0x03410105u, kOffLine},
                                           LedCase{"10", 0x03410105u, kOffLine},
                                           LedCase{"", 0x03010105u, kOnLine},
                                           LedCase{"0", 0x03010105u, kOnLine},
                                           LedCase{"on", 0x03010105u, kOnLine}));

TEST_F(StartedPlcLibTest, LedWriteRefusedIsAFailure) {
  fakePlc().set_u32.result = 5;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugSetLedCtrol("1"), -1);
  EXPECT_EQ(out.text(), kOffLine);
}

// ---- network password ----------------------------------------------------------

const std::array<uint8_t, 16> kKeyA = {0x50, 0xD3, 0xE4, 0x93, 0x3F, 0x85, 0x5B, 0x70,
                                       0x40, 0x78, 0x4D, 0xF8, 0x15, 0xAA, 0x8D, 0xB7};
const std::array<uint8_t, 16> kKeyB = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                       0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

TEST_F(StartedPlcLibTest, NetworkPasswordInstallsTheGeneratedKey) {
  fakePlc().nmk_by_password["HomePlugAV"] = kKeyA;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugSetInterfaceNetworkPassword("HomePlugAV"), 0);
  EXPECT_EQ(out.text(), "");
  auto keys = sent("Exec_APCM_SET_KEY_USE_DEFAULT_NID");
  ASSERT_EQ(keys.size(), 1u);
  Bytes expected(kKeyA.begin(), kKeyA.end());
  append(expected, Bytes(4, 0));
  EXPECT_EQ(keys[0].data, expected);
  EXPECT_EQ(keys[0].target, kLocalMacText);
}

TEST_F(StartedPlcLibTest, NetworkPasswordKeyGenerationFailureIsSilent) {
  fakePlc().nmk_result = 0;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugSetInterfaceNetworkPassword("HomePlugAV"), -1);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(sent("Exec_APCM_SET_KEY_USE_DEFAULT_NID").empty());
}

TEST_F(StartedPlcLibTest, NetworkPasswordNotConfirmedSaysSoWithoutThePassword) {
  fakePlc().set_key.st.status = CNF_STA_ERROR;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugSetInterfaceNetworkPassword("HomePlugAV"), -1);
  EXPECT_EQ(out.text(),
            "devCtl_homeplugSetInterfaceNetworkPassword() "
            "APCM_SET_KEY_USE_DEFAULT_NID failed\n");
}

TEST_F(StartedPlcLibTest, NetworkPasswordNeedsTheLibraryAndTheLocalAdapter) {
  fakePlc().open_refused = {kLocalMacText};
  EXPECT_EQ(devCtl_homeplugSetInterfaceNetworkPassword("HomePlugAV"), -1);
  EXPECT_TRUE(sent("l2driver_GenerateNMK").empty());
  uninitialise();
  fakePlc().requests.clear();
  EXPECT_EQ(devCtl_homeplugSetInterfaceNetworkPassword("HomePlugAV"), -1);
  EXPECT_TRUE(fakePlc().requests.empty());
}

// ---- password check ---------------------------------------------------------------

// The adapter holds kKeyA, one key byte per word.
void adapterHoldsKeyA() {
  fakeplc::GetParamReply r;
  r.width = 1;
  r.words.assign(kKeyA.begin(), kKeyA.end());
  for (auto &w : r.words) w |= 0xAB00u;  // only the low byte counts
  fakePlc().get_param[36] = r;
  fakePlc().nmk_by_password["HomePlugAV"] = kKeyA;
  fakePlc().nmk_by_password["other-pass"] = kKeyB;
}

TEST_F(StartedPlcLibTest, GetNpwKeepsTheTextWhenTheKeyMatches) {
  adapterHoldsKeyA();
  char buf[32] = "HomePlugAV";
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), 0);
  EXPECT_STREQ(buf, "HomePlugAV");
  EXPECT_EQ(out.text(), "");
  auto reads = sent("Exec_APFW_GET_PARAM");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].param_id, 36);
  EXPECT_EQ(reads[0].target, kLocalMacText);
  EXPECT_EQ(fakePlc().freed_by_call["Free_APFW_GET_PARAM_CNF"], 1);
}

TEST_F(StartedPlcLibTest, GetNpwAnswersPrivateForAnotherPassword) {
  adapterHoldsKeyA();
  char buf[32] = "other-pass";
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), 0);
  EXPECT_STREQ(buf, "Private");
  EXPECT_EQ(out.text(), "");
}

TEST_F(StartedPlcLibTest, GetNpwTakesNoMoreKeyBytesThanItemsReceived) {
  // Width 4 with 2 items: 8 bytes by width, but only 2 items to read. The
  // generated key matching those two bytes and zeros matches.
  fakeplc::GetParamReply r;
  r.width = 4;
  r.words = {0x50, 0xD3};
  fakePlc().get_param[36] = r;
  std::array<uint8_t, 16> twoBytes{};
  twoBytes[0] = 0x50;
  twoBytes[1] = 0xD3;
  fakePlc().nmk_by_password["short"] = twoBytes;
  char buf[32] = "short";
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), 0);
  EXPECT_STREQ(buf, "short");
}

TEST_F(StartedPlcLibTest, GetNpwWithARefusedOpenAnswersWithTheBufferUnchanged) {
  fakePlc().open_refused = {kLocalMacText};
  char buf[32] = "HomePlugAV";
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), 0);
  EXPECT_STREQ(buf, "HomePlugAV");
  EXPECT_TRUE(sent("l2driver_GenerateNMK").empty());
  EXPECT_TRUE(sent("Exec_APFW_GET_PARAM").empty());
}

TEST_F(StartedPlcLibTest, GetNpwNotInitialised) {
  uninitialise();
  char buf[32] = "HomePlugAV";
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), -1);
  EXPECT_STREQ(buf, "HomePlugAV");
  EXPECT_TRUE(fakePlc().requests.empty());
}

TEST_F(StartedPlcLibTest, GetNpwKeyGenerationFailure) {
  fakePlc().nmk_result = 0;
  char buf[32] = "HomePlugAV";
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), -1);
  EXPECT_EQ(out.text(), "Error generating NMK\n");
  EXPECT_STREQ(buf, "HomePlugAV");
}

TEST_F(StartedPlcLibTest, GetNpwWithNoKeyBytes) {
  fakeplc::GetParamReply r;
  r.width = 1;
  r.count = 0;
  fakePlc().get_param[36] = r;
  char buf[32] = "HomePlugAV";
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), -1);
  EXPECT_EQ(out.text(), "Error get nmk!\n");
  EXPECT_STREQ(buf, "HomePlugAV");
  EXPECT_EQ(fakePlc().freed_by_call["Free_APFW_GET_PARAM_CNF"], 1);
}

struct NpwFailCase {
  fakeplc::Status st;
  const char *lines;
};

class GetNpwFailTest : public StartedPlcLibTest,
                       public ::testing::WithParamInterface<NpwFailCase> {};

TEST_P(GetNpwFailTest, PrintsTheStatusLinesAndNoSecret) {
  adapterHoldsKeyA();
  fakePlc().get_param[36].st = GetParam().st;
  char buf[32] = "HomePlugAV";
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetNPW(buf), -1);
  std::string text = out.text();
  EXPECT_EQ(text, GetParam().lines);
  EXPECT_EQ(text.find("HomePlugAV"), std::string::npos);
  EXPECT_STREQ(buf, "HomePlugAV");
  EXPECT_EQ(fakePlc().count("Free_APFW_GET_PARAM_CNF"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, GetNpwFailTest,
    ::testing::Values(NpwFailCase{{CNF_NO_RESPONSE, 0, 0, 0},
                                  "\nNo response from the STA (Link is down)\n"
                                  "Error getting NID\nError get nmk!\n"},
                      NpwFailCase{{CNF_STA_ERROR, 7, 1, 0xA00D},
                                  "\nAn error received from the STA: check 'err' field\n"
                                  "Reason: 7\nL2 Config Message Version Received:1\n"
                                  "L2 Config MTYPE Received: 40973\n"
                                  "Error getting NID\nError get nmk!\n"},
                      NpwFailCase{{9, 0, 0, 0},
                                  "\nUnknown code: internal error\n"
                                  "Error getting NID\nError get nmk!\n"}));

// ---- UKE, standby, FOB -----------------------------------------------------------

TEST_F(StartedPlcLibTest, UkeActionTwoReportsTheUpperFourBits) {
  fakePlc().uke.state_byte = 0xA7;
  uint32_t word = 0xDEADBEEF;
  EXPECT_EQ(devCtl_homeplugUKEAction(2, &word), 0);
  EXPECT_EQ(word, 0xAu);
  auto ukes = sent("Exec_APCM_UKE_CMD");
  ASSERT_EQ(ukes.size(), 1u);
  EXPECT_EQ(ukes[0].value, 2u);
  EXPECT_EQ(ukes[0].target, kLocalMacText);
}

TEST_F(StartedPlcLibTest, UkeOtherActionsLeaveTheWordAlone) {
  fakePlc().uke.state_byte = 0xF0;
  for (uint32_t action : {0u, 1u, 3u}) {
    uint32_t word = 0xDEADBEEF;
    EXPECT_EQ(devCtl_homeplugUKEAction(action, &word), 0);
    EXPECT_EQ(word, 0xDEADBEEFu) << action;
  }
}

TEST_F(StartedPlcLibTest, UkeUnconfirmedFailsAndLeavesTheWord) {
  fakePlc().uke.st.status = CNF_STA_ERROR;
  fakePlc().uke.state_byte = 0x30;
  uint32_t word = 0xDEADBEEF;
  EXPECT_EQ(devCtl_homeplugUKEAction(2, &word), -1);
  EXPECT_EQ(word, 0xDEADBEEFu);
}

TEST_F(StartedPlcLibTest, StandbyIsDoneOnceSent) {
  fakePlc().stdby_result = -1;  // not examined
  EXPECT_EQ(devCtl_homeplugSTDBYAction(7), 0);
  auto cmds = sent("Exec_APCM_STDBY_CMD");
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].value, 7u);
  EXPECT_EQ(cmds[0].target, kLocalMacText);
}

TEST_F(StartedPlcLibTest, ActionsNeedTheLibraryAndTheLocalAdapter) {
  uint32_t word = 0;
  fakePlc().open_refused = {kLocalMacText};
  EXPECT_EQ(devCtl_homeplugSTDBYAction(1), -1);
  EXPECT_EQ(devCtl_homeplugUKEAction(2, &word), -1);
  EXPECT_EQ(devCtl_homeplugIeee1905FOBAction(1, 2, 3), -1);
  EXPECT_EQ(devCtl_homeplugSetLedCtrol("1"), -1);
  uninitialise();
  EXPECT_EQ(devCtl_homeplugSTDBYAction(1), -1);
  EXPECT_EQ(devCtl_homeplugUKEAction(2, &word), -1);
  EXPECT_EQ(devCtl_homeplugIeee1905FOBAction(1, 2, 3), -1);
  EXPECT_EQ(devCtl_homeplugSetLedCtrol("1"), -1);
  for (const Request &r : fakePlc().requests) EXPECT_EQ(r.call, "l2driver_open");
}

TEST_F(StartedPlcLibTest, FobSendsTheThirdValueCutToSixteenBits) {
  EXPECT_EQ(devCtl_homeplugIeee1905FOBAction(0x11223344u, 5u, 0x00ABCDEFu), 0);
  auto fobs = sent("Exec_APFW_1905_FOB_CMD");
  ASSERT_EQ(fobs.size(), 1u);
  Bytes expected = nativeBytes<uint32_t>(0x11223344u);
  append(expected, nativeBytes<uint32_t>(5u));
  append(expected, nativeBytes<uint16_t>(0xCDEF));
  append(expected, Bytes(2, 0));
  EXPECT_EQ(fobs[0].data, expected);
  EXPECT_EQ(fobs[0].target, kLocalMacText);
}

TEST_F(StartedPlcLibTest, FobUnconfirmedFails) {
  fakePlc().fob.st.status = CNF_NO_RESPONSE;
  EXPECT_EQ(devCtl_homeplugIeee1905FOBAction(1, 2, 3), -1);
  fakePlc().fob.st.status = CNF_ARRIVED;
  EXPECT_EQ(devCtl_homeplugIeee1905FOBAction(1, 2, 3), 0);
}

}  // namespace
}  // namespace plctest
