// cms_pairing.h - what dmctl needs of the local platform's pairing files.
#pragma once

#include <string>

namespace cmslocal {

constexpr const char *kPairRequestFile = "pair-request";  // a press not yet taken
constexpr const char *kPairStatusFile = "pair-status";    // the daemon's pairing status line

// Makes a press (the request file); false with the reason.
bool pressPair(std::string *err);

// The status line the daemon published; "idle" when none.
std::string pairStatusText();

}  // namespace cmslocal
