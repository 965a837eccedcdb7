// abi_test.cpp - the public headers seen by C and by C++ agree, and the
// exported names are reachable through the C declarations.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "plc_driver.h"
#include "plcmgr.h"

#include "abi_layout.h"

extern "C" {
extern const size_t plcmgr_c_layout[ABI_FACT_COUNT];
void plcmgr_c_version_info(char *out);
const char *plcmgr_c_rule_name(int id);
int plcmgr_c_revision(void);
int plcmgr_c_last_outcome(uint32_t *not_reported);
}

namespace {

#define FACT(expr) static_cast<size_t>(expr)
const size_t kCxxLayout[] = {ABI_LAYOUT_FACTS(FACT)};
static_assert(sizeof kCxxLayout / sizeof kCxxLayout[0] == ABI_FACT_COUNT, "fact count");

TEST(AbiTest, CAndCxxSeeTheSameLayouts) {
  for (size_t i = 0; i < ABI_FACT_COUNT; ++i)
    EXPECT_EQ(plcmgr_c_layout[i], kCxxLayout[i]) << "fact " << i;
}

// The layout facts the headers do not assert at compile time; the sizes and
// offsets they do assert are not repeated here.
TEST(AbiTest, PointerRecordsHaveTheTargetLayoutWithThirtyTwoBitPointers) {
  if (sizeof(void *) != 4) GTEST_SKIP() << "native pointers are wider";
  EXPECT_EQ(sizeof(ApcmStationEntry), 24u);
}

// The station information's not-reported byte sits in what was reserved:
// the record keeps its size and every other offset.
TEST(AbiTest, StationInformationKeepsItsLayout) {
  EXPECT_EQ(offsetof(ApstaInfoCnf, body.not_reported), 55u);
  EXPECT_EQ(offsetof(ApstaInfoCnf, body.hp_version_code), 64u);
  EXPECT_EQ(sizeof(ApstaInfoBody), 64u);
}

// With 64-bit pointers every pointer field sits at its natural alignment:
// what a 64-bit host process and driver built from these headers share.
TEST(AbiTest, PointerRecordsHaveTheNaturalLayoutWithSixtyFourBitPointers) {
  if (sizeof(void *) != 8) GTEST_SKIP() << "native pointers are not 64-bit";
  EXPECT_EQ(offsetof(HomeplugAssocDevice, avg_attenuation), 27752u);
  EXPECT_EQ(offsetof(HomeplugAssocDevice, firmware_version), 27769u);
  EXPECT_EQ(sizeof(ApfwSetParamReq), 24u);
  EXPECT_EQ(sizeof(ApcmStationEntry), 32u);
  EXPECT_EQ(offsetof(ApcmStationEntry, rx_rate), 24u);
  EXPECT_EQ(offsetof(ApcmBridgeEntry, mac), 8u);
}

TEST(AbiTest, ExportsAreReachableFromC) {
  char out[20];
  std::memset(out, 'x', sizeof out);
  plcmgr_c_version_info(out);
  EXPECT_STREQ(out, "1.0");
  EXPECT_STREQ(out + 16, "2.0");
  EXPECT_EQ(plcmgr_c_revision(), 0);  // zero at load
  EXPECT_STREQ(plcmgr_c_rule_name(12), qos_rule_table[12]);
  uint32_t nr = 0xDEADu;
  EXPECT_EQ(plcmgr_c_last_outcome(&nr), PLCMGR_OUTCOME_DONE);  // after the version call
  EXPECT_EQ(nr, 0u);
}

}  // namespace
