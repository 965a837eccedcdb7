// contract.h - what one run of the platform contract needs from a platform:
// a fresh instance per case and a way to load a device model into it. Each
// platform (the fake, the local one) implements these once; the cases in
// contract_test.cpp run unchanged against both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace contract {

using Text = std::optional<std::string>;  // nullopt: the text is absent

struct Intf {
  std::string name;
  std::string ssid;
  std::vector<std::string> keys1;  // key objects of set 1 (oid 57), in order
  std::vector<std::string> keys0;  // key objects of set 0 (oid 58), in order
};

struct Device {
  std::optional<int32_t> radio;  // nullopt: no radio object
  std::vector<Intf> wifi;
  std::vector<Text> plc;  // MAC text of each powerline interface
  int32_t syncEnable = 1;
  int32_t syncMask = 0x3FFF;
  std::string syncMode = "off";                 // "off", "mixed" or "strict"
  std::optional<std::vector<uint8_t>> syncKey;  // the 32 key bytes; nullopt: no key
};

// A fresh platform for one case, started as a program starts it.
void platformStart();
// The device as the working model (takes and releases the lock itself).
void platformLoad(const Device &d);
// Ends the case; the next platformStart() begins afresh.
void platformStop();

}  // namespace contract
