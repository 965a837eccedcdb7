// contract.h - what one run of the platform contract needs from a platform:
// a fresh instance per case and a way to load a device model into it. Each
// platform (the fake, the local one) implements these once; the cases in
// contract_test.cpp run unchanged against both, on the one model type both
// hold (cms_model_types.h).
#pragma once

#include "cms_model_types.h"

namespace contract {

// A fresh platform for one case, started as a program starts it.
void platformStart();
// The model as the working model (takes and releases the lock itself).
void platformLoad(const cmslocal::Model &m);
// Ends the case; the next platformStart() begins afresh.
void platformStop();

}  // namespace contract
