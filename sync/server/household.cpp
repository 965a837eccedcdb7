// household.cpp - the server's bookkeeping of its extenders and the status file.
#include "household.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config_platform.h"
#include "file_replace.h"
#include "secure_frame.h"
#include "sync_frame.h"
#include "text_number.h"

namespace {

unsigned bucketOf(const uint8_t *mac) {
  unsigned h = 0;
  for (int i = 0; i < 6; ++i) h = h * 31 + mac[i];
  return (h ^ (h >> 8)) % kHouseBuckets;
}

bool anyRefused(const HouseEntry &e) {
  return (e.refused[0] | e.refused[1] | e.refused[2] | e.refused[3]) != 0;
}

void unlinkBucket(Household &h, size_t index) {
  HouseEntry &e = house_entry(h, index);
  uint16_t *p = &h.buckets[bucketOf(e.sender)];
  while (*p != 0 && *p != index + 1) p = &house_entry(h, *p - 1).sameBucket;
  if (*p != 0) *p = e.sameBucket;
}

// Removes entry index; the last entry takes its place.
void removeEntry(Household &h, size_t index) {
  if (!house_entry(h, index).trusted) --h.strangers;
  unlinkBucket(h, index);
  const size_t last = h.count - 1u;
  if (index != last) {
    unlinkBucket(h, last);
    house_entry(h, index) = house_entry(h, last);
    HouseEntry &moved = house_entry(h, index);
    uint16_t &head = h.buckets[bucketOf(moved.sender)];
    moved.sameBucket = head;
    head = uint16_t(index + 1);
  }
  std::memset(&house_entry(h, last), 0, sizeof(HouseEntry));
  --h.count;
}

// The entry of sender, made when there is none, its lastSeen set to now. A
// sender that only sent refused frames (trusted false) is a stranger: a new
// one takes the place of the stranger heard from longest ago once
// kHouseholdRefusedOnlyMax of them are kept. nullptr when the table is full
// or out of memory.
HouseEntry *entryFor(Household &h, const uint8_t *sender, bool trusted, uint32_t now) {
  if (HouseEntry *e = house_find(h, sender)) {
    if (trusted && !e->trusted) {
      e->trusted = true;
      --h.strangers;
    }
    e->lastSeen = now;
    return e;
  }
  if (!trusted && h.strangers >= kHouseholdRefusedOnlyMax) {
    size_t oldest = h.count;
    for (size_t i = 0; i < h.count; ++i) {
      const HouseEntry &c = house_entry(h, i);
      if (!c.trusted && (oldest == h.count || c.lastSeen < house_entry(h, oldest).lastSeen))
        oldest = i;
    }
    if (oldest < h.count) removeEntry(h, oldest);
  }
  if (h.count >= kHouseholdMax) return nullptr;
  const size_t block = h.count / kHouseBlockEntries;
  if (h.blocks[block] == nullptr) {
    h.blocks[block] =
        static_cast<HouseEntry *>(std::calloc(kHouseBlockEntries, sizeof(HouseEntry)));
    if (h.blocks[block] == nullptr) return nullptr;
  }
  const size_t index = h.count++;
  HouseEntry &e = house_entry(h, index);
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.sender, sender, 6);
  e.firstSeen = now;
  e.lastSeen = now;
  e.trusted = trusted;
  uint16_t &head = h.buckets[bucketOf(sender)];
  e.sameBucket = head;
  head = uint16_t(index + 1);
  if (!trusted) ++h.strangers;
  return &e;
}

void noteCheck(Household &h, HouseEntry &e, uint8_t mode, const char *ip, const char *plcMac,
               uint32_t now) {
  if (!e.checked) {
    e.checked = true;
    e.firstCheck = now;
  }
  e.lastCheck = now;
  e.mode = mode;
  // Only texts that cannot break the file's JSON are kept: what the registry takes.
  copyBounded(e.ip, sizeof e.ip, plcIpIsDottedQuad(ip) ? ip : "");
  copyBounded(e.plcMac, sizeof e.plcMac, plcMacIsHexPairs(plcMac) ? plcMac : "");
  h.dirty = true;
}

