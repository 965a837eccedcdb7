// cms_model.h - the device's data model as the local platform keeps it, and
// its JSON document (the working copy, the flash copy, dmctl export/import).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cmslocal {

struct WifiIntf {
  std::string name;
  int32_t enable = 0;
  std::string ssid;
  int32_t hide = 0;
  std::string authMode;
  int32_t auth = 0;
  std::string wep;
  std::string wpaPsk;    // secret
  std::string wpa;
  int32_t keySet = 0;
  int32_t keyIndex1 = 0;
  int32_t keyIndex0 = 0;
  std::vector<std::string> keys1;   // secrets, key objects of set 1 in delivery order
  std::vector<std::string> keys0;   // secrets, key objects of set 0 in delivery order
  bool operator==(const WifiIntf &o) const;
};

struct PlcIntf {
  std::optional<std::string> macAddress;   // absent: the object's text is NULL
  bool operator==(const PlcIntf &o) const { return macAddress == o.macAddress; }
};

struct Model {
  std::optional<int32_t> radioSetting;   // absent: the radio object cannot be read
  std::vector<WifiIntf> wifi;            // in delivery order
  std::vector<PlcIntf> plc;              // in delivery order
  int32_t syncEnable = 1;
  int32_t syncMask = 0x3FFF;
  bool operator==(const Model &o) const;
  bool operator!=(const Model &o) const { return !(*this == o); }
};

// What a device holds before anything was configured.
Model defaultModel();

// Parses and validates a model document. On failure returns false and sets
// *err to a one-line reason that names the place, never a value.
bool modelFromJson(const char *text, Model *out, std::string *err);

// Renders the document; secrets replaced by kSecretMask when maskSecrets.
std::string modelToJson(const Model &m, bool maskSecrets);

extern const char *const kSecretMask;

// Largest model document the platform reads.
constexpr size_t kMaxModelBytes = 1u << 20;

}  // namespace cmslocal
