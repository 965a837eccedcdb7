// plc_registry.cpp - extender registry and /tmp/plc_list.txt.
#include "plc_registry.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "file_replace.h"
#include "sync_frame.h"
#include "sync_io.h"
#include "sync_log.h"
#include "text_number.h"
#include "wifi_config_record.h"

namespace {

// The head and the lookup buckets: entries by a hash of their MAC, so a
// refresh looks at a few entries whatever the registry holds.
constexpr size_t kBuckets = 256;
// Entries come from blocks of 64 (no allocator header per entry); a removed
// entry goes to the free list and is reused by the next new one.
constexpr size_t kBlockEntries = 64;
struct EntryBlock {
  EntryBlock *nextBlock;
  PlcInfoNode entries[kBlockEntries];
};
struct ChainStore {
  PlcInfoNode head;  // first: a PlcInfoChain * is the store's address
  PlcInfoNode *buckets[kBuckets];
  EntryBlock *blocks;
  PlcInfoNode *freeEntries;  // linked through next
};

ChainStore *storeOf(PlcInfoChain *head) {
  return reinterpret_cast<ChainStore *>(head);
}

PlcInfoNode *&bucketOf(PlcInfoChain *head, uint64_t key) {
  const uint64_t h = key ^ (key >> 8) ^ (key >> 24) ^ (key >> 40);
  return storeOf(head)->buckets[h % kBuckets];
}

// Under AddressSanitizer a free entry is poisoned, so a use after removal is
// still caught.
#if defined(__SANITIZE_ADDRESS__)
void poison(PlcInfoNode *e, bool on) {
  if (on) {
    __asan_poison_memory_region(e, sizeof *e);
  } else {
    __asan_unpoison_memory_region(e, sizeof *e);
  }
}
#else
void poison(PlcInfoNode *, bool) {}
#endif

PlcInfoNode *takeEntry(PlcInfoChain *head) {
  ChainStore *store = storeOf(head);
  if (store->freeEntries == nullptr) {
    auto *b = static_cast<EntryBlock *>(std::calloc(1, sizeof(EntryBlock)));
    if (b == nullptr) return nullptr;
    b->nextBlock = store->blocks;
    store->blocks = b;
    for (size_t i = kBlockEntries; i-- > 0;) {
      b->entries[i].next = store->freeEntries;
      store->freeEntries = &b->entries[i];
      poison(&b->entries[i], true);
    }
  }
  PlcInfoNode *e = store->freeEntries;
  poison(e, false);
  store->freeEntries = e->next;
  std::memset(e, 0, sizeof *e);
  return e;
}

void giveBackEntry(PlcInfoChain *head, PlcInfoNode *e) {
  ChainStore *store = storeOf(head);
  std::memset(e, 0, sizeof *e);
  e->next = store->freeEntries;
  store->freeEntries = e;
  poison(e, true);
}

void unlinkFromBucket(PlcInfoChain *head, PlcInfoNode *e) {
  PlcInfoNode **p = &bucketOf(head, plcMacKey(e->mac));
  for (; *p != nullptr; p = &(*p)->sameBucket) {
    if (*p == e) {
      *p = e->sameBucket;
      return;
    }
  }
}

}  // namespace

bool plcTextIsClean(const char *text) {
  if (text == nullptr || text[0] == '\0') return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p < 0x21 || *p > 0x7E) return false;
  }
  return true;
}

bool plcIpIsDottedQuad(const char *text) {
  if (text == nullptr) return false;
  const char *p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;  // leading zero
    unsigned value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 3) return false;
      value = value * 10 + unsigned(*p - '0');
    }
    if (value > 255) return false;
  }
  return *p == '\0';
}

