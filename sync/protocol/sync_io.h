// sync_io.h - the one seam between the daemons' loops and the outside world:
// wait for a frame, receive, send, the clock and sleeping. main wires the raw
// packet socket and the real clock (RawLinkIo); unit tests use an in-memory
// link and a fake clock.
#pragma once

#include <cstddef>
#include <cstdint>

class SyncIo {
 public:
  // Waits up to timeoutSec for a frame: 1 ready, 0 time-out, -1 error.
  virtual int waitFrame(int timeoutSec) = 0;
  // Receives one frame of at most cap bytes: byte count, or -1 on failure.
  virtual int receive(uint8_t *buf, size_t cap) = 0;
  // Sends len bytes to the destination MAC in the frame's first 6 bytes
  // (and the sender's own MAC in socket_address): 0 sent, -1 failed.
  virtual int send(const uint8_t *frame, size_t len) = 0;
  // Seconds since the epoch.
  virtual uint32_t now() = 0;
  virtual void sleepSec(unsigned seconds) = 0;

 protected:
  // Never deleted through the seam: no virtual destructor, so the daemons need no
  // operator delete (nor the C++ runtime that holds it).
  ~SyncIo() = default;
};

// The program's seam; RawLinkIo until a test installs another.
SyncIo &syncIo();
void setSyncIo(SyncIo *io);   // nullptr restores the real one

// The real seam over raw_sock, select, time and sleep.
class RawLinkIo : public SyncIo {
 public:
  int waitFrame(int timeoutSec) override;
  int receive(uint8_t *buf, size_t cap) override;
  int send(const uint8_t *frame, size_t len) override;
  uint32_t now() override;
  void sleepSec(unsigned seconds) override;
};
