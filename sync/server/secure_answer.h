// secure_answer.h - wlsyn_server's secured protocol: answers to SEC_DISCOVER,
// SEC_REQ and SEC_CHECK, each binding its request's challenge, and SEC_NOTIFY
// broadcast when the Wi-Fi settings change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "secure_session.h"

struct ServerState;

// The challenge the server's last SEC_OK to one client carried: that
// client's next SEC_CHECK must carry it back to be recorded.
struct SecCheckPeer {
  uint8_t mac[6];
  uint8_t challenge[SEC_CHALLENGE_LEN];
  uint32_t issuedAt;  // the stalest is replaced when the table is full
  bool used;
};
constexpr size_t SEC_CHECK_PEERS = 1024;  // as many as the registry holds

// A SEC_NOTIFY is sent again in each of the next four clock seconds: on a
// link that loses a frame in three, all five are lost to an extender once in
// four hundred changes; else it asks at once, not at its next check.
constexpr uint32_t SEC_NOTIFY_COPIES = 4;

// What the server keeps of the secured protocol between passes.
struct ServerSecure {
  SecSession session;
  SecCheckPeer peers[SEC_CHECK_PEERS];  // in RAM only: a restart issues new ones
  uint32_t staleChecks;                 // SEC_CHECKs not recorded: no current challenge
  bool haveCrc;                         // crc holds the snapshot CRC last seen
  uint32_t crc;                         // CRC of the snapshot last seen (push on change)
  uint32_t notifies;                    // SEC_NOTIFY frames sent
  bool checkedOnce;                     // checkedAt holds the second of the last change check
  uint32_t checkedAt;
  uint32_t notifyCopies;  // SEC_NOTIFY copies still to send, one a clock second ...
  uint32_t notifiedAt;    // ... after this one
  bool checkDue;          // with the platform's notice: a change to look for ...
  uint32_t triedAt;       // ... last tried in this clock second
};

// Looks for a change of the settings: re-reads mode and key and, in mixed or
// strict, the snapshot's CRC; when that changed, broadcasts a SEC_NOTIFY (and
// its copies in the next four seconds).
// With the platform's change notice on the link (server_init sets it), only
// when the notice says the model changed: at once, and an idle server reads
// nothing. Without one, on a timer: mode and key every SEC_SETTINGS_PERIOD
// seconds, the CRC once per clock second. Cheap: one lock and a model read
// (the CRC is the remembered one while the configuration is unchanged).
void server_secure_tick(ServerState &s);

// Re-reads mode and key when SEC_SETTINGS_PERIOD has passed since the last
// read (a received request is answered in the mode set now).
void server_secure_settings(ServerState &s);

// Seconds from now until the next duty of server_secure_tick: 1 until the
// settings have been read, while copies of a SEC_NOTIFY are due and while a
// check the notice asked for is to be tried again; none (UINT32_MAX) with the
// platform's notice, which ends the wait itself. Without it: 1 while the
// change check runs (mixed or strict with a key), the rest of the settings
// period in mixed or strict without a key, none in off, where the next
// request reads the settings.
uint32_t server_secure_wait(const ServerState &s, uint32_t now);

// Handles one received frame of a secured type (the raw received bytes).
// True when a request was answered.
bool server_secure_frame(ServerState &s, const uint8_t *buf, size_t len);

// Whether plain requests are answered now (off or mixed).
bool server_plain_allowed(const ServerState &s);

// Wipes the keys (reset, end).
void server_secure_reset(ServerState &s);