bool plcMacIsHexPairs(const char *text) {
  if (text == nullptr) return false;
  for (int i = 0; i < 17; ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return text[17] == '\0';
}

uint64_t plcMacKey(const char *text) {
  uint64_t key = 0;
  for (int i = 0; i < 17; ++i) {
    if (i % 3 == 2) continue;
    const char c = text[i];
    const unsigned v = (c >= '0' && c <= '9') ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
    key = (key << 4) | v;
  }
  return key;
}

int32_t get_plc_paramter(const char *identity, PlcInfoNode *entry) {
  std::memset(entry->ip, 0, sizeof entry->ip);
  std::memset(entry->mac, 0, sizeof entry->mac);
  entry->seen_time = 0;

  char ipBuf[JSON_VALUE_BUF];
  char macBuf[JSON_VALUE_BUF];
  if (identity != nullptr) {
    // One parse for both keys.
    static const char *const kKeys[2] = {"plcIp", "plcMac"};
    char *const outs[2] = {ipBuf, macBuf};
    bool found[2];
    getValuesFromCjsonString(identity, kKeys, outs, found, 2);
    if (found[0]) copyBounded(entry->ip, sizeof entry->ip, ipBuf);
    if (found[1]) copyBounded(entry->mac, sizeof entry->mac, macBuf);
  }
  entry->seen_time = int32_t(syncIo().now());
  return entry->seen_time;
}

PlcInfoNode *addPlcInfoToChain(const PlcInfoNode *entry, PlcInfoChain *head, bool *listChanged) {
  if (entry == nullptr || head == nullptr) return nullptr;
  // Only an IPv4 address and a MAC are recorded: nothing else belongs in the
  // list file, and nothing that could break its lines gets there.
  if (!plcIpIsDottedQuad(entry->ip) || !plcMacIsHexPairs(entry->mac)) return nullptr;

  // A refresh (the common case) looks only at the entries of one bucket.
  const uint64_t key = plcMacKey(entry->mac);
  PlcInfoNode *&bucket = bucketOf(head, key);
  for (PlcInfoNode *e = bucket; e != nullptr; e = e->sameBucket) {
    if (plcMacKey(e->mac) == key) {
      if (cmsUtl_strcmp(e->ip, entry->ip) != 0 || cmsUtl_strcmp(e->mac, entry->mac) != 0) {
        copyBounded(e->ip, sizeof e->ip, entry->ip);
        copyBounded(e->mac, sizeof e->mac, entry->mac);
        if (listChanged != nullptr) *listChanged = true;
      }
      e->seen_time = entry->seen_time;
      return e;  // still counted for the sender that first reported it
    }
  }

  // A new identity: the limits, counted only now.
  size_t count = 0;
  size_t fromSender = 0;
  PlcInfoNode *last = head;
  for (PlcInfoNode *e = head->next; e != nullptr; e = e->next) {
    if (std::memcmp(e->sender, entry->sender, sizeof e->sender) == 0) ++fromSender;
    ++count;
    last = e;
  }
  if (count >= kPlcRegistryMax) return nullptr;        // full: dropped like a failed allocation
  if (fromSender >= kPlcPerSenderMax) return nullptr;  // this sender has its share
  PlcInfoNode *e = takeEntry(head);
  if (e == nullptr) return nullptr;
  copyBounded(e->ip, sizeof e->ip, entry->ip);
  copyBounded(e->mac, sizeof e->mac, entry->mac);
  e->seen_time = entry->seen_time;
  std::memcpy(e->sender, entry->sender, sizeof e->sender);
  e->next = nullptr;
  last->next = e;
  e->sameBucket = bucket;
  bucket = e;
  if (listChanged != nullptr) *listChanged = true;
  return e;
}

PlcInfoNode *findPlcInfo(PlcInfoChain *head, const char *mac) {
  if (head == nullptr || !plcMacIsHexPairs(mac)) return nullptr;
  const uint64_t key = plcMacKey(mac);
  for (PlcInfoNode *e = bucketOf(head, key); e != nullptr; e = e->sameBucket) {
    if (plcMacKey(e->mac) == key) return e;
  }
  return nullptr;
}

size_t refreshPlcInfoChain(PlcInfoChain *head, uint32_t *oldestSeen) {
  const uint32_t now = syncIo().now();
  uint32_t oldest = now;
  size_t removed = 0;
  if (head != nullptr) {
    PlcInfoNode *prev = head;
    while (prev->next != nullptr) {
      PlcInfoNode *e = prev->next;
      if (uint32_t(e->seen_time) + uint32_t(get_lease_time()) < now) {
        prev->next = e->next;
        unlinkFromBucket(head, e);
        SYNC_LOG_DEBUG("Device %s time expired.", e->mac);
        giveBackEntry(head, e);
        ++removed;
      } else {
        if (uint32_t(e->seen_time) < oldest) oldest = uint32_t(e->seen_time);
        prev = e;
      }
    }
  }
  if (oldestSeen != nullptr) *oldestSeen = oldest;
  return removed;
}

size_t formatPlcListLine(const PlcInfoNode &e, char *line) {
  // "%18s %17s\r\n": each text right-aligned in its width (never cut).
  size_t n = 0;
  const size_t macLen = strnlen(e.mac, sizeof e.mac - 1);
  const size_t ipLen = strnlen(e.ip, sizeof e.ip - 1);
  for (size_t i = macLen; i < 18; ++i) line[n++] = ' ';
  std::memcpy(line + n, e.mac, macLen);
  n += macLen;
  line[n++] = ' ';
  for (size_t i = ipLen; i < 17; ++i) line[n++] = ' ';
  std::memcpy(line + n, e.ip, ipLen);
  n += ipLen;
  line[n++] = '\r';
  line[n++] = '\n';
  return n;
}

namespace {

void reportListFileFailure() {
  std::printf("fopen plc_list.txt failed\n");
}

}  // namespace

namespace {

// Hands the list to the file a few KiB at a time, whole lines only.
struct ListCursor {
  const PlcInfoNode *next;
};

size_t fillListLines(void *ctx, char *buf, size_t cap) {
  auto *c = static_cast<ListCursor *>(ctx);
  size_t len = 0;
  for (; c->next != nullptr && cap - len >= kPlcListLineMax; c->next = c->next->next) {
    len += formatPlcListLine(*c->next, buf + len);
  }
  return len;
}

}  // namespace

bool refresh_plc_list_file(const PlcInfoChain *head, const char *path) {
  if (path == nullptr) path = kPlcListFile;
  ListCursor cursor{head != nullptr ? head->next : nullptr};
  const bool ok = replaceFileContentsBy(path, fillListLines, &cursor) == 0;
  if (!ok) reportListFileFailure();
  return ok;
}

PlcInfoChain *newPlcInfoChain() {
  auto *store = static_cast<ChainStore *>(std::calloc(1, sizeof(ChainStore)));
  return store != nullptr ? &store->head : nullptr;
}

void freePlcInfoChain(PlcInfoChain *head) {
  if (head == nullptr) return;
  ChainStore *store = storeOf(head);
  for (EntryBlock *b = store->blocks; b != nullptr;) {
    EntryBlock *next = b->nextBlock;
    for (PlcInfoNode &e : b->entries) poison(&e, false);
    std::free(b);
    b = next;
  }
  std::free(store);
}

size_t plcInfoCount(const PlcInfoChain *head) {
  size_t n = 0;
  if (head == nullptr) return 0;
  for (const PlcInfoNode *e = head->next; e != nullptr; e = e->next) ++n;
  return n;
}
