// The sync programs clear the copies of the Wi-Fi keys that they release: no
// memory block that the JSON library frees, and no object the platform
// releases, still holds a key (so a crash or a later reader finds none).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "secret_wipe.h"
#include "wifi_config_record.h"

namespace {

const char kPsk[] = "psk-to-be-wiped-9c1e";
const char kWep[] = "wepkey-wiped-4";

// Every block cJSON frees is searched for the keys before its release.
int g_blocksWithKeys = 0;

bool holds(const void *p, size_t n, const char *secret) {
  return memmem(p, n, secret, std::strlen(secret)) != nullptr;
}

void checkedFree(void *p) {
  if (p != nullptr) {
    const size_t n = malloc_usable_size(p);
    if (holds(p, n, kPsk) || holds(p, n, kWep)) ++g_blocksWithKeys;
  }
  std::free(p);
}

class SecretWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    g_blocksWithKeys = 0;
    cJSON_Hooks hooks = {std::malloc, checkedFree};
    cJSON_InitHooks(&hooks);
  }
  void TearDown() override { cJSON_InitHooks(nullptr); }

  static WifiConfigRecord record() {
    WifiConfigRecord r;
    std::memset(&r, 0, sizeof r);
    std::strcpy(r.wlRadio, "1");
    std::strcpy(r.wlSsid, "HomeNet");
    std::strcpy(r.wlWpaPsk, kPsk);
    std::strcpy(r.wlKeyIndex, "1");
    std::strcpy(r.wlKey2, kWep);
    return r;
  }
};

TEST_F(SecretWipe, RenderingKeyReadingAndMaskingFreeNoBlockHoldingAKey) {
  std::vector<char> snapshot(WIFI_SNAPSHOT_MAX, 0);
  ASSERT_EQ(renderWifiConfigSnapshot(record(), snapshot.data(), snapshot.size()), 0);
  ASSERT_NE(std::strstr(snapshot.data(), kPsk), nullptr);  // the one copy asked for

  char value[JSON_VALUE_BUF];
  for (const WifiSlot &slot : kWifiSlots) getValueFromCjsonString(snapshot.data(), slot.key, value);
  getValueFromCjsonString(snapshot.data(), "noSuchKey", value);
  EXPECT_STREQ(getValueFromCjsonString(snapshot.data(), "wlWpaPsk", value), kPsk);

  char masked[4 * WIFI_SNAPSHOT_MAX];
  maskWifiSecrets(snapshot.data(), masked, sizeof masked);
  EXPECT_EQ(std::strstr(masked, kPsk), nullptr);

  EXPECT_EQ(g_blocksWithKeys, 0);
}

TEST_F(SecretWipe, DeletedTreesAreClearedWhole) {
  cJSON *root = cJSON_Parse(R"({"a":{"b":["x",{"wlWpaPsk":"psk-to-be-wiped-9c1e"}]},"c":"d"})");
  ASSERT_NE(root, nullptr);
  deleteJsonWiped(root);
  EXPECT_EQ(g_blocksWithKeys, 0);
}

// Reading goes through the platform's objects (the fake's release is not
// ours), then the record, the JSON tree and the rendering, all cleared.
TEST_F(SecretWipe, ReadingTheConfigurationLeavesTheKeysOnlyInTheSnapshot) {
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  fakecms::model().wifi[0].wpaPsk = kPsk;
  fakecms::model().wifi[0].keys1[1] = kWep;
  std::vector<char> snapshot(WIFI_SNAPSHOT_MAX, 0);
  ASSERT_EQ(getAllWifiConfig(snapshot.data()), 0);
  EXPECT_NE(std::strstr(snapshot.data(), kPsk), nullptr);
  EXPECT_EQ(g_blocksWithKeys, 0);
  fakecms::reset();
}

}  // namespace
