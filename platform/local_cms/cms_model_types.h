// cms_model_types.h - the device's data model as the local platform keeps it.
// The in-memory fake of the unit tests (tests/fakes) holds its model in these
// same types, so a field added here is a field of both.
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
  std::string wpaPsk;  // secret
  std::string wpa;
  int32_t keySet = 0;
  int32_t keyIndex1 = 0;
  int32_t keyIndex0 = 0;
  std::vector<std::string> keys1;  // secrets, key objects of set 1 in delivery order
  std::vector<std::string> keys0;  // secrets, key objects of set 0 in delivery order
  // Newer fields: a document may leave them out (then these values).
  std::string saePassword;  // secret: the WPA3 (SAE) password; "" for the pre-shared key
  int32_t mfp = 0;          // management-frame protection: 0 off, 1 optional, 2 required
  int32_t radio = 1;        // the radio it is on: 1 the first, 2 the second, ...
  bool operator==(const WifiIntf &o) const {
    return name == o.name && enable == o.enable && ssid == o.ssid && hide == o.hide &&
           authMode == o.authMode && auth == o.auth && wep == o.wep && wpaPsk == o.wpaPsk &&
           wpa == o.wpa && keySet == o.keySet && keyIndex1 == o.keyIndex1 &&
           keyIndex0 == o.keyIndex0 && keys1 == o.keys1 && keys0 == o.keys0 &&
           saePassword == o.saePassword && mfp == o.mfp && radio == o.radio;
  }
  bool operator!=(const WifiIntf &o) const { return !(*this == o); }
};

struct PlcIntf {
  std::optional<std::string> macAddress;  // absent: the object's text is NULL
  bool operator==(const PlcIntf &o) const { return macAddress == o.macAddress; }
  bool operator!=(const PlcIntf &o) const { return !(*this == o); }
};

// A radio after the first (the first is Model::radioSetting and radioBand).
struct Radio {
  int32_t setting = 1;  // on (1) or off (0)
  std::string band;     // "2.4", "5" or "6"; "" (a model from before bands) counts as 2.4
  bool operator==(const Radio &o) const { return setting == o.setting && band == o.band; }
  bool operator!=(const Radio &o) const { return !(*this == o); }
};

// Model{} is empty: no radio, no interfaces, sync enabled with mask 0x3FFF,
// secured sync off and no sync key.
struct Model {
  std::optional<int32_t> radioSetting;  // the first radio; absent: it cannot be read
  std::string radioBand;                // the first radio's band, as Radio::band
  std::vector<Radio> moreRadios;        // the second radio on, in order
  std::vector<WifiIntf> wifi;           // in delivery order
  std::vector<PlcIntf> plc;             // in delivery order
  int32_t syncEnable = 1;
  int32_t syncMask = 0x3FFF;
  std::string syncMode = "off";  // secured sync: "off", "mixed" or "strict"
  std::string syncKey;           // secret: the sync key as 64 lowercase hex digits; "" for none
  bool operator==(const Model &o) const {
    return radioSetting == o.radioSetting && radioBand == o.radioBand &&
           moreRadios == o.moreRadios && wifi == o.wifi && plc == o.plc &&
           syncEnable == o.syncEnable && syncMask == o.syncMask && syncMode == o.syncMode &&
           syncKey == o.syncKey;
  }
  bool operator!=(const Model &o) const { return !(*this == o); }
};

}  // namespace cmslocal
