// The document `dmctl import` takes: any text is either refused with a
// one-line reason or accepted as a model, with every masked secret resolved
// against a stored one, that renders back to the same model.
#include <string>

#include "../common/fuzz_util.h"
#include "cms_model.h"

namespace {

// What the device holds: a secret in every kind of place.
cmslocal::Model stored() {
  cmslocal::Model m = cmslocal::defaultModel();
  m.wifi[0].wpaPsk = "stored-psk";
  m.wifi[0].keys1[0] = "stored-key";
  m.syncKey = std::string(64, 'a');
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const cmslocal::Model device = stored();
  std::string text(reinterpret_cast<const char *>(data), size);
  cmslocal::Model m;
  std::string err;
  if (!cmslocal::exportedModelFromJson(text.c_str(), &m, &err) ||
      !cmslocal::keepMaskedSecrets(&m, device, &err)) {
    FUZZ_CHECK(!err.empty() && err.find('\n') == std::string::npos);
    return 0;
  }
  const std::string again = cmslocal::modelToJson(m, false);
  cmslocal::Model back;
  FUZZ_CHECK(cmslocal::modelFromJson(again.c_str(), &back, &err));
  FUZZ_CHECK(back == m);
  return 0;
}
