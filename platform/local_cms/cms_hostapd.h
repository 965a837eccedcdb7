// cms_hostapd.h - the Wi-Fi output of the local platform: each Wi-Fi
// interface of the model rendered into a hostapd configuration and handed to
// a running hostapd through its control interface.
//
// Off unless the state directory holds the settings file (kApSettingsFile):
//
//   global=/run/hostapd-global         hostapd's global control socket (hostapd -g)
//   wl0.base=/etc/hostapd/wl0.base     the device's own lines for the model's interface wl0:
//                                      interface=, driver=, ctrl_interface=, channel, ...
//
// For each interface named there the platform writes
// <state dir>/hostapd-<name>.conf (the base lines, then the Wi-Fi lines of the
// model; mode 0600) and keeps hostapd holding it: REMOVE and ADD on the
// global socket when the file changed (hostapd's RELOAD re-applies what it
// holds and never reads the file; a WEP key cannot be replaced by SET), and
// ENABLE/DISABLE on the interface's socket for radio and interface on/off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cms_model.h"

namespace cmslocal {

constexpr const char *kApSettingsFile = "hostapd.settings";

// What hostapd is to be given for one Wi-Fi interface of the model.
struct ApIntfConfig {
  bool servable = false;  // the model holds what hostapd can serve as meant
  bool up = false;        // servable, radio on and interface enabled
  std::string reason;     // why it is not up; names fields, never a value
  std::string lines;      // hostapd's lines for it (holds the secrets)
};

// Renders one interface through the mapping table. Nothing the model holds is
// ever served open: a mode without the key it needs is not servable.
ApIntfConfig renderApIntf(const std::optional<int32_t> &radioSetting, const WifiIntf &w);

// The device's base lines of an interface: hostapd's interface name and the
// directory of its control socket (ctrl_interface, plain or DIR=...).
struct ApBase {
  std::string ifname;
  std::string ctrlDir;
};
bool parseApBase(const std::string &baseText, ApBase *out, std::string *err);

// The whole file: a header, the base lines without the keys the model owns,
// then the interface's lines; for an interface that is not servable, lines
// that hostapd refuses, so that no network is served from it.
std::string composeApFile(const std::string &modelName, const std::string &baseText,
                          const ApIntfConfig &c);

struct Session;
// Brings every configured hostapd in line with the working model. Lock held,
// model readable. wroteBack: this hold changed the working copy. Cheap when
// nothing changed: a stat of the settings file and of the global socket.
void syncAccessPoints(Session &s, bool wroteBack);

// Count of requests that changed what a hostapd serves (ADD, ENABLE,
// DISABLE, REMOVE) made by this process: for tests and the benchmark.
uint64_t apChangeRequests();

}  // namespace cmslocal
