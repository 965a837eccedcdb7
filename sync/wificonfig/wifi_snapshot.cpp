// wifi_snapshot.cpp - the record's JSON form: rendering (with the secrets
// masked for log lines), the key reader, masking of secrets in received text.
#include <cjson/cJSON.h>

#include <cstring>

#include "json_item.h"
#include "json_text.h"
#include "secret_wipe.h"
#include "sync_log.h"
#include "wifi_config_record.h"

#define WIFI_SLOT(name) \
  { #name, sizeof(WifiConfigRecord::name), offsetof(WifiConfigRecord, name) }
const WifiSlot kWifiSlots[14] = {
    WIFI_SLOT(wlRadio),    WIFI_SLOT(wlEnbl),     WIFI_SLOT(wlSsid), WIFI_SLOT(wlHide),
    WIFI_SLOT(wlAuthMode), WIFI_SLOT(wlAuth),     WIFI_SLOT(wlWep),  WIFI_SLOT(wlWpaPsk),
    WIFI_SLOT(wlWpa),      WIFI_SLOT(wlKeyIndex), WIFI_SLOT(wlKey1), WIFI_SLOT(wlKey2),
    WIFI_SLOT(wlKey3),     WIFI_SLOT(wlKey4),
};
#undef WIFI_SLOT

namespace {
const size_t kValueWorkBuf = 128;  // the reader keeps at most 127 characters
static_assert(kValueWorkBuf <= JSON_VALUE_BUF, "the reader's output holds what it keeps");
const char kSecretMask[] = "********";
// The slots holding secrets: wlWpaPsk and wlKey1..4, one bit per kWifiSlots index.
constexpr uint32_t kSecretSlots = (1u << 7) | (0xFu << 10);

// An ASCII letter in lower case; every other byte as it is (the C locale's tolower).
unsigned char folded(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? u | 0x20 : u;
}

bool equalCaseBlind(const char *a, const char *b) {
  for (; folded(*a) == folded(*b); ++a, ++b)
    if (*a == '\0') return true;
  return false;
}

// The reader looks members up ignoring case, so secrets are matched the same way.
bool isSecretKey(const char *name) {
  if (name == nullptr) return false;
  for (int i = 0; i < 14; ++i) {
    if (((kSecretSlots >> i) & 1u) && equalCaseBlind(name, kWifiSlots[i].key)) return true;
  }
  return false;
}

// Replaces the value of every secret member, at any depth, by the mask, in
// place: the secret is wiped and released, and the member becomes a string
// that refers to the mask (a reference, so neither a wipe nor the release of
// the tree touches it).
void maskTree(cJSON *node) {
  for (cJSON *child = node ? node->child : nullptr; child; child = child->next) {
    if (jsonIsObject(node) && isSecretKey(child->string)) {
      wipeJsonItem(child);  // the secret dies with the value it is replaced with
      cJSON_Delete(child->child);
      cJSON_free(child->valuestring);
      child->child = nullptr;
      child->type = cJSON_String | cJSON_IsReference;
      child->valuestring = const_cast<char *>(kSecretMask);
    } else {
      maskTree(child);
    }
  }
}

// p starts with word (lowercase letters), in either case.
bool startsCaseBlind(const char *p, const char *word) {
  for (; *word; ++p, ++word)
    if (folded(*p) != static_cast<unsigned char>(*word)) return false;
  return true;
}

// For text that is not JSON: anything that names a secret key (in any case),
// or could spell one through an escape, is withheld whole.
bool mayHoldSecret(const char *text) {
  for (const char *p = text; *p; ++p) {
    if (*p == '\\' || startsCaseBlind(p, "wlkey") || startsCaseBlind(p, "wlwpapsk")) return true;
  }
  return false;
}
}  // namespace

namespace {

// The string value of key in the parsed root into out (zero-filled first):
// out, or nullptr when root is not an object, lacks the key or the member
// is not a string.
char *copyMember(const cJSON *root, const char *key, char *out) {
  std::memset(out, 0, JSON_VALUE_BUF);
  // The first member of that name in any case, as cJSON_GetObjectItem finds it.
  const cJSON *item = jsonIsObject(root) ? root->child : nullptr;
  while (item != nullptr && !(item->string != nullptr && equalCaseBlind(item->string, key)))
    item = item->next;
  // Only a string member counts as found.
  if (item == nullptr || !jsonIsString(item) || item->valuestring == nullptr) return nullptr;
  copyBounded(out, kValueWorkBuf, item->valuestring);
  return out;
}

}  // namespace

char *getValueFromCjsonObject(const cJSON *root, const char *key, char *out) {
  return copyMember(root, key, out);
}

char *getValueFromCjsonString(const char *json, const char *key, char *out) {
  if (out == nullptr) return nullptr;
  std::memset(out, 0, JSON_VALUE_BUF);
  if (json == nullptr || key == nullptr) return nullptr;
  cJSON *root = cJSON_Parse(json);
  if (root == nullptr) return nullptr;
  char *found = copyMember(root, key, out);
  deleteJsonWiped(root);  // the snapshot's tree holds every secret
  return found;
}

void getValuesFromCjsonString(const char *json, const char *const *keys, char *const *outs,
                              bool *found, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    std::memset(outs[i], 0, JSON_VALUE_BUF);
    found[i] = false;
  }
  if (json == nullptr) return;
  cJSON *root = cJSON_Parse(json);
  if (root == nullptr) return;
  for (size_t i = 0; i < n; ++i) found[i] = copyMember(root, keys[i], outs[i]) != nullptr;
  deleteJsonWiped(root);
}

