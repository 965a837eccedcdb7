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
