// fuzz_platform.h - the fake platform's balance check for the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_platform.h"

// Aborts, naming what was left, when the input left an object or text
// unfreed, the lock held, a bad or double free, or a call without the lock.
inline void fuzzCheckPlatformBalanced() {
  const std::string report = fakecms::balanceReport();
  if (report.empty()) return;
  fprintf(stderr, "invariant broken: fake platform not balanced: %s\n", report.c_str());
  abort();
}
