// dm_path.h - dmctl's paths into the data model:
//   radio.setting  radio.band  radio.<n>.setting  radio.<n>.band  (radio.x is radio.0.x)
//   sync.enable  sync.mask  sync.mode  sync.key  plc.<n>.macAddress
//   wifi.<name>.<field>  wifi.<name>.keys1.<n>  wifi.<name>.keys0.<n>
// <name> is the first interface of that name; <n> counts from 0.
#pragma once

#include <string>

#include "cms_model.h"

namespace dmctl {

// Reads the value at path as text. *secret tells whether it is a secret (a
// Wi-Fi key or the sync key).
bool getPath(const cmslocal::Model &m, const std::string &path, std::string *value, bool *secret,
             std::string *err);

// Stores value at path (integers: optional '-' and decimal digits, 32 bits).
// On failure m is unchanged and *err says why, without the value.
bool setPath(cmslocal::Model *m, const std::string &path, const std::string &value,
             std::string *err);

// Whether the path names a secret (a pre-shared key, a WEP key or the sync
// key), whatever the model holds.
bool isSecretPath(const std::string &path);

// Strict decimal 32-bit integer.
bool parseInt32(const std::string &s, int32_t *out);

}  // namespace dmctl
