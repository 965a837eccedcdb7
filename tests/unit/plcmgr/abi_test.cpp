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
}

namespace {

#define FACT(expr) static_cast<size_t>(expr)
const size_t kCxxLayout[] = {ABI_LAYOUT_FACTS(FACT)};
static_assert(sizeof kCxxLayout / sizeof kCxxLayout[0] == ABI_FACT_COUNT,
              "fact count");

TEST(AbiTest, CAndCxxSeeTheSameLayouts) {
  for (size_t i = 0; i < ABI_FACT_COUNT; ++i)
    EXPECT_EQ(plcmgr_c_layout[i], kCxxLayout[i]) << "fact " << i;
}

TEST(AbiTest, PointerFreeRecordsHaveTheirSizesEverywhere) {
  EXPECT_EQ(sizeof(HomeplugInterfaceStatusData), 416u);
  EXPECT_EQ(sizeof(HomeplugInterfaceStatsData), 144u);
  EXPECT_EQ(sizeof(HomeplugPlcDevice), 72u);
  EXPECT_EQ(sizeof(HomeplugDiscoveredDevices), 1153u);
  EXPECT_EQ(sizeof(PlcLocalVersion), 68u);
  EXPECT_EQ(sizeof(QosRule), 44u);
  EXPECT_EQ(sizeof(QosRulesHeader), 8u);
}

TEST(AbiTest, PointerRecordsHaveTheTargetLayoutWithThirtyTwoBitPointers) {
  if (sizeof(void *) != 4) GTEST_SKIP() << "native pointers are wider";
  EXPECT_EQ(sizeof(HomeplugAssocDevice), 27832u);
  EXPECT_EQ(offsetof(HomeplugAssocDevice, end_stations), 27756u);
  EXPECT_EQ(sizeof(HomeplugAssocDeviceData), 8u);
  EXPECT_EQ(offsetof(ApfwGetParamCnf, body.items), 16u);
  EXPECT_EQ(offsetof(ApcmNwStatsCnf, body.stations), 12u);
  EXPECT_EQ(offsetof(ApfwDebugCnf, body.data), 12u);
  EXPECT_EQ(offsetof(ApcmBrgInfoCnf, body.bridged), 12u);
  EXPECT_EQ(sizeof(ApcmStationEntry), 24u);
}

// With 64-bit pointers every pointer field sits at its natural alignment:
// what a 64-bit host process and driver built from these headers share.
TEST(AbiTest, PointerRecordsHaveTheNaturalLayoutWithSixtyFourBitPointers) {
  if (sizeof(void *) != 8) GTEST_SKIP() << "native pointers are not 64-bit";
  EXPECT_EQ(sizeof(HomeplugAssocDeviceData), 16u);
  EXPECT_EQ(offsetof(HomeplugAssocDeviceData, devices), 8u);
  EXPECT_EQ(sizeof(HomeplugAssocDevice), 27840u);
  EXPECT_EQ(offsetof(HomeplugAssocDevice, avg_attenuation), 27752u);
  EXPECT_EQ(offsetof(HomeplugAssocDevice, end_stations), 27760u);
  EXPECT_EQ(offsetof(HomeplugAssocDevice, active), 27768u);
  EXPECT_EQ(offsetof(HomeplugAssocDevice, firmware_version), 27769u);
  EXPECT_EQ(offsetof(HomeplugAssocDevice, station_word), 27836u);
  // Driver bodies: the pointer after the 8-byte header and one word.
  EXPECT_EQ(offsetof(ApfwGetParamCnf, body.items), 16u);
  EXPECT_EQ(offsetof(ApcmNwStatsCnf, body.stations), 16u);
  EXPECT_EQ(offsetof(ApcmNwInfoCnf, body.drv_data), 16u);
  EXPECT_EQ(offsetof(ApcmBrgInfoCnf, body.bridged), 16u);
  EXPECT_EQ(offsetof(ApfwDebugCnf, body.data), 16u);
  EXPECT_EQ(offsetof(ApfwSetParamReq, data), 16u);
  EXPECT_EQ(sizeof(ApfwSetParamReq), 24u);
  EXPECT_EQ(sizeof(ApcmStationEntry), 32u);
  EXPECT_EQ(offsetof(ApcmStationEntry, mac), 8u);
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
}

}  // namespace