namespace {

// Room for the fourteen members with every character of every slot escaped
// to six.
constexpr size_t kRenderBuf = 4096;
static_assert(6 * sizeof(WifiConfigRecord) + 14 * (6 * sizeof WifiSlot::key + 7) + 3 <= kRenderBuf,
              "every snapshot fits the render buffer");

// The record as the snapshot's object, as cJSON prints one unformatted:
// {"wlRadio":"1","wlEnbl":"1",...}, the fourteen members in slot order, each
// slot read to at most size-1 characters. masked: the values of the secret
// slots as the mask. out holds kRenderBuf bytes. Returns the length.
size_t writeSnapshot(const WifiConfigRecord &rec, char *out, bool masked) {
  const char *base = reinterpret_cast<const char *>(&rec);
  size_t n = 0;
  out[n++] = '{';
  for (int i = 0; i < 14; ++i) {
    const WifiSlot &slot = kWifiSlots[i];
    if (i > 0) out[n++] = ',';
    n += putJsonString(out + n, slot.key, sizeof slot.key);
    out[n++] = ':';
    if (masked && ((kSecretSlots >> i) & 1u)) {
      n += putJsonString(out + n, kSecretMask, sizeof kSecretMask);
    } else {
      n += putJsonString(out + n, base + slot.offset, slot.size - 1u);
    }
  }
  out[n++] = '}';
  out[n] = '\0';
  return n;
}

}  // namespace

int renderWifiConfigSnapshot(const WifiConfigRecord &rec, char *out, size_t cap) {
  // Into a buffer of ours, cleared after use, then checked against cap.
  char rendered[kRenderBuf];
  const size_t len = writeSnapshot(rec, rendered, false);
  int ret = CMS_RET_SUCCESS;
  if (out == nullptr || len + 1 > cap) {
    SYNC_LOG_ERROR("snapshot of %u bytes does not fit the %u-byte payload, not sent",
                   unsigned(len + 1), unsigned(cap));
    ret = CMS_RET_RESOURCE_EXCEEDED;
  } else {
    std::memcpy(out, rendered, len + 1);
  }
  wipeSecret(rendered, len);
  return ret;
}

void renderMaskedSnapshot(const WifiConfigRecord &rec, char *out, size_t cap) {
  if (out == nullptr || cap == 0) return;
  char rendered[kRenderBuf];  // holds no secret: masked
  writeSnapshot(rec, rendered, true);
  copyBounded(out, cap, rendered);
}

void maskWifiSecrets(const char *text, char *out, size_t cap) {
  if (out == nullptr || cap == 0) return;
  out[0] = '\0';
  if (text == nullptr) return;

  cJSON *root = cJSON_Parse(text);
  if (root == nullptr) {
    copyBounded(out, cap, mayHoldSecret(text) ? kSecretMask : text);
    return;
  }
  // What is logged is the tree rendered again, never the raw text, so
  // nothing that the parser skipped reaches the log.
  maskTree(root);
  char *rendered = cJSON_PrintUnformatted(root);
  deleteJsonWiped(root);
  copyBounded(out, cap, rendered ? rendered : kSecretMask);
  cJSON_free(rendered);
}

void logSafeCopy(const char *in, char *out, size_t cap) {
  if (out == nullptr || cap == 0) return;
  size_t i = 0;
  for (; in != nullptr && in[i] != '\0' && i + 1 < cap; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    out[i] = (c >= 0x20 && c <= 0x7E) ? char(c) : '?';
  }
  out[i] = '\0';
}
