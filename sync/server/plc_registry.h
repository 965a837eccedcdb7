// plc_registry.h - the registry of extenders that check in, and the list file
// other parts of the gateway read.
//
// Each CONFIG_CHECK carries the client's identity (a JSON object with "plcIp"
// and "plcMac"). The registry keeps one entry per MAC (letter case ignored),
// in the order of first report, drops entries not heard from for more than the
// lease (1800 s), and is written to /tmp/plc_list.txt whenever that changes
// what the file shows.
#pragma once

#include <cstddef>
#include <cstdint>

// One entry. `mac` is the key.
struct PlcInfoNode {
  char ip[17];        // IPv4 address text, from "plcIp"
  char mac[18];       // MAC text, from "plcMac"
  int32_t seen_time;  // time of the device's last report
  PlcInfoNode *next;
  uint8_t sender[6];        // source MAC of the frame that carried the first report
  uint8_t house;            // HOUSE_* bits (household.h)
  PlcInfoNode *sameBucket;  // the next entry of its lookup bucket (by the MAC's hash)
  // What the household status file says of it (household.h); zero when new.
  uint32_t firstCheck;  // its first report
  uint32_t crc;         // the CRC of the settings it holds (HOUSE_CRC_KNOWN)
  uint32_t answerCrc;   // the CRC of the last secured answer sent to it (HOUSE_ANSWER_KNOWN)
};

// The chain is its head node: zero-filled, only `next` used, pointing at the
// first entry. Only newPlcInfoChain makes one: the lookup buckets and the
// entries' storage (blocks of 64, kept until the chain is freed) live behind
// the head.
using PlcInfoChain = PlcInfoNode;

constexpr const char *kPlcListFile = "/tmp/plc_list.txt";
// At most this many entries; a report of a new device beyond it is dropped
// like a failed allocation.
constexpr size_t kPlcRegistryMax = 1024;
// At most this many entries reported by one sender (frame source MAC); a new
// identity beyond it is dropped, so that one host inventing identities cannot
// crowd the real extenders out of the list. An extender reports one.
constexpr size_t kPlcPerSenderMax = 4;

// Fills ip, mac and seen_time of entry from an identity text (next and
// sender untouched); returns the time stored. A missing key leaves its field
// empty.
int32_t get_plc_paramter(const char *identity, PlcInfoNode *entry);

// Merges entry into the chain: refreshes the entry with the same MAC (case
// ignored; the stored text takes the new case; the entry stays counted for
// the sender that first reported it) or appends a new one. Returns the entry holding the data, or
// nullptr when nothing was recorded: allocation failed, the registry is full, the sender already
// has kPlcPerSenderMax entries, or the IP text is not a dotted-quad IPv4 address or the MAC text
// not six hex pairs separated by colons. listChanged (optional) is set true when the list file's
// text changed: a new entry, or a new IP or MAC letter case; left alone otherwise.
PlcInfoNode *addPlcInfoToChain(const PlcInfoNode *entry, PlcInfoChain *head,
                               bool *listChanged = nullptr);

// The entry of a MAC text (letter case ignored), or nullptr.
PlcInfoNode *findPlcInfo(PlcInfoChain *head, const char *mac);

// Removes entries whose seen_time + 1800 is less than now; returns how many.
// oldestSeen (optional) receives the lowest seen_time left (now when none):
// nothing can expire before oldestSeen + 1800 has passed.
size_t refreshPlcInfoChain(PlcInfoChain *head, uint32_t *oldestSeen = nullptr);

// Rewrites the list file: one "%18s %17s\r\n" line (MAC, IP) per entry, in
// chain order. The file is replaced atomically (a temporary file in the same
// directory, then rename), so a reader sees the old or the new list and a
// link planted at the path is replaced, never followed. Written in pieces of
// a few KiB: no buffer of the list's size. True when written; on failure
// "fopen plc_list.txt failed" is printed.
bool refresh_plc_list_file(const PlcInfoChain *head, const char *path = kPlcListFile);

// One list line, "%18s %17s\r\n" of mac and ip, into line (at least
// kPlcListLineMax bytes, no NUL written); returns its length.
constexpr size_t kPlcListLineMax = 40;
size_t formatPlcListLine(const PlcInfoNode &entry, char *line);

// A new, zero-filled head; nullptr when allocation fails.
PlcInfoChain *newPlcInfoChain();
// Frees every entry and the head.
void freePlcInfoChain(PlcInfoChain *head);
// Number of entries.
size_t plcInfoCount(const PlcInfoChain *head);
// True when text is non-empty printable ASCII (0x21..0x7E only).
bool plcTextIsClean(const char *text);
// "192.168.1.101": four decimal numbers 0..255 without leading zeros.
bool plcIpIsDottedQuad(const char *text);
// "00:1A:2B:3C:4D:5E": six pairs of hex digits (either case) and colons.
bool plcMacIsHexPairs(const char *text);
// The 48 bits of a MAC text that passes plcMacIsHexPairs (letter case ignored).
uint64_t plcMacKey(const char *text);
