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

namespace {

// The last second anything was heard from the extender of node and r.
uint32_t lastHeard(const PlcInfoNode *node, const HouseRefused *r) {
  const uint32_t seen = node != nullptr ? uint32_t(node->seen_time) : 0;
  return r != nullptr && r->lastSeen > seen ? r->lastSeen : seen;
}

// ---- the file --------------------------------------------------------------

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

// The text being put together: cap bytes at buf, len of them used.
struct Out {
  char *buf;
  size_t cap;
  size_t len;
};

// Appends printf output; the caller leaves room for the longest piece.
void put(Out &o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void put(Out &o, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(o.buf + o.len, o.cap - o.len, fmt, ap);
  va_end(ap);
  if (n > 0) o.len += size_t(n) < o.cap - o.len ? size_t(n) : o.cap - o.len - 1;
}

// A value of the file as its text: a time, a CRC in quotes, or null when
// there is none.
struct ValueText {
  char s[16];
};
ValueText timeText(bool known, uint32_t t) {
  ValueText v = {"null"};
  if (known) std::snprintf(v.s, sizeof v.s, "%" PRIu32, t);
  return v;
}
ValueText crcText(bool known, uint32_t crc) {
  ValueText v = {"null"};
  if (known) std::snprintf(v.s, sizeof v.s, "\"0x%08" PRIX32 "\"", crc);
  return v;
}

// ,"refused":{...}: frames refused by kind (HouseRefusal order).
void putRefused(Out &o, const uint64_t *n) {
  put(o,
      ",\"refused\":{\"auth\":%" PRIu64 ",\"direction\":%" PRIu64 ",\"malformed\":%" PRIu64
      ",\"plain\":%" PRIu64 "}",
      n[HOUSE_REFUSED_AUTH], n[HOUSE_REFUSED_DIRECTION], n[HOUSE_REFUSED_MALFORMED],
      n[HOUSE_REFUSED_PLAIN]);
}

// The longest entry is below this (texts are bounded, numbers 10 digits).
constexpr size_t kEntryTextMax = 512;

struct FileCursor {
  Household *h;
  const PlcInfoNode *node;  // the next registry entry to write
  size_t refused;           // then the next refused-frames entry to look at
  uint32_t now;
  const uint8_t *gatewayMac;
  int mode;
  bool head, first, done;
};

void putHead(const FileCursor &c, Out &o) {
  const Household &h = *c.h;
  put(o,
      "{\"version\":1,\"written\":%" PRIu32 ",\"offlineAfterSeconds\":%" PRIu32
      ",\"timesRefreshSeconds\":%" PRIu32 ",\"gateway\":{\"mac\":\"%s\",\"mode\":%s,\"crc\":%s}",
      c.now, kHouseholdOfflineSec, kHouseTimesRefreshSec, macText(c.gatewayMac).s, modeName(c.mode),
      crcText(h.gatewayCrcKnown, h.gatewayCrc).s);
  putRefused(o, h.refusedTotal);
  put(o, ",\"extenders\":[");
}

// One extender: a registry entry (node), its refused frames (r), or both.
void putEntry(FileCursor &c, const PlcInfoNode *node, const HouseRefused *r, Out &o) {
  const uint8_t flags = node != nullptr ? node->house : 0;
  const bool checked = (flags & HOUSE_CHECKED) != 0;
  uint32_t firstSeen = checked ? node->firstCheck : uint32_t(node != nullptr ? node->seen_time : 0);
  if (r != nullptr && (node == nullptr || r->firstSeen < firstSeen)) firstSeen = r->firstSeen;
  // The registry holds only a dotted-quad IP and six hex pairs: nothing to escape.
  put(o,
      "%s\n{\"mac\":\"%s\",\"ip\":\"%s\",\"plcMac\":\"%s\",\"mode\":%s,\"state\":\"%s\""
      ",\"firstSeen\":%" PRIu32 ",\"lastSeen\":%" PRIu32
      ",\"firstCheck\":%s,\"lastCheck\":%s,\"crc\":%s",
      c.first ? "" : ",", macText(node != nullptr ? node->sender : r->sender).s,
      node != nullptr ? node->ip : "", node != nullptr ? node->mac : "",
      node == nullptr                ? "null"
      : (flags & HOUSE_SECURED) != 0 ? "\"secured\""
                                     : "\"plain\"",
      house_state(*c.h, node, r, c.now), firstSeen, lastHeard(node, r),
      timeText(checked, checked ? node->firstCheck : 0).s,
      timeText(node != nullptr, node != nullptr ? uint32_t(node->seen_time) : 0).s,
      crcText((flags & HOUSE_CRC_KNOWN) != 0, node != nullptr ? node->crc : 0).s);
  c.first = false;
  uint64_t n[HOUSE_REFUSAL_KINDS] = {};
  for (int k = 0; r != nullptr && k < HOUSE_REFUSAL_KINDS; ++k) n[k] = r->count[k];
  putRefused(o, n);
  put(o, ",\"lastRefused\":%s}", timeText(r != nullptr, r != nullptr ? r->lastSeen : 0).s);
}

// The registry's entries in its order (each with the refused frames of its
// sender), then the senders of refused frames that never checked in.
size_t fillFile(void *ctx, char *buf, size_t cap) {
  auto *c = static_cast<FileCursor *>(ctx);
  Out o = {buf, cap, 0};
  if (c->done) return 0;
  if (!c->head) {
    putHead(*c, o);
    c->head = true;
  }
  for (; c->node != nullptr && cap - o.len > kEntryTextMax; c->node = c->node->next) {
    HouseRefused *r = house_find_refused(*c->h, c->node->sender);
    if (r != nullptr) r->listed = true;
    putEntry(*c, c->node, r, o);
  }
  for (; c->node == nullptr && c->refused < kHouseRefusedMax && cap - o.len > kEntryTextMax;
       ++c->refused) {
    HouseRefused &r = c->h->refused[c->refused];
    if (r.used && !r.listed) putEntry(*c, nullptr, &r, o);
    r.listed = false;
  }
  if (c->node == nullptr && c->refused >= kHouseRefusedMax && cap - o.len > 8) {
    put(o, "\n]}\n");
    c->done = true;
  }
  return o.len;
}

}  // namespace

bool house_init(Household &h, const char *listPath) {
  std::memset(&h, 0, sizeof h);
  if (listPath == nullptr) listPath = kPlcListFile;
  const char *slash = std::strrchr(listPath, '/');
  const size_t dirLen = slash != nullptr ? size_t(slash - listPath) + 1 : 0;
  const size_t nameLen = std::strlen(kHouseholdFileName);
  h.path = static_cast<char *>(std::calloc(1, dirLen + nameLen + 1));  // as the registry allocates
  if (h.path == nullptr) return false;
  std::memcpy(h.path, listPath, dirLen);
  std::memcpy(h.path + dirLen, kHouseholdFileName, nameLen + 1);
  h.on = true;
  h.dirty = true;  // the first pass writes the (empty) household
  return true;
}

void house_free(Household &h) {
  std::free(h.path);
  std::memset(&h, 0, sizeof h);
}

void house_check(Household &h, PlcInfoNode *node, const uint8_t *sender, bool secured,
                 uint32_t heldCrc, uint32_t now) {
  if (!h.on || node == nullptr) return;
  const uint8_t flagsBefore = node->house;
  const uint32_t crcBefore = node->crc;
  if ((node->house & HOUSE_CHECKED) == 0) node->firstCheck = now;
  node->house |= HOUSE_CHECKED;
  if (secured) {
    for (HouseAck &a : h.acks) {
      if (a.used && std::memcmp(a.sender, sender, 6) == 0) {
        a.used = false;
        house_secured_ack(h, node, sender, a.crc);
      }
    }
    node->house |= HOUSE_SECURED;
    if ((node->house & HOUSE_ANSWER_KNOWN) != 0) {
      node->house |= HOUSE_CRC_KNOWN;
      node->crc = node->answerCrc;
    }
  } else {
    node->house = uint8_t((node->house & ~(HOUSE_SECURED | HOUSE_ANSWER_KNOWN)) | HOUSE_CRC_KNOWN);
    node->crc = heldCrc;
  }
  // What the file shows of it: mode, first check, the CRC it holds.
  const uint8_t shown = HOUSE_CHECKED | HOUSE_SECURED | HOUSE_CRC_KNOWN;
  if ((flagsBefore & shown) != (node->house & shown) || crcBefore != node->crc) {
    h.dirty = true;
  } else {
    h.timesStale = true;
  }
}

void house_secured_ok(Household &h, PlcInfoNode *node, uint32_t crc) {
  if (!h.on || node == nullptr) return;
  node->house |= HOUSE_ANSWER_KNOWN;
  node->answerCrc = crc;
}

void house_secured_ack(Household &h, PlcInfoNode *node, const uint8_t *sender, uint32_t crc) {
  if (!h.on) return;
  if (node == nullptr) {
    HouseAck &a = h.acks[h.nextAck];
    h.nextAck = uint8_t((h.nextAck + 1) % kHouseAcksMax);
    a.used = true;
    std::memcpy(a.sender, sender, 6);
    a.crc = crc;
    return;
  }
  node->house |= HOUSE_ANSWER_KNOWN | HOUSE_CRC_KNOWN;
  node->answerCrc = node->crc = crc;
  h.dirty = true;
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

HouseRefused *house_find_refused(Household &h, const uint8_t *sender) {
  for (HouseRefused &r : h.refused) {
    if (r.used && std::memcmp(r.sender, sender, 6) == 0) return &r;
  }
  return nullptr;
}

void house_refused(Household &h, const uint8_t *sender, HouseRefusal kind, uint32_t now) {
  if (!h.on || kind >= HOUSE_REFUSAL_KINDS) return;
  ++h.refusedTotal[kind];
  h.dirty = true;
  HouseRefused *r = house_find_refused(h, sender);
  if (r == nullptr) {
    // A free entry, else the one heard from longest ago.
    r = &h.refused[0];
    for (HouseRefused &c : h.refused) {
      if (!c.used) {
        r = &c;
        break;
      }
      if (c.lastSeen < r->lastSeen) r = &c;
    }
    std::memset(r, 0, sizeof *r);
    r->used = true;
    std::memcpy(r->sender, sender, 6);
    r->firstSeen = now;
  }
  ++r->count[kind];
  r->lastSeen = now;
}

const char *house_state(const Household &h, const PlcInfoNode *node, const HouseRefused *r,
                        uint32_t now) {
  const uint32_t heard = lastHeard(node, r);
  if (now > heard && now - heard > kHouseholdOfflineSec) return "offline";
  // Refused when what was heard last from it was refused.
  if (r != nullptr && (node == nullptr || r->lastSeen >= uint32_t(node->seen_time))) {
    return "refused";
  }
  if (node == nullptr || (node->house & HOUSE_CRC_KNOWN) == 0 || !h.gatewayCrcKnown) {
    return "unknown";
  }
  return node->crc == h.gatewayCrc ? "in step" : "behind";
}

uint32_t house_wait(const Household &h, uint32_t now) {
  if (!h.on) return UINT32_MAX;
  uint32_t due = h.dirty ? now : UINT32_MAX;
  if (h.due != 0 && h.due < due) due = h.due;
  if (h.timesStale && h.lastWrite + kHouseTimesRefreshSec < due) {
    due = h.lastWrite + kHouseTimesRefreshSec;
  }
  if (due == UINT32_MAX) return UINT32_MAX;
  if (h.written && now == h.lastWrite && due <= now) due = now + 1;  // never twice in a second
  return due > now ? due - now : 0;
}

bool house_flush(Household &h, const PlcInfoChain *chain, uint32_t now, const uint8_t *gatewayMac,
                 int mode) {
  if (!h.on) return true;
  if (mode != h.writtenMode) h.dirty = true;
  if (h.timesStale &&
      (!h.written || now < h.lastWrite || now >= h.lastWrite + kHouseTimesRefreshSec)) {
    h.dirty = true;
  }
  if (!h.dirty && (h.due == 0 || now < h.due)) return true;
  if (h.written && now == h.lastWrite) return false;  // at most once per clock second
  // Senders of refused frames not heard from for longer than the lease go;
  // the next second a state turns offline by time alone is noted.
  h.due = 0;
  auto turnsAt = [&](uint32_t heard) {
    const uint32_t t = heard + kHouseholdOfflineSec + 1;
    if (t > now && (h.due == 0 || t < h.due)) h.due = t;
  };
  for (HouseRefused &r : h.refused) {
    if (r.used && r.lastSeen + uint32_t(get_lease_time()) < now) r.used = false;
    if (r.used) turnsAt(r.lastSeen);
  }
  const PlcInfoNode *first = chain != nullptr ? chain->next : nullptr;
  for (const PlcInfoNode *e = first; e != nullptr; e = e->next) turnsAt(uint32_t(e->seen_time));

  FileCursor cursor{&h, first, 0, now, gatewayMac, mode, false, true, false};
  const bool ok = replaceFileContentsBy(h.path, fillFile, &cursor) == 0;
  for (HouseRefused &r : h.refused) r.listed = false;  // also after a write cut short
  h.written = true;
  h.lastWrite = now;
  h.writtenMode = mode;
  h.dirty = !ok;
  h.timesStale = false;
  return ok;
}
