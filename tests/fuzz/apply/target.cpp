// Snapshot texts into the applier: a text that is not a JSON object changes
// nothing and saves nothing; every setting that changed holds a value a radio
// accepts; applying the same text again saves nothing more; any text leaves
// the lock free and every object and text returned to the platform.
#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "../common/fuzz_platform.h"
#include "../common/fuzz_util.h"
#include "fake_platform.h"
#include "wifi_config_record.h"

namespace {

// The device's settings as the read side renders them, back in a record.
WifiConfigRecord readBack() {
  WifiConfigRecord rec;
  std::memset(&rec, 0, sizeof rec);
  char buf[WIFI_SNAPSHOT_MAX] = {0};
  if (getAllWifiConfig(buf) != 0) return rec;
  char value[JSON_VALUE_BUF];
  for (const WifiSlot &slot : kWifiSlots) {
    if (getValueFromCjsonString(buf, slot.key, value))
      std::snprintf(reinterpret_cast<char *>(&rec) + slot.offset, slot.size, "%s", value);
  }
  return rec;
}

uint32_t changedSlots(const WifiConfigRecord &a, const WifiConfigRecord &b) {
  uint32_t changed = 0;
  for (int i = 0; i < 14; ++i) {
    const WifiSlot &slot = kWifiSlots[i];
    if (std::memcmp(reinterpret_cast<const char *>(&a) + slot.offset,
                    reinterpret_cast<const char *>(&b) + slot.offset, slot.size) != 0)
      changed |= 1u << i;
  }
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  wifi_apply_reset();
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  fakecms::model().syncMask = (data[0] & 1) ? 0x3FFF : 0x200 | (data[0] << 1);
  const fakecms::Model before = fakecms::model();
  const WifiConfigRecord recBefore = readBack();
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  set_wlconf_paramter(text.c_str());
  const WifiConfigRecord recAfter = readBack();
  FUZZ_CHECK(wifiRecordFirstBadSlot(recAfter, fakecms::model().syncMask,
                                    changedSlots(recBefore, recAfter)) < 0);
  // Nor did it store slots that together name what no access point serves.
  FUZZ_CHECK(wifiRecordBadCombination(recAfter, fakecms::model().syncMask,
                                      changedSlots(recBefore, recAfter)) == nullptr);
  const int saves = fakecms::stats().flashSaves;
  if (saves > 0) {
    set_wlconf_paramter(text.c_str());
    FUZZ_CHECK(fakecms::stats().flashSaves == saves);
  }
  cJSON *tree = cJSON_Parse(text.c_str());
  const bool isObject = tree && cJSON_IsObject(tree);
  cJSON_Delete(tree);
  if (!isObject) {
    FUZZ_CHECK(fakecms::model() == before);
    FUZZ_CHECK(fakecms::stats().flashSaves == 0);
  }
  fuzzCheckPlatformBalanced();
  return 0;
}
