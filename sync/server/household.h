// household.h - what the server knows of each extender beyond the list file:
// the identity it reports, the protocol it speaks, when it checked, whether it
// holds the gateway's settings, and the frames refused from it. Kept in RAM,
// one entry per sender (the source MAC of its frames), and written as a JSON
// status file beside the list file (docs/household.md has the format).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plc_registry.h"

// At most this many senders, as the registry holds at most this many entries.
constexpr size_t kHouseholdMax = kPlcRegistryMax;
// Of them at most this many that never checked in (only refused frames): a
// host sending garbage from ever new MACs replaces the oldest of those, never
// an extender that checked in.
constexpr size_t kHouseholdRefusedOnlyMax = 64;
// An extender checks in every 5 s; one not heard for longer than three such
// periods is offline.
constexpr uint32_t kHouseholdOfflineSec = 15;
// The status file, in the list file's directory.
constexpr const char *kHouseholdFileName = "plc_household.json";

enum HouseMode : uint8_t { HOUSE_MODE_NONE = 0, HOUSE_MODE_PLAIN = 1, HOUSE_MODE_SECURED = 2 };

// Why a frame from a sender was refused.
enum HouseRefusal : uint8_t {
  HOUSE_REFUSED_AUTH = 0,       // a secured frame that did not authenticate (other key)
  HOUSE_REFUSED_DIRECTION = 1,  // a secured type the server does not take (server -> client)
  HOUSE_REFUSED_MALFORMED = 2,  // a secured frame cut short, of another version or bad body
  HOUSE_REFUSED_PLAIN = 3,      // a plain request while the gateway speaks only secured
  HOUSE_REFUSAL_KINDS = 4,
};

// One sender.
struct HouseEntry {
  uint8_t sender[6];
  uint8_t mode;                           // HouseMode of its last accepted check
  bool crcKnown;                          // crc holds the CRC of the settings it holds
  bool answerKnown;                       // answerCrc holds the last secured CRC sent to it
  bool checked;                           // firstCheck and lastCheck hold its checks
  bool trusted;                           // checked in or fetched: never evicted for a stranger
  char ip[17];                            // "plcIp" of its last check, when a dotted quad
  char plcMac[18];                        // "plcMac" of its last check, when six hex pairs
  uint32_t firstSeen;                     // first frame kept (check, fetch or refusal)
  uint32_t lastSeen;                      // last frame kept
  uint32_t firstCheck;                    // its first accepted check (checked)
  uint32_t lastCheck;                     // its last accepted check (checked)
  uint32_t lastRefused;                   // its last refused frame (when any counted)
  uint32_t crc;                           // settings it holds (crcKnown)
  uint32_t answerCrc;                     // CRC of the last SEC_OK or SEC_ACK sent to it
  uint32_t refused[HOUSE_REFUSAL_KINDS];  // frames refused from it, by reason
  uint16_t sameBucket;                    // next entry of its lookup bucket, index + 1; 0 none
};

constexpr size_t kHouseBlockEntries = 64;
constexpr size_t kHouseBuckets = 256;

struct Household {
  bool on;       // bookkeeping kept at all
  bool dirty;    // the file does not show what is kept
  bool written;  // lastWrite holds the second of the last write
  bool gatewayCrcKnown;
  uint32_t gatewayCrc;  // CRC of the gateway's settings, last read
  uint32_t lastWrite;
  int writtenMode;                  // the gateway's mode the file shows
  uint32_t due;                     // a state changes by time alone then (0: none)
  uint16_t count;                   // entries in use
  uint16_t strangers;               // of them not trusted (only refused frames)
  uint16_t buckets[kHouseBuckets];  // first entry, index + 1; 0 none
  HouseEntry *blocks[kHouseholdMax / kHouseBlockEntries];
  uint64_t refusedTotal[HOUSE_REFUSAL_KINDS];  // every refused frame, kept sender or not
  uint64_t refusedUnkept;                      // of them from senders not kept (table full)
  char *path;                                  // the status file
};

// Sets the bookkeeping up, the status file beside listPath. False when out of
// memory (the bookkeeping is then off; the server runs on).
bool house_init(Household &h, const char *listPath);
// Frees every entry and the path.
void house_free(Household &h);

// A plain CONFIG_CHECK from sender carrying the CRC of the settings it holds.
// ip and plcMac are the identity's texts, kept when well formed.
void house_plain_check(Household &h, const uint8_t *sender, const char *ip, const char *plcMac,
                       uint32_t heldCrc, uint32_t now);
// A SEC_CHECK from sender: it holds the CRC of the secured answer sent to it
// last (when there was one).
void house_secured_check(Household &h, const uint8_t *sender, const char *ip, const char *plcMac,
                         uint32_t now);
// A secured answer carrying crc went to sender: a SEC_OK (the CRC it holds
// at its next check, if it stays) or a SEC_ACK (the settings it takes now).
void house_secured_answer(Household &h, const uint8_t *sender, uint32_t crc, bool ack,
                          uint32_t now);
// The CRC of the gateway's settings as just read.
void house_gateway_crc(Household &h, uint32_t crc);
// A frame from sender refused for kind.
void house_refused(Household &h, const uint8_t *sender, HouseRefusal kind, uint32_t now);
// The reason a frame that did not open (a SecResult) counts under;
// HOUSE_REFUSAL_KINDS for results that are not the sender's doing.
HouseRefusal house_refusal_of(int secResult);

// The state of e at now, as the file and the tool name it: "in step",
// "behind", "offline", "refused" or "unknown" (held settings not known yet).
const char *house_state(const Household &h, const HouseEntry &e, uint32_t now);
// Seconds from now until the file is due (UINT32_MAX: nothing due).
uint32_t house_wait(const Household &h, uint32_t now);
// Writes the status file when something in it changed or a state turned by
// time, at most once per clock second; removes entries not heard from for
// longer than the lease. gatewayMac, mode (CMS_SYNC_MODE_*, -1 unknown): what
// the file says of the gateway. True when the file shows what is kept.
bool house_flush(Household &h, uint32_t now, const uint8_t *gatewayMac, int mode);

// Entry i (0 .. count-1).
HouseEntry &house_entry(const Household &h, size_t i);
// The entry of sender, or nullptr.
HouseEntry *house_find(const Household &h, const uint8_t *sender);
