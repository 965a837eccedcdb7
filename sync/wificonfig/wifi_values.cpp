// wifi_values.cpp - what a radio accepts in each slot of a received
// configuration, checked before anything of it is stored.
#include <cstring>

#include "wifi_config_record.h"

namespace {

// The mode and cipher words the platform's radio knows, one list per slot.
// Each list is its words one after the other, each ended by a NUL, and an
// empty word at the end: no table of pointers (nor their relocations).
const char kAuthModeWords[] =
    "open\0shared\0radius\0wpa\0psk\0wpa2\0psk2\0wpa wpa2\0psk psk2\0sae\0psk2 sae\0";
const char kWepWords[] = "enabled\0disabled\0";
const char kWpaWords[] = "aes\0tkip\0tkip+aes\0";

enum ValueRule : uint8_t { RULE_NUMBER, RULE_SSID, RULE_WORD, RULE_PSK, RULE_WEP_KEY };
enum WordList : uint8_t { WORDS_NONE, WORDS_AUTH_MODE, WORDS_WEP, WORDS_WPA };

// One row per slot, in record order (the index of kWifiSlots).
struct SlotRule {
  ValueRule rule;
  uint8_t min, max;  // RULE_NUMBER: decimal digits within [min, max]
  bool emptyOk;      // the empty text passes (a setting that is not in use)
  WordList words;    // RULE_WORD
};

const SlotRule kSlotRules[14] = {
    {RULE_NUMBER, 0, 1, false, WORDS_NONE},     // wlRadio
    {RULE_NUMBER, 0, 1, false, WORDS_NONE},     // wlEnbl
    {RULE_SSID, 0, 0, false, WORDS_NONE},       // wlSsid
    {RULE_NUMBER, 0, 1, false, WORDS_NONE},     // wlHide
    {RULE_WORD, 0, 0, false, WORDS_AUTH_MODE},  // wlAuthMode
    {RULE_NUMBER, 0, 1, false, WORDS_NONE},     // wlAuth
    {RULE_WORD, 0, 0, false, WORDS_WEP},        // wlWep
    {RULE_PSK, 0, 0, true, WORDS_NONE},         // wlWpaPsk: empty when no key is set
    {RULE_WORD, 0, 0, false, WORDS_WPA},        // wlWpa
    // wlKeyIndex: 1 to 4 name a key; 0 and the empty text are what a gateway
    // whose interface names no key set in use has and sends.
    {RULE_NUMBER, 0, 4, true, WORDS_NONE},
    {RULE_WEP_KEY, 0, 0, true, WORDS_NONE},  // wlKey1..4: empty when unused
    {RULE_WEP_KEY, 0, 0, true, WORDS_NONE},
    {RULE_WEP_KEY, 0, 0, true, WORDS_NONE},
    {RULE_WEP_KEY, 0, 0, true, WORDS_NONE},
};

const char *wordsOf(WordList list) {
  switch (list) {
    case WORDS_AUTH_MODE:
      return kAuthModeWords;
    case WORDS_WEP:
      return kWepWords;
    case WORDS_WPA:
      return kWpaWords;
    default:
      return "";
  }
}

constexpr int kSlotKeyIndex = 9;
constexpr int32_t kBitsKeyBlock = 0x3E00;

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool allOf(const char *s, bool (*pred)(unsigned char)) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
    if (!pred(*p)) return false;
  return true;
}

bool isPrintableAscii(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

bool numberInRange(const char *s, int32_t min, int32_t max) {
  if (*s == '\0') return false;
  int64_t value = 0;
  for (const char *p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > max) return false;
  }
  return value >= min;
}

