// zerocross.cpp - the mains zero-crossing check: the adapter measures the
// period between zero crossings and reports a reference period; the check
// tells whether the measured frequency lies within 1 Hz of the 50 Hz or
// 60 Hz band that the reference selects.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "plc_driver.h"
#include "plcmgr.h"
#include "plcmgr_internal.h"

namespace {

// Debug request selecting the zero-crossing measurement.
constexpr uint8_t kDebugReqHead[3] = {4, 1, 2};

// Debug data: state byte at 3 (2 = valid), then the measured and the
// reference period, little-endian u32 in ticks of 40 ns.
constexpr size_t kStateOffset = 3;
constexpr size_t kMeasuredOffset = 4;
constexpr size_t kReferenceOffset = 8;
constexpr uint8_t kStateValid = 2;

uint32_t getLe32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The arithmetic goes through volatile stores so that every step is rounded
// to its declared type, also where the FPU computes with more precision
// (x87 on i386): the verdict at the band edges must not depend on the host.
float plcmgr_ticksToHz(uint32_t ticks) {
  if (ticks == 0) return INFINITY;
  volatile double period = double(ticks) * 4e-08;
  volatile double hz = 1.0 / period;
  volatile float f = float(hz);
  return f;
}

int plcmgr_zeroCrossVerdict(uint8_t state, float measured, float reference) {
  if (state != kStateValid) return 0;
  if (reference >= 60.0f) return measured >= 59.0f && measured <= 61.0f;
  if (reference >= 50.0f) return measured >= 49.0f && measured <= 51.0f;
  return 0;
}

}  // namespace

extern "C" {

// 1: answered, *verdict 1 (correct) or 0; 0: the adapter did not answer
// (then *verdict reads 0 and nothing is printed); -1: not initialised or the
// local adapter could not be opened (*verdict untouched).
int devCtl_homeplugGetDebug(uint32_t *verdict) {
  plcmgr_begin();
  if (!plcmgr_localPreamble()) return plcmgr_end(-1);
  ApfwDebugReq req;
  std::memset(&req, 0, sizeof(req));
  std::memcpy(req.bytes, kDebugReqHead, sizeof(kDebugReqHead));
  ApfwDebugCnf cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  Exec_APFW_GET_DEBUG(req, &cnf);
  if (plcmgr_note(cnf.hdr.status) != CNF_ARRIVED) {
    if (verdict != nullptr) *verdict = 0;
    return plcmgr_end(0, true);
  }
  // Only the data pointer is defined in the body; a null one is no data.
  const uint8_t *data = cnf.body.data;
  if (data == nullptr) {
    if (verdict != nullptr) *verdict = 0;
    Free_APFW_GET_DEBUG_CNF(&cnf.body);
    return 0;
  }
  float measured = plcmgr_ticksToHz(getLe32(data + kMeasuredOffset));
  float reference = plcmgr_ticksToHz(getLe32(data + kReferenceOffset));
  int ok = plcmgr_zeroCrossVerdict(data[kStateOffset], measured, reference);
  if (verdict != nullptr) *verdict = uint32_t(ok);
  if (ok)
    plcmgr_print("%.3f\n", double(measured));
  else
    plcmgr_print("%.3f - Zero-Crossing incorrect!\n", double(measured));
  Free_APFW_GET_DEBUG_CNF(&cnf.body);
  return 1;
}

}  // extern "C"
