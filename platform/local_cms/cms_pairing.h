// cms_pairing.h - what dmctl needs of the local platform's pairing files.
#pragma once

#include <string>

namespace cmslocal {

constexpr const char *kPairRequestFile = "pair-request";  // a press not yet taken
constexpr const char *kPairStatusFile = "pair-status";    // wlsyn_pair's status line
constexpr const char *kPairRunFile = "pair-run";          // locked (flock) while wlsyn_pair runs
constexpr const char *kPairLogFile = "pair.log";  // wlsyn_pair's output when dmctl starts it

// Makes a press (the request file); false with the reason.
bool pressPair(std::string *err);

// The status line wlsyn_pair published; "idle" when none. known (when given)
// is false when the state directory cannot be opened: then nothing is known.
std::string pairStatusText(bool *known = nullptr);

// Whether a wlsyn_pair runs on this device (holds the pair-run lock).
bool pairRunning();

}  // namespace cmslocal