// ---- the file --------------------------------------------------------------

const char *const kRefusalNames[HOUSE_REFUSAL_KINDS] = {"auth", "direction", "malformed", "plain"};

const char *modeName(int mode) {
  switch (mode) {
    case CMS_SYNC_MODE_OFF:
      return "\"off\"";
    case CMS_SYNC_MODE_MIXED:
      return "\"mixed\"";
    case -1:
      return "null";
    default:
      return "\"strict\"";  // any other value is taken as strict
  }
}

// Appends printf output to buf at *len (cap bytes in all); the caller leaves
// room for the longest piece.
void put(char *buf, size_t cap, size_t *len, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void put(char *buf, size_t cap, size_t *len, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf + *len, cap - *len, fmt, ap);
  va_end(ap);
  if (n > 0) *len += size_t(n) < cap - *len ? size_t(n) : cap - *len - 1;
}

void putMac(char *buf, size_t cap, size_t *len, const uint8_t *m) {
  put(buf, cap, len, "\"%02X:%02X:%02X:%02X:%02X:%02X\"", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void putTime(char *buf, size_t cap, size_t *len, const char *key, bool known, uint32_t t) {
  if (known) {
    put(buf, cap, len, ",\"%s\":%" PRIu32, key, t);
  } else {
    put(buf, cap, len, ",\"%s\":null", key);
  }
}

void putCrc(char *buf, size_t cap, size_t *len, bool known, uint32_t crc) {
  if (known) {
    put(buf, cap, len, ",\"crc\":\"0x%08" PRIX32 "\"", crc);
  } else {
    put(buf, cap, len, ",\"crc\":null");
  }
}

// The longest entry is below this (texts are bounded, numbers 10 digits).
constexpr size_t kEntryTextMax = 512;

struct FileCursor {
  const Household *h;
  uint32_t now;
  const uint8_t *gatewayMac;
  int mode;
  size_t next;  // the entry to write; SIZE_MAX before the head
  bool done;
};

void putHead(const FileCursor &c, char *buf, size_t cap, size_t *len) {
  const Household &h = *c.h;
  put(buf, cap, len, "{\"version\":1,\"written\":%" PRIu32 ",\"offlineAfterSeconds\":%" PRIu32,
      c.now, kHouseholdOfflineSec);
  put(buf, cap, len, ",\"gateway\":{\"mac\":");
  putMac(buf, cap, len, c.gatewayMac);
  put(buf, cap, len, ",\"mode\":%s", modeName(c.mode));
  putCrc(buf, cap, len, h.gatewayCrcKnown, h.gatewayCrc);
  put(buf, cap, len, "},\"refused\":{");
  for (int k = 0; k < HOUSE_REFUSAL_KINDS; ++k) {
    put(buf, cap, len, "\"%s\":%" PRIu64 ",", kRefusalNames[k], h.refusedTotal[k]);
  }
  put(buf, cap, len, "\"unkept\":%" PRIu64 "},\"extenders\":[", h.refusedUnkept);
}

void putEntry(const FileCursor &c, const HouseEntry &e, bool first, char *buf, size_t cap,
              size_t *len) {
  put(buf, cap, len, "%s\n{\"mac\":", first ? "" : ",");
  putMac(buf, cap, len, e.sender);
  put(buf, cap, len, ",\"ip\":\"%s\",\"plcMac\":\"%s\",\"mode\":%s,\"state\":\"%s\"", e.ip,
      e.plcMac,
      e.mode == HOUSE_MODE_PLAIN     ? "\"plain\""
      : e.mode == HOUSE_MODE_SECURED ? "\"secured\""
                                     : "null",
      house_state(*c.h, e, c.now));
  putTime(buf, cap, len, "firstSeen", true, e.firstSeen);
  putTime(buf, cap, len, "lastSeen", true, e.lastSeen);
  putTime(buf, cap, len, "firstCheck", e.checked, e.firstCheck);
  putTime(buf, cap, len, "lastCheck", e.checked, e.lastCheck);
  putCrc(buf, cap, len, e.crcKnown, e.crc);
  put(buf, cap, len, ",\"refused\":{");
  for (int k = 0; k < HOUSE_REFUSAL_KINDS; ++k) {
    put(buf, cap, len, "%s\"%s\":%" PRIu32, k ? "," : "", kRefusalNames[k], e.refused[k]);
  }
  put(buf, cap, len, "}");
  putTime(buf, cap, len, "lastRefused", anyRefused(e), e.lastRefused);
  put(buf, cap, len, "}");
}

size_t fillFile(void *ctx, char *buf, size_t cap) {
  auto *c = static_cast<FileCursor *>(ctx);
  size_t len = 0;
  if (c->done) return 0;
  if (c->next == SIZE_MAX) {
    putHead(*c, buf, cap, &len);
    c->next = 0;
  }
  for (; c->next < c->h->count && cap - len > kEntryTextMax; ++c->next) {
    putEntry(*c, house_entry(*c->h, c->next), c->next == 0, buf, cap, &len);
  }
  if (c->next >= c->h->count && cap - len > 8) {
    put(buf, cap, &len, "\n]}\n");
    c->done = true;
  }
  return len;
}

}  // namespace

HouseEntry &house_entry(const Household &h, size_t i) {
  return h.blocks[i / kHouseBlockEntries][i % kHouseBlockEntries];
}

HouseEntry *house_find(const Household &h, const uint8_t *sender) {
  for (uint16_t i = h.buckets[bucketOf(sender)]; i != 0;) {
    HouseEntry &e = house_entry(h, i - 1u);
    if (std::memcmp(e.sender, sender, 6) == 0) return &e;
    i = e.sameBucket;
  }
  return nullptr;
}

bool house_init(Household &h, const char *listPath) {
  std::memset(&h, 0, sizeof h);
  if (listPath == nullptr) listPath = kPlcListFile;
  const char *slash = std::strrchr(listPath, '/');
  const size_t dirLen = slash != nullptr ? size_t(slash - listPath) + 1 : 0;
  const size_t nameLen = std::strlen(kHouseholdFileName);
  h.path = static_cast<char *>(std::malloc(dirLen + nameLen + 1));
  if (h.path == nullptr) return false;
  std::memcpy(h.path, listPath, dirLen);
  std::memcpy(h.path + dirLen, kHouseholdFileName, nameLen + 1);
  h.on = true;
  h.dirty = true;  // the first pass writes the (empty) household
  return true;
}

void house_free(Household &h) {
  for (HouseEntry *&b : h.blocks) {
    std::free(b);
    b = nullptr;
  }
  std::free(h.path);
  std::memset(&h, 0, sizeof h);
}

void house_plain_check(Household &h, const uint8_t *sender, const char *ip, const char *plcMac,
                       uint32_t heldCrc, uint32_t now) {
  if (!h.on) return;
  HouseEntry *e = entryFor(h, sender, true, now);
  if (e == nullptr) return;
  noteCheck(h, *e, HOUSE_MODE_PLAIN, ip, plcMac, now);
  e->crcKnown = true;
  e->crc = heldCrc;
  e->answerKnown = false;  // a secured answer before it no longer tells
}

void house_secured_check(Household &h, const uint8_t *sender, const char *ip, const char *plcMac,
                         uint32_t now) {
  if (!h.on) return;
  HouseEntry *e = entryFor(h, sender, true, now);
  if (e == nullptr) return;
  noteCheck(h, *e, HOUSE_MODE_SECURED, ip, plcMac, now);
  // A secured check carries no CRC. An extender that got a SEC_OK whose CRC
  // differs from its own fetches (SEC_REQ) rather than checking again: one that
  // checks again holds the CRC of that answer.
  if (e->answerKnown) {
    e->crcKnown = true;
    e->crc = e->answerCrc;
  }
}

void house_secured_answer(Household &h, const uint8_t *sender, uint32_t crc, bool ack,
                          uint32_t now) {
  if (!h.on) return;
  HouseEntry *e = ack ? entryFor(h, sender, true, now) : house_find(h, sender);
  if (e == nullptr) return;
  e->answerKnown = true;
  e->answerCrc = crc;
  if (ack && (!e->crcKnown || e->crc != crc)) {
    e->crcKnown = true;
    e->crc = crc;
    h.dirty = true;
  }
}

void house_gateway_crc(Household &h, uint32_t crc) {
  if (!h.on || (h.gatewayCrcKnown && h.gatewayCrc == crc)) return;
  h.gatewayCrcKnown = true;
  h.gatewayCrc = crc;
  h.dirty = true;
}

HouseRefusal house_refusal_of(int secResult) {
  switch (secResult) {
    case SEC_RES_TAG:
      return HOUSE_REFUSED_AUTH;
    case SEC_RES_DIRECTION:
      return HOUSE_REFUSED_DIRECTION;
    case SEC_RES_SHORT:
    case SEC_RES_VERSION:
    case SEC_RES_BODY:
      return HOUSE_REFUSED_MALFORMED;
    default:
      return HOUSE_REFUSAL_KINDS;
  }
}

void house_refused(Household &h, const uint8_t *sender, HouseRefusal kind, uint32_t now) {
  if (!h.on || kind >= HOUSE_REFUSAL_KINDS) return;
  ++h.refusedTotal[kind];
  h.dirty = true;
  HouseEntry *e = entryFor(h, sender, false, now);
  if (e == nullptr) {
    ++h.refusedUnkept;
    return;
  }
  ++e->refused[kind];
  e->lastRefused = now;
}

const char *house_state(const Household &h, const HouseEntry &e, uint32_t now) {
  if (now > e.lastSeen && now - e.lastSeen > kHouseholdOfflineSec) return "offline";
  // Refused when what was heard last from it was refused.
  if (anyRefused(e) && (!e.checked || e.lastRefused >= e.lastCheck)) return "refused";
  if (!e.checked || !e.crcKnown || !h.gatewayCrcKnown) return "unknown";
  return e.crc == h.gatewayCrc ? "in step" : "behind";
}

uint32_t house_wait(const Household &h, uint32_t now) {
  if (!h.on) return UINT32_MAX;
  uint32_t due = h.dirty ? now : UINT32_MAX;
  if (h.due != 0 && h.due < due) due = h.due;
  if (due == UINT32_MAX) return UINT32_MAX;
  if (h.written && now == h.lastWrite && due <= now) due = now + 1;  // never twice in a second
  return due > now ? due - now : 0;
}

bool house_flush(Household &h, uint32_t now, const uint8_t *gatewayMac, int mode) {
  if (!h.on) return true;
  if (mode != h.writtenMode) h.dirty = true;
  if (!h.dirty && (h.due == 0 || now < h.due)) return true;
  if (h.written && now == h.lastWrite) return false;  // at most once per clock second
  // Entries not heard from for longer than the lease go; the next second a
  // state turns by time alone is noted.
  h.due = 0;
  for (size_t i = h.count; i-- > 0;) {
    const uint32_t heard = house_entry(h, i).lastSeen;
    if (heard + uint32_t(get_lease_time()) < now) {
      removeEntry(h, i);
      continue;
    }
    const uint32_t turns[2] = {heard + kHouseholdOfflineSec + 1,
                               heard + uint32_t(get_lease_time()) + 1};
    for (uint32_t t : turns) {
      if (t > now && (h.due == 0 || t < h.due)) h.due = t;
    }
  }
  FileCursor cursor{&h, now, gatewayMac, mode, SIZE_MAX, false};
  const bool ok = replaceFileContentsBy(h.path, fillFile, &cursor) == 0;
  h.written = true;
  h.lastWrite = now;
  h.writtenMode = mode;
  h.dirty = !ok;
  return ok;
}
