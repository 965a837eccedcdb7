// client.h - the sync client's state machine: discover a server, request its
// Wi-Fi configuration, apply it, then check in every 5 seconds; request again
// when the server's CRC changes, start over after 300 s of silence.
#pragma once

#include <cstdint>

#include "secure_client.h"
#include "ser_mac_file.h"
#include "sync_frame.h"
#include "sync_io.h"

// Values of cli_state: each equals the type of the message sent in it.
enum : int32_t {
  CLI_RESET = 0,
  CLI_DISCOVERING = 1,
  CLI_REQUESTING = 3,
  CLI_CHECKING = 5,
};

constexpr uint32_t CLI_SERVER_LEASE = 300;  // seconds without an answer before starting over
constexpr int CLI_WAIT_SEC = 5;             // the pace of DISCOVER, REQ and CHECK

// Everything the client keeps between passes. client_reset() gives the
// state of a freshly started program.
struct ClientState {
  SyncLink *link = &syncLink();  // the process's link (sync_io.h)
  int32_t cli_state = CLI_RESET;
  uint8_t serMacaddr[6] = {};  // server followed; all zero when none
  uint32_t last_time = 0;      // time of the last CONFIG_ACK / CONFIG_OK accepted
  uint32_t lease_time = 0;     // 0 after a reset, 300 after an answer
  uint8_t ownMac[6] = {};      // this device's br0 MAC
  bool frameWasReady = false;  // the last pass's wait ended with a frame
  // A CONFIG_REQ or CONFIG_CHECK went to serMacaddr and no answer has been
  // taken for it yet: at most one CONFIG_ACK or CONFIG_OK is taken per request.
  bool awaitingAnswer = false;
  // The last state message sent: state, destination, time. The clock keeps
  // the repetitions 5 s apart, whatever frames arrive in between.
  int32_t repeatState = -1;
  uint8_t repeatTo[6] = {};
  uint32_t repeatTime = 0;
  uint8_t recvData[SYNC_RECV_MAX] = {};
  SyncFrame frame = {};  // the frame received, decoded
  const char *serMacFile = kSerMacFilePath;
  char serMacLine[kSerMacLineMax] = {};  // the status file's line as last written
  ClientSecure sec = {};                 // secured protocol: mode, keys, challenges
};

// Back to the start values; also clears g_config_crc (program start).
void client_reset(ClientState &cs);

// One pass of the loop: send the state's message when it is due, wait for a
// frame until the next one is due (at most 5 s), act on it, publish the
// status file (after a send or a frame), test for a silent server. All I/O
// and time go through syncIo().
void client_pass(ClientState &cs);

// What moves cli_state. client_event makes every change of state; the loop,
// the plain frames and the secured part (secure_client.h) only report these.
enum CliEvent {
  CLI_EV_START_OVER,        // a pass begins in CLI_RESET
  CLI_EV_NO_SERVER,         // requesting or checking with no server known
  CLI_EV_OFFER,             // an offer (plain, bound secured, or the plain one held in mixed)
  CLI_EV_ACK,               // an ACK with its CRC and snapshot
  CLI_EV_OK,                // an OK with its CRC
  CLI_EV_NOTIFY,            // a secured server's notice with its CRC
  CLI_EV_SETTINGS_CHANGED,  // sync.mode or sync.key changed
  CLI_EV_LEASE_OVER,        // the server followed stayed silent past its lease
};

// Acts on an event: from is its sender (offer, answers, notice), crc the
// CRC it carries, text the snapshot of an ACK. Answers count only from the
// server followed and only for a request outstanding.
void client_event(ClientState &cs, CliEvent ev, const uint8_t *from = nullptr, uint32_t crc = 0,
                  const char *text = "");

// Acts on a sync frame of a plain type (or the plain counterpart of an
// opened and bound secured one).
void client_handle_frame(ClientState &cs, const SyncFrame &f);

// Sleeps n times one second through the seam. The loop itself no longer
// sleeps: it reads frames while it waits for the next message to be due.
void sleep_time(unsigned n);

// Debug dump of a received frame's header and payload, secrets masked.
void printRecvDataInfo(const SyncFrame &f);