// Valid UTF-8 (shortest form, no surrogates, at most U+10FFFF) without C0,
// DEL or C1 control characters.
bool isCleanUtf8(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  while (*p) {
    const unsigned char c = *p;
    uint32_t cp;
    int more;
    if (c < 0x80) {
      cp = c;
      more = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      more = 3;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;  // also stops at the NUL
      cp = (cp << 6) | (*p & 0x3F);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

bool inWords(const char *s, const char *words) {
  for (; *words; words += std::strlen(words) + 1)
    if (std::strcmp(s, words) == 0) return true;
  return false;
}

bool passes(const SlotRule &r, const char *s) {
  const size_t len = std::strlen(s);
  if (len == 0 && r.emptyOk) return true;
  switch (r.rule) {
    case RULE_NUMBER:
      return numberInRange(s, r.min, r.max);
    case RULE_SSID:
      return len >= 1 && len <= 32 && isCleanUtf8(s);
    case RULE_WORD:
      return inWords(s, wordsOf(r.words));
    case RULE_PSK:
      return (len >= 8 && len <= 63 && allOf(s, isPrintableAscii)) ||
             (len == 64 && allOf(s, isHex));
    case RULE_WEP_KEY:
      return ((len == 5 || len == 13) && allOf(s, isPrintableAscii)) ||
             ((len == 10 || len == 26) && allOf(s, isHex));
  }
  return false;
}

}  // namespace

int wifiRecordFirstBadSlot(const WifiConfigRecord &rec, int32_t mask, uint32_t slotsPresent,
                           uint32_t tooLong) {
  if (mask < 0) return -1;
  const char *base = reinterpret_cast<const char *>(&rec);
  for (int i = 0; i < 14; ++i) {
    const bool applied = i < kSlotKeyIndex ? ((mask >> i) & 1) != 0 : (mask & kBitsKeyBlock) != 0;
    if (!applied || !((slotsPresent >> i) & 1u)) continue;
    const WifiSlot &slot = kWifiSlots[i];
    const char *text = base + slot.offset;
    if ((tooLong >> i) & 1u) return i;
    if (strnlen(text, slot.size) >= slot.size) return i;  // not a NUL-ended slot
    if (!passes(kSlotRules[i], text)) return i;
  }
  return -1;
}

namespace {

constexpr int kSlotAuthMode = 4;
constexpr int kSlotWep = 6;
constexpr int kSlotWpaPsk = 7;
constexpr int kSlotWpa = 8;
constexpr int kSlotKey1 = 10;

bool isPskMode(const char *m) {
  return inWords(m, "psk\0psk2\0psk psk2\0");
}

bool isSaeMode(const char *m) {
  return inWords(m, "sae\0psk2 sae\0");
}

}  // namespace

const char *wifiRecordBadCombination(const WifiConfigRecord &rec, int32_t mask,
                                     uint32_t slotsPresent) {
  if (mask < 0) return nullptr;
  auto applied = [&](int i) {
    const bool bit = i < kSlotKeyIndex ? ((mask >> i) & 1) != 0 : (mask & kBitsKeyBlock) != 0;
    return bit && ((slotsPresent >> i) & 1u) != 0;
  };
  const bool mode = applied(kSlotAuthMode);
  const bool wep = applied(kSlotWep);
  if (mode && isPskMode(rec.wlAuthMode) && applied(kSlotWpaPsk) && rec.wlWpaPsk[0] == '\0')
    return "wlAuthMode and wlWpaPsk";
  // WPA3 in these slots: the pre-shared key is its password (the slots carry
  // no other), so a passphrase rather than 64 hex digits, and the cipher aes.
  if (mode && isSaeMode(rec.wlAuthMode)) {
    if (applied(kSlotWpaPsk) && (rec.wlWpaPsk[0] == '\0' || std::strlen(rec.wlWpaPsk) == 64))
      return "wlAuthMode and wlWpaPsk";
    if (applied(kSlotWpa) && std::strcmp(rec.wlWpa, "aes") != 0) return "wlAuthMode and wlWpa";
  }
  if (mode && wep && std::strcmp(rec.wlAuthMode, "shared") == 0 &&
      std::strcmp(rec.wlWep, "enabled") != 0)
    return "wlAuthMode and wlWep";
  if (wep && std::strcmp(rec.wlWep, "enabled") == 0 && applied(kSlotKeyIndex)) {
    // WEP on: the index must name a key, and that key must be there.
    static const char *const kNamed[4] = {
        "wlWep, wlKeyIndex and wlKey1", "wlWep, wlKeyIndex and wlKey2",
        "wlWep, wlKeyIndex and wlKey3", "wlWep, wlKeyIndex and wlKey4"};
    const int32_t k = wifiSlotToInt(rec.wlKeyIndex);
    if (k < 1 || k > 4) return "wlWep and wlKeyIndex";
    const char *key = reinterpret_cast<const char *>(&rec) + kWifiSlots[kSlotKey1 + k - 1].offset;
    if (applied(kSlotKey1 + k - 1) && key[0] == '\0') return kNamed[k - 1];
  }
  return nullptr;
}
