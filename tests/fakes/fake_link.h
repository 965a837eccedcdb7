// fake_link.h - in-memory link operations for unit tests: frames queued for
// reception, frames sent are stored, a clock that only moves when the code
// waits or sleeps (or the test says so). Opening the link succeeds and no
// interface can be queried unless the test scripts them.
#pragma once

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "sync_io.h"

class FakeLink : public SyncIo {
 public:
  using Bytes = std::vector<uint8_t>;

  std::deque<Bytes> inbox;   // frames the code will receive, in order
  std::vector<Bytes> sent;   // frames the code sent, in order
  uint32_t clock = 1000000;  // seconds since the epoch
  uint32_t subMs = 0;        // milliseconds past clock (waitFrameMs moves them)
  unsigned slept = 0;        // seconds slept in total
  int waits = 0;             // waitFrame (waitFrameMs) calls
  int failSends = 0;         // the next N sends fail
  int failReceives = 0;      // the next N receives fail
  int waitError = 0;         // the next N waits report an error
  int permittedResult = 1;   // what permitted() answers
  // Scripted open (init) and interface query (read_interface); null: the
  // open succeeds, the query fails as for a missing br0.
  int (*openFn)() = nullptr;
  int (*queryFn)(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac) = nullptr;

  int open() override { return openFn ? openFn() : 1; }
  int queryInterface(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac) override {
    return queryFn ? queryFn(ifname, ifindex, addr, mac) : -1;
  }
  int permitted() override { return permittedResult; }
  // The types the code said it reads (acceptTypes); the fake delivers every
  // frame all the same.
  uint32_t accepted = kLinkAnyType;
  void acceptTypes(uint32_t typeMask) override { accepted = typeMask; }

  // Frames that arrive at a given time, in order of time (queueAt keeps it).
  std::deque<std::pair<uint32_t, Bytes>> later;

  // Time stamps, when a test turns them on: each frame queued (queue,
  // queueAt) is stamped with the wall clock when it reaches the inbox, and
  // receive() leaves its stamp in the link object, as the real link does.
  // Off, the link cannot tell when a frame came.
  bool stamps = false;
  std::deque<int64_t> inboxAt;  // the stamps of inbox's frames, while stamps is on

  void queue(const Bytes &frame) {
    inbox.push_back(frame);
    if (stamps) {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      inboxAt.push_back(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec);
    }
  }
  void queueAt(uint32_t at, const Bytes &frame) {
    auto it = later.begin();
    while (it != later.end() && it->first <= at) ++it;
    later.insert(it, {at, frame});
  }

  int waitFrameMs(int timeoutMs) override { return waitUntil(monoMs() + timeoutMs); }
  // A wait that lasts until endMs at most: frames queued at later times
  // arrive at the start of their second.
  int waitUntil(int64_t endMs) {
    ++waits;
    if (waitError > 0) {
      --waitError;
      return -1;
    }
    arrive(clock);
    // The notice descriptor (the fake platform's eventfd) is looked at in
    // every wait; readable, it ends the wait at once when no frame is queued.
    SyncLink &l = syncLink();
    if (l.noticeFd >= 0) {
      struct pollfd p = {l.noticeFd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) l.noticed = true;
      if (l.noticed && inbox.empty()) return 0;
    }
    if (!inbox.empty()) return 1;
    if (!later.empty() && int64_t(later.front().first) * 1000 <= endMs) {
      clock = later.front().first;  // the wait ends when the next frame arrives
      subMs = 0;
      arrive(clock);
      return 1;
    }
    clock = uint32_t(endMs / 1000);  // the whole time-out passes
    subMs = uint32_t(endMs % 1000);
    return 0;
  }
  // Moves the frames due by time t into the inbox.
  void arrive(uint32_t t) {
    while (!later.empty() && later.front().first <= t) {
      queue(later.front().second);
      later.pop_front();
    }
  }
  int receive(uint8_t *buf, size_t cap) override {
    if (failReceives > 0) {
      --failReceives;
      return -1;
    }
    if (inbox.empty()) return -1;
    Bytes f = inbox.front();
    inbox.pop_front();
    syncLink().frameStamp = -1;
    if (stamps && !inboxAt.empty()) {
      syncLink().frameStamp = inboxAt.front();
      inboxAt.pop_front();
    }
    size_t n = f.size() < cap ? f.size() : cap;
    if (n) std::memcpy(buf, f.data(), n);
    return int(n);
  }
  int send(const uint8_t *frame, size_t len) override {
    if (failSends > 0) {
      --failSends;
      return -1;
    }
    if (len > 1514) return -1;  // the link's MTU refuses it
    sent.emplace_back(frame, frame + len);
    return 0;
  }
  uint32_t now() override { return clock; }
  int64_t monoMs() override { return int64_t(clock) * 1000 + subMs; }
  void sleepSec(unsigned seconds) override {
    clock += seconds;
    slept += seconds;
  }
};
