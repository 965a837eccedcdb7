// household.h - what the server knows of each extender beyond the list file,
// written as a JSON status file beside it (docs/household.md has the format).
//
// An extender that checked in is its registry entry (the identity it
// reports, its last check), which also keeps its first check, the protocol of
// its checks and the CRC of the settings it holds. Frames refused from a
// sender are counted in a small table of their own, by the sender's MAC: a
// sender with another household's key never checks in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plc_registry.h"

// At most this many senders of refused frames are kept; a new one takes the
// place of the one heard from longest ago, so a host sending garbage from
// ever new MACs grows nothing.
constexpr size_t kHouseRefusedMax = 64;
// An extender checks in every 5 s; one not heard for longer than three such
// periods is offline.
constexpr uint32_t kHouseholdOfflineSec = 15;
// A check that changes nothing but an extender's times is written within
// this many seconds (a household of extenders checking every 5 s would
// otherwise have the file rewritten every second).
constexpr uint32_t kHouseTimesRefreshSec = 10;
// The status file, in the list file's directory.
constexpr const char *kHouseholdFileName = "plc_household.json";

// Bits of PlcInfoNode::house.
enum : uint8_t {
  HOUSE_CHECKED = 1,       // firstCheck holds its first check
  HOUSE_SECURED = 2,       // its last check was a SEC_CHECK (else CONFIG_CHECK)
  HOUSE_CRC_KNOWN = 4,     // crc holds the CRC of the settings it holds
  HOUSE_ANSWER_KNOWN = 8,  // answerCrc holds the CRC of the last secured answer sent to it
};

// Why a frame from a sender was refused.
enum HouseRefusal : uint8_t {
  HOUSE_REFUSED_AUTH = 0,       // a secured frame that did not authenticate (other key)
  HOUSE_REFUSED_DIRECTION = 1,  // a secured type the server does not take (server -> client)
  HOUSE_REFUSED_MALFORMED = 2,  // a secured frame cut short, of another version or bad body
  HOUSE_REFUSED_PLAIN = 3,      // a plain request while the gateway speaks only secured
  HOUSE_REFUSAL_KINDS = 4,
};

// One sender of refused frames.
struct HouseRefused {
  uint8_t sender[6];
  bool used;
  bool listed;  // written with its registry entry (during a write only)
  uint32_t firstSeen, lastSeen;
  uint32_t count[HOUSE_REFUSAL_KINDS];
};

// A SEC_ACK sent to a sender whose identity is not known yet (it fetches
// before its first check): applied at that check.
constexpr size_t kHouseAcksMax = 4;
struct HouseAck {
  uint8_t sender[6];
  bool used;
  uint32_t crc;
};

struct Household {
  bool on;               // bookkeeping kept at all
  bool dirty;            // the file does not show what is kept
  bool timesStale;       // the file shows older times of a check (nothing else)
  bool written;          // lastWrite holds the second of the last write
  bool gatewayCrcKnown;  // gatewayCrc holds the CRC of the gateway's settings, last read
  uint32_t gatewayCrc;
  uint32_t lastWrite;
  uint32_t due;     // a state turns by time alone then (0: none)
  int writtenMode;  // the gateway's mode the file shows
  HouseRefused refused[kHouseRefusedMax];
  HouseAck acks[kHouseAcksMax];
  uint8_t nextAck;                             // the slot a new one takes when all are used
  uint64_t refusedTotal[HOUSE_REFUSAL_KINDS];  // every refused frame, its sender kept or not
  char *path;                                  // the status file
};

// Sets the bookkeeping up, the status file beside listPath. False when out of
// memory (the bookkeeping is then off; the server runs on).
bool house_init(Household &h, const char *listPath);
void house_free(Household &h);

// A check recorded in the registry as node (nullptr: not recorded), at now.
// A plain check carries the CRC of the settings the extender holds; a
// secured one does not: it holds the CRC of the secured answer sent to it last
// (an extender that got a SEC_OK whose CRC differs from its own fetches
// rather than checking again).
void house_check(Household &h, PlcInfoNode *node, const uint8_t *sender, bool secured,
                 uint32_t heldCrc, uint32_t now);
// A SEC_OK carrying crc went to the extender of node.
void house_secured_ok(Household &h, PlcInfoNode *node, uint32_t crc);
// A SEC_ACK carrying crc went to sender, whose registry entry is node
// (nullptr when not known yet): the settings it takes now.
void house_secured_ack(Household &h, PlcInfoNode *node, const uint8_t *sender, uint32_t crc);
// The CRC of the gateway's settings as just read.
void house_gateway_crc(Household &h, uint32_t crc);
// A frame from sender refused for kind, at now.
void house_refused(Household &h, const uint8_t *sender, HouseRefusal kind, uint32_t now);
// The reason a frame that did not open (a SecResult) counts under;
// HOUSE_REFUSAL_KINDS for results that are not the sender's doing.
HouseRefusal house_refusal_of(int secResult);

// The state the file names: "in step", "behind", "offline", "refused" or
// "unknown" (what it holds is not known yet). node or r may be nullptr.
const char *house_state(const Household &h, const PlcInfoNode *node, const HouseRefused *r,
                        uint32_t now);
// The refused-frames entry of sender, or nullptr.
HouseRefused *house_find_refused(Household &h, const uint8_t *sender);
// Seconds from now until the file is due (UINT32_MAX: nothing due).
uint32_t house_wait(const Household &h, uint32_t now);
// Writes the status file from the registry and the refused-frames table when
// something in it changed or a state turned by time, at most once per clock
// second; drops refused-frames entries not heard from for longer than the
// lease. gatewayMac, mode (CMS_SYNC_MODE_*, -1 unknown): what the file says of
// the gateway. True when the file shows what is kept.
bool house_flush(Household &h, const PlcInfoChain *chain, uint32_t now, const uint8_t *gatewayMac,
                 int mode);
