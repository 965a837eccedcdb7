// server_loop.h - wlsyn_server's loop: one pass waits for a frame until the
// next thing falls due (an entry's lease, a retry of the list file, a duty of
// the secured protocol), answers it, then expires old registry entries and
// rewrites the list file when what it shows has changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "household.h"
#include "plc_registry.h"
#include "secure_answer.h"
#include "sync_frame.h"
#include "sync_io.h"

// The last identity text a sender checked in with and the values it parsed
// to. An extender sends the same text with every check; a text equal byte for
// byte parses to the same values, so the parse is skipped.
constexpr size_t kIdentityMemoSlots = 16;  // by the sender's MAC; a clash evicts
constexpr size_t kIdentityMemoText = 96;   // longer texts are always parsed
struct IdentityMemo {
  uint8_t sender[6];
  uint8_t len;  // of text; 0: empty slot
  char text[kIdentityMemoText];
  char ip[sizeof PlcInfoNode::ip];
  char mac[sizeof PlcInfoNode::mac];
};

// The CRC the last check's answer was read for, and when that read began
// (the link's mark): a check that was on the link by then shares it.
struct CheckCrcRead {
  bool valid;
  int64_t mark;
  uint32_t crc;
};

// Everything the loop keeps between passes.
struct ServerState {
  SyncLink *link;                   // the process's link (sync_io.h)
  uint8_t ownMac[6];                // br0's MAC: the source of every reply
  uint8_t recvData[SYNC_RECV_MAX];  // receive buffer, reused for every frame
  PlcInfoChain *chain;              // registry head
  uint8_t dstMac[6];                // reply destination: srcMac of the request
  PlcInfoNode scratch;              // filled from each CONFIG_CHECK
  const char *listPath;             // the list file (kPlcListFile)
  bool listStale;                   // the list file does not show the registry yet
  uint32_t oldestSeen;              // no entry was seen before this (expiry check)
  ServerSecure sec;                 // secured protocol: mode, keys, push on change
  IdentityMemo idMemo[kIdentityMemoSlots];
  CheckCrcRead crcRead;
  Household house;  // what is known of each extender, and the status file
};

// What one pass did (for tests and tools; the loop ignores it).
enum ServerPassResult {
  PASS_IDLE = 0,      // no frame (time-out, wait or receive error, runt frame)
  PASS_ANSWERED = 1,  // a request was answered
  PASS_IGNORED = 2,   // a sync frame of a type the server does not answer
  PASS_FOREIGN = 3,   // not EtherType 0x2246: nothing else done this pass
};

// Sets the state up for a run: buffers zeroed, a fresh registry, the
// household bookkeeping with its status file beside the list file. False when
// the registry head cannot be allocated.
bool server_init(ServerState &s, const uint8_t ownMac[6], const char *listPath = kPlcListFile);
// Releases the registry; the state may be set up again with server_init.
void server_reset(ServerState &s);
// Records the identity a check carried (CONFIG_CHECK or SEC_CHECK) from
// sender in the registry; values checked there. The entry that holds it, or
// nullptr when nothing was recorded.
PlcInfoNode *server_record_identity(ServerState &s, const char *identity, const uint8_t *sender);
// The registry entry of the identity sender checked in with last, when it is
// remembered; else nullptr.
PlcInfoNode *server_entry_of(ServerState &s, const uint8_t *sender);
// The CRC the answer to a check (CONFIG_OK, SEC_OK) carries: of the
// configuration as read under the lock after the check reached the link (the
// CRC of an empty snapshot when reading fails). Extenders that came up
// together check in together: a check that was already on the link when the
// last read began is answered from that read, the others read again.
uint32_t server_check_crc(ServerState &s);
// The longest one wait may last: a step of the wall clock is noticed within it.
constexpr uint32_t kServerMaxWaitSec = 60;
// Seconds the pass starting at now may wait for a frame: until the next
// deadline, at least 1, at most kServerMaxWaitSec.
uint32_t server_wait_seconds(const ServerState &s, uint32_t now);
// One pass of the loop.
ServerPassResult server_pass(ServerState &s);
