// zerocross_test.cpp - the mains zero-crossing check at the edges of its
// bands, the debug request, and the answers without a measurement. The fake
// fills only what the driver interface defines (status and data pointer).
#include <gtest/gtest.h>

#include <string>

#include "plc_lib_fixture.h"

namespace plctest {
namespace {

void putLe32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Debug data as the adapter sends it: state at 3, measured period at 4 and
// reference period at 8, little-endian, then bytes the check does not use.
Bytes debugData(uint8_t state, uint32_t measured, uint32_t reference) {
  Bytes b(16, 0xEE);
  b[3] = state;
  putLe32(b, 4, measured);
  putLe32(b, 8, reference);
  return b;
}

struct ZcCase {
  const char *name;
  uint8_t state;
  uint32_t measured;
  uint32_t reference;
  uint32_t verdict;
  const char *line;
};

class ZeroCrossTest : public StartedPlcLibTest, public ::testing::WithParamInterface<ZcCase> {};

TEST_P(ZeroCrossTest, VerdictAndPrintedFrequency) {
  const ZcCase &c = GetParam();
  fakePlc().debug.data = debugData(c.state, c.measured, c.reference);
  uint32_t verdict = 0xDEADBEEF;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetDebug(&verdict), 1);
  EXPECT_EQ(verdict, c.verdict);
  EXPECT_EQ(out.text(), c.line);
  EXPECT_EQ(fakePlc().freed_by_call["Free_APFW_GET_DEBUG_CNF"], 1);
}

#define OK_LINE(f) f "\n"
#define BAD_LINE(f) f " - Zero-Crossing incorrect!\n"

INSTANTIATE_TEST_SUITE_P(
    Bands, ZeroCrossTest,
    ::testing::Values(
        // 50 Hz band: reference 416667 to 500000 ticks.
        ZcCase{"fifty", 2, 500000, 500000, 1, OK_LINE("50.000")},
        ZcCase{"fifty_low_edge_in", 2, 510204, 500000, 1, OK_LINE("49.000")},
        ZcCase{"fifty_low_edge_out", 2, 510205, 500000, 0, BAD_LINE("49.000")},
        ZcCase{"fifty_high_edge_in", 2, 490197, 500000, 1, OK_LINE("51.000")},
        ZcCase{"fifty_high_edge_out", 2, 490196, 500000, 0, BAD_LINE("51.000")},
        ZcCase{"just_below_sixty_selects_fifty", 2, 416667, 416667, 0, BAD_LINE("60.000")},
        // 60 Hz band: reference at most 416666 ticks.
        ZcCase{"sixty", 2, 416666, 416666, 1, OK_LINE("60.000")},
        ZcCase{"sixty_high_edge_out", 2, 409836, 416666, 0, BAD_LINE("61.000")},
        ZcCase{"sixty_high_edge_in", 2, 409837, 416666, 1, OK_LINE("61.000")},
        ZcCase{"sixty_low_edge_in", 2, 423728, 416666, 1, OK_LINE("59.000")},
        ZcCase{"sixty_low_edge_out", 2, 423729, 416666, 0, BAD_LINE("59.000")},
        // Reference below 50 Hz: never correct.
        ZcCase{"reference_below_fifty", 2, 500000, 500001, 0, BAD_LINE("50.000")},
        // No ticks: infinite frequencies.
        ZcCase{"no_measured_ticks", 2, 0, 416666, 0, BAD_LINE("inf")},
        ZcCase{"no_reference_ticks_selects_sixty", 2, 416666, 0, 1, OK_LINE("60.000")},
        // Measurement not valid.
        ZcCase{"state_one", 1, 500000, 500000, 0, BAD_LINE("50.000")},
        ZcCase{"state_three", 3, 416666, 416666, 0, BAD_LINE("60.000")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartedPlcLibTest, SendsTheZeroCrossingRequestToTheLocalAdapter) {
  fakePlc().debug.data = debugData(2, 500000, 500000);
  uint32_t verdict = 0;
  StdoutCapture out;
  ASSERT_EQ(devCtl_homeplugGetDebug(&verdict), 1);
  auto reqs = sent("Exec_APFW_GET_DEBUG");
  ASSERT_EQ(reqs.size(), 1u);
  Bytes expected(257, 0);
  expected[0] = 4;
  expected[1] = 1;
  expected[2] = 2;
  EXPECT_EQ(reqs[0].data, expected);
  EXPECT_EQ(reqs[0].target, kLocalMacText);
}

TEST_F(StartedPlcLibTest, NoConfirmationGivesZeroAndAnIncorrectVerdict) {
  for (uint32_t status : {CNF_NO_RESPONSE, CNF_STA_ERROR, 5u}) {
    fakePlc().debug.st.status = status;
    uint32_t verdict = 0xDEADBEEF;
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugGetDebug(&verdict), 0);
    EXPECT_EQ(verdict, 0u);
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(fakePlc().count("Free_APFW_GET_DEBUG_CNF"), 0);
}

// The body defines only the data pointer: a driver built to the interface
// leaves the word at offset 8 at zero (as the fake does), and the check
// answers from the data alone.
TEST_F(StartedPlcLibTest, AnswersFromTheDataWithTheWordAtOffsetEightZero) {
  fakePlc().debug.data = debugData(2, 500000, 500000);
  uint32_t verdict = 0xDEADBEEF;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetDebug(&verdict), 1);
  EXPECT_EQ(verdict, 1u);
  EXPECT_EQ(out.text(), "50.000\n");
}

TEST_F(StartedPlcLibTest, NullDebugDataIsNoAnswer) {
  fakePlc().debug.data.clear();  // status 1, null data pointer
  uint32_t verdict = 0xDEADBEEF;
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetDebug(&verdict), 0);
  EXPECT_EQ(verdict, 0u);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(fakePlc().freed_by_call["Free_APFW_GET_DEBUG_CNF"], 1);
}

TEST_F(StartedPlcLibTest, ZeroCrossingNeedsTheLibraryAndTheLocalAdapter) {
  uint32_t verdict = 0xDEADBEEF;
  fakePlc().open_refused = {kLocalMacText};
  {
    StdoutCapture out;
    EXPECT_EQ(devCtl_homeplugGetDebug(&verdict), -1);
    EXPECT_EQ(out.text(), "");
  }
  uninitialise();
  StdoutCapture out;
  EXPECT_EQ(devCtl_homeplugGetDebug(&verdict), -1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(verdict, 0xDEADBEEFu);
  EXPECT_EQ(fakePlc().count("Exec_APFW_GET_DEBUG"), 0);
}

}  // namespace
}  // namespace plctest
