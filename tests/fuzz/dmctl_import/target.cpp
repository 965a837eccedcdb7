// The document `dmctl import` takes: any text is either refused with a
// one-line reason or accepted as a model that renders back to the same model.
#include <string>

#include "../common/fuzz_util.h"
#include "cms_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  cmslocal::Model m;
  std::string err;
  if (!cmslocal::modelFromJson(text.c_str(), &m, &err)) {
    FUZZ_CHECK(!err.empty() && err.find('\n') == std::string::npos);
    return 0;
  }
  const std::string again = cmslocal::modelToJson(m, false);
  cmslocal::Model back;
  FUZZ_CHECK(cmslocal::modelFromJson(again.c_str(), &back, &err));
  FUZZ_CHECK(back == m);
  return 0;
}
