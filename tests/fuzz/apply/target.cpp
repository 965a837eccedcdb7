// Snapshot texts into the applier: a text that is not a JSON object changes
// nothing and saves nothing; any text leaves the lock free and every object
// and text returned to the platform.
#include <cjson/cJSON.h>

#include <string>

#include "../common/fuzz_platform.h"
#include "../common/fuzz_util.h"
#include "fake_platform.h"
#include "wifi_config_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  fakecms::model().syncMask = (data[0] & 1) ? 0x3FFF : 0x200 | (data[0] << 1);
  const fakecms::Model before = fakecms::model();
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  set_wlconf_paramter(text.c_str());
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
