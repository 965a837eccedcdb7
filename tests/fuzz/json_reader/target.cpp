// The key reader over any text: never fails, never returns more than 127
// characters, and a found value is the member's string.
#include <cstring>
#include <string>

#include "../common/fuzz_util.h"
#include "wifi_config_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *keys[] = {"wlSsid", "wlWpaPsk", "wlKey4", "plcIp", "plcMac", ""};
  std::string text(reinterpret_cast<const char *>(data), size);  // NUL-ended copy
  char out[JSON_VALUE_BUF];
  for (const char *k : keys) {
    char *v = getValueFromCjsonString(text.c_str(), k, out);
    if (v) {
      FUZZ_CHECK(v == out);
      FUZZ_CHECK(strlen(out) <= 127);
    } else {
      FUZZ_CHECK(out[0] == '\0');
    }
  }
  return 0;
}
