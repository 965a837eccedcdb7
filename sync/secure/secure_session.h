// secure_session.h - what a daemon keeps of the secured-sync settings while it
// runs: the mode and the keys derived from sync.key, re-read from the data
// model so that a change takes effect without a restart, plus the drop
// counters of frames that did not open.
#pragma once

#include <cstdint>

#include "config_platform.h"
#include "secure_frame.h"

struct SecSession {
  int32_t mode;  // CMS_SYNC_MODE_OFF/MIXED/STRICT (unknown read as strict)
  bool hasKey;   // a key is set and its keys are derived
  SecKeys keys;
  bool readOnce;                     // the settings have been read at least once
  uint32_t readAt;                   // clock second of the last read
  uint32_t reads;                    // successful reads so far
  bool saidNoKey;                    // "no key" said for the current mode
  uint32_t drops[SEC_RESULT_COUNT];  // frames dropped, per secOpen result
};

// What secSessionUpdate found changed.
enum : unsigned { SEC_CHANGED_MODE = 1u, SEC_CHANGED_KEY = 2u };

// Takes a freshly read setting (wiping *read afterwards): mode, and the keys
// derived from the key, replacing the held ones only when they differ. Says once, at
// error level, when a secured mode has no key. who: the program, for the log.
// Returns SEC_CHANGED_* bits (none on the first read).
unsigned secSessionUpdate(SecSession *s, cms_sync_secure *read, const char *who);

// Seconds between two reads of the settings once they have been read: a
// change of sync.mode or sync.key takes effect within this time.
constexpr uint32_t SEC_SETTINGS_PERIOD = 5;

// Reads the settings under the data-model lock, every SEC_SETTINGS_PERIOD
// clock seconds (now; at once when the clock went back), and applies them with
// secSessionUpdate. A failed lock or read
// keeps what was read before (nothing, before the first success: then the
// next pass tries again). force: read now, however recent the last read (the
// platform said the model changed). Returns SEC_CHANGED_* bits.
unsigned secSessionRefresh(SecSession *s, uint32_t now, const char *who, bool force = false);

// Frames of the secured types are sealed and opened (mixed or strict, key set).
inline bool secSessionSecured(const SecSession *s) {
  return s->readOnce && s->mode != CMS_SYNC_MODE_OFF && s->hasKey && s->keys.ready;
}
// Plain frames are answered or followed (off, or mixed). Until the settings
// have been read once, neither protocol is spoken: a strict device whose
// first read failed must not answer in plain meanwhile.
inline bool secSessionPlainAllowed(const SecSession *s) {
  return s->readOnce && (s->mode == CMS_SYNC_MODE_OFF || s->mode == CMS_SYNC_MODE_MIXED);
}

// The message types a device of the role reads in the mode read
// (syncTypeBit of each, for the link's filter): the plain ones in off (and
// the server SEC_DISCOVER, which wakes it to read its settings), the secured
// ones in strict (and an unknown mode), both in mixed, and both until the
// settings have been read once.
uint32_t secAcceptedTypes(const SecSession *s, SecRole role);

// Counts a frame that did not open and logs it at debug level: type, source
// and reason, never its content.
void secSessionDrop(SecSession *s, int result, const uint8_t *frame, unsigned long len);

// Wipes keys and counters (program end, reset).
void secSessionWipe(SecSession *s);
