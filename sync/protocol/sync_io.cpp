// sync_io.cpp - the process's link object, the choice of its operations, and
// the arithmetic on the frames' time stamps. The real operations are in
// raw_link.cpp.
#include "sync_io.h"

#include <ctime>

namespace {
RawLinkIo g_rawIo;
SyncLink g_link = {-1, {}, 0,     0, {0, 0, 0, 0, 0, 0}, &g_rawIo, 0, -1, -1, kLinkAnyType,
                   0,  -1, false, 0};
constexpr int64_t kSecondNs = 1000000000;

int64_t clockNs(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return int64_t(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}
}  // namespace

SyncLink &syncLink() {
  return g_link;
}

bool linkIsRaw() {
  return g_link.io == &g_rawIo;
}

SyncIo &syncIo() {
  return *g_link.io;
}

void setSyncIo(SyncIo *io) {
  g_link.io = io ? io : &g_rawIo;
}

bool linkFrameBeforeMark(int64_t frameAt, int64_t mark, int64_t now) {
  return frameAt >= 0 && frameAt < mark && now >= mark && now - mark <= kSecondNs;
}

int64_t linkArrivalFromStamp(int64_t stampRealNs, int64_t realNowNs, int64_t monoNowNs) {
  const int64_t age = realNowNs - stampRealNs;
  return stampRealNs >= 0 && age >= 0 && age <= kSecondNs ? monoNowNs - age : -1;
}

int64_t linkMark() {
  return clockNs(CLOCK_MONOTONIC);
}

bool linkReceivedBefore(int64_t mark) {
  const int64_t mono = clockNs(CLOCK_MONOTONIC);
  const int64_t at = linkArrivalFromStamp(syncLink().frameStamp, clockNs(CLOCK_REALTIME), mono);
  return linkFrameBeforeMark(at, mark, mono);
}
