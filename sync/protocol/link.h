// link.h - the link endpoint on br0 and the start-up both programs share.
// init, relink, raw_socket_permitted and read_interface are the real link's
// (raw_link.cpp); the loops reach them through the link seam (sync_io.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sync_frame.h"
#include "sync_io.h"

// The system's names for the link's descriptor and send address: views of the
// process's link object (sync_io.h).
#define raw_sock (syncLink().fd)
#define socket_address (syncLink().address)
extern void *msgHandle;  // platform message-bus handle

// Opens the packet socket on br0, puts the kernel filter for the link's
// types on it and binds it: 1 success, 0 failure.
int init();
// The socket is bound to the index br0 had when it was opened. When br0 has
// been deleted (and perhaps made again, under a new index) the socket hears
// nothing more and every send fails: open it afresh on the br0 there is now.
// Does nothing while raw_sock is still bound to br0's current index (a bridge that
// was only set down keeps its socket: the kernel hooks it in again when the
// bridge comes up). 1 when raw_sock is open on the current br0, else 0.
int relink();
// Whether this process may open a packet socket: 0 when the kernel refuses it for lack of
// privilege (CAP_NET_RAW), else 1 (other failures are left to init()'s retries).
int raw_socket_permitted();
// IPv4 address (network order), index and MAC of an interface; each output
// optional. 0 success, -1 failure.
int read_interface(const char *ifname, int *ifindex, uint32_t *addr, uint8_t *mac);
// MAC as "00:1A:2B:3C:4D:5E" into txt (18 bytes at least); returns txt.
char *ether_etoa(const uint8_t *mac, char *txt);
// Receives one frame (at most 1514 bytes) through the seam into buf; stores
// the byte count in *received. -1 on failure, else 0.
int recvPackage(uint8_t *buf, size_t *received);
int print_packet(const uint8_t *buf);

void printMacAddr(const char *label, const uint8_t *mac);

// What start-up keeps for the loop.
struct SyncStartup {
  uint8_t ownMac[6];
  int ifindex;
  uint32_t ipaddr;
  int shmId;  // the -m value, -1 when absent
};

// The platform phase of start-up: log, options (-v N, -m N), the raw socket
// permission check, message bus, data model. Returns 0, or -1 when the program must exit with
// status 255 (the messages have been logged and the clean-up done).
int sync_startup(int argc, char **argv, int eid, uint32_t accessMask, SyncStartup *st);
// The link phase: 5 s pause, the link opened (init) every 2 s until it is, br0's index,
// address and MAC read (read_interface) every 2 s until they are, all through the link's
// operations; the results are kept in st and in the link object.
void sync_link_up(SyncStartup *st);
// The environment variable that may shorten the start-up pause, for tests: a decimal
// number of milliseconds below 5000. startPauseMs gives the pause its text names (nullptr
// when unset): that number, else 5000 (malformed, or not shorter: never longer).
constexpr char kStartPauseVar[] = "WLSYN_START_PAUSE_MS";
unsigned startPauseMs(const char *text);
