// cms_objects.cpp - data-model objects, flash save, synchronisation settings
// and start-up of the local platform.
//
// Instance paths:
//   radio r (1, 2, ...)        depth 2 {1, r}
//   Wi-Fi interface i          depth 3 {1, 1, i+1}
//   key k of either set        depth 4 {1, 1, i+1, k+1}   (oid 57 or 58)
//   powerline interface j      depth 2 {1, j+1}
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cms_local.h"
#include "cms_session.h"

// Serves the session's model to C callers as separately allocated objects and takes changed
// objects back into it. An oid and an instance path are resolved to positions in the model's
// vectors, from which an object is copied out or into which one is written. Both directions work
// on the one model in session(), so the session must be open and hold the lock before the object,
// save or sync-settings calls. A set changes the model in memory and marks it dirty; the flash
// file is written only by the separate save call.
cms_mdm_lib_ctx mdmLibCtx = {0, 0};

namespace cmslocal {
namespace {

// Where an instance sits in the model. For radios index 0 means radioSetting and radioBand, and
// index 1 means moreRadios[0]; key stays 0 except for key objects. The positions hold only while
// the model's vectors keep their size and order, so an Inst is used at once and not kept.
struct Inst {
  cms_instance_path path;
  size_t index;  // interface or plc index
  size_t key;    // key index for key objects
};

// Does no bounds check of its own: nums may hold at most CMS_INSTANCE_DEPTH_MAX numbers. Each
// number used becomes one level, so {1, 1, 3} has depth 3 and names the third Wi-Fi interface.
cms_instance_path makePath(std::initializer_list<uint32_t> nums) {
  cms_instance_path p{};
  for (uint32_t n : nums) p.inst[p.depth++] = n;
  return p;
}

// Only the first depth numbers count, whatever a caller left in the slots after them. The depth
// check comes first because it bounds the memcmp.
bool samePath(const cms_instance_path &a, const cms_instance_path &b) {
  if (a.depth != b.depth || a.depth > CMS_INSTANCE_DEPTH_MAX) return false;
  return std::memcmp(a.inst, b.inst, a.depth * sizeof a.inst[0]) == 0;
}

// Orders paths number by number, a path coming before the longer ones that begin with it: {1,1,2}
// < {1,1,2,1} < {1,1,3}. findInstance visits each oid's instances in this same order, which is
// what lets walk stop at the first match.
bool pathLess(const cms_instance_path &a, const cms_instance_path &b) {
  int n = a.depth < b.depth ? a.depth : b.depth;
  if (n > CMS_INSTANCE_DEPTH_MAX) n = CMS_INSTANCE_DEPTH_MAX;
  for (int i = 0; i < n; ++i)
    if (a.inst[i] != b.inst[i]) return a.inst[i] < b.inst[i];
  return a.depth < b.depth;
}

// A path no model can hold (deeper than its six numbers) is a bad argument.
bool validPath(const cms_instance_path *p) {
  return p && p->depth <= CMS_INSTANCE_DEPTH_MAX;
}

// True only for strictly deeper paths, so a parent is not below itself. A parent of depth 0 has
// everything deeper below it, as zero bytes are compared.
bool below(const cms_instance_path &parent, const cms_instance_path &p) {
  if (p.depth <= parent.depth) return false;
  return std::memcmp(parent.inst, p.inst, parent.depth * sizeof p.inst[0]) == 0;
}

// Visits the instances of oid in model order until visit returns true; the
// instance it stopped at, or none. No list is built: a walk runs this once
// per delivered object.
template <typename Visit>
bool findInstance(const Model &m, uint32_t oid, Visit visit, Inst *found) {
  // Writes *found only for the accepted instance; after a false result it still holds what the
  // caller put there.
  auto hit = [&](const Inst &in) {
    if (!visit(in)) return false;
    *found = in;
    return true;
  };
  switch (oid) {
    case CMS_OID_RADIO:
      if (!m.radioSetting) return false;  // no radio object, nor those after it
      // Runs to r == size() because the first radio is not in moreRadios: with one entry there, r
      // takes 0 and 1 and gives {1,1} and {1,2}. Powerline interfaces use paths of the same shape,
      // so a path identifies an instance only together with its oid.
      for (size_t r = 0; r <= m.moreRadios.size(); ++r)
        if (hit({makePath({1, uint32_t(r + 1)}), r, 0})) return true;
      return false;
    case CMS_OID_WIFI_INTF:
      for (size_t i = 0; i < m.wifi.size(); ++i)
        if (hit({makePath({1, 1, uint32_t(i + 1)}), i, 0})) return true;
      return false;
    case CMS_OID_WEP_KEY_SET1:
    case CMS_OID_WEP_KEY_SET0:
      // Interface by interface, then key by key, which keeps the paths ascending. An interface
      // with no keys in this set adds nothing, and the walk goes on with the next one.
      for (size_t i = 0; i < m.wifi.size(); ++i) {
        size_t n = oid == CMS_OID_WEP_KEY_SET1 ? m.wifi[i].keys1.size() : m.wifi[i].keys0.size();
        for (size_t k = 0; k < n; ++k)
          if (hit({makePath({1, 1, uint32_t(i + 1), uint32_t(k + 1)}), i, k})) return true;
      }
      return false;
    case CMS_OID_PLC_INTF:
      for (size_t j = 0; j < m.plc.size(); ++j)
        if (hit({makePath({1, uint32_t(j + 1)}), j, 0})) return true;
      return false;
    default:
      return false;
  }
}

// The instance of oid at exactly path.
bool instanceAt(const Model &m, uint32_t oid, const cms_instance_path &path, Inst *found) {
  return findInstance(
      m, oid, [&](const Inst &in) { return samePath(in.path, path); }, found);
}

char *dupText(const std::string &s) {
  return strdup(s.c_str());
}
std::string fromText(const char *p) {
  return p ? p : "";
}

// T must begin with its uint32_t oid, as store, textsFit and cmsObj_free read the type from there.
// The zeroed memory leaves unset text pointers null, which free accepts.
template <typename T>
T *newObj(uint32_t oid) {
  T *o = static_cast<T *>(std::calloc(1, sizeof(T)));
  if (o) o->oid = oid;
  return o;
}

// Copies one instance into a new object that the caller owns and gives back through cmsObj_free.
// The texts are duplicates, so later changes to the model don't reach an object already handed
// out. The instance must come from findInstance on this same model, since its indexes are used
// unchecked.
void *deliver(const Model &m, uint32_t oid, const Inst &in) {
  if (oid == CMS_OID_RADIO) {
    auto *o = newObj<cms_radio_obj>(oid);
    if (!o) return nullptr;
    o->radioSetting = in.index == 0 ? *m.radioSetting : m.moreRadios[in.index - 1].setting;
    o->band = dupText(in.index == 0 ? m.radioBand : m.moreRadios[in.index - 1].band);
    return o;
  }
  if (oid == CMS_OID_WIFI_INTF) {
    const WifiIntf &w = m.wifi[in.index];
    auto *o = newObj<cms_wifi_intf_obj>(oid);
    if (!o) return nullptr;
    o->name = dupText(w.name);
    o->enable = w.enable;
    o->ssid = dupText(w.ssid);
    o->hide = w.hide;
    o->authMode = dupText(w.authMode);
    o->auth = w.auth;
    o->wep = dupText(w.wep);
    o->wpaPsk = dupText(w.wpaPsk);
    o->wpa = dupText(w.wpa);
    o->keySet = w.keySet;
    o->keyIndex1 = w.keyIndex1;
    o->keyIndex0 = w.keyIndex0;
    o->saePassword = dupText(w.saePassword);
    o->mfp = w.mfp;
    o->radio = w.radio;
    return o;
  }
  if (oid == CMS_OID_WEP_KEY_SET1 || oid == CMS_OID_WEP_KEY_SET0) {
    const WifiIntf &w = m.wifi[in.index];
    auto *o = newObj<cms_wep_key_obj>(oid);
    if (o) o->key = dupText(oid == CMS_OID_WEP_KEY_SET1 ? w.keys1[in.key] : w.keys0[in.key]);
    return o;
  }
  if (oid == CMS_OID_PLC_INTF) {
    auto *o = newObj<cms_plc_intf_obj>(oid);
    const auto &mac = m.plc[in.index].macAddress;
    // An absent address stays a null pointer, distinct from an empty text; store keeps the same
    // distinction on the way back.
    if (o && mac) o->macAddress = dupText(*mac);
    return o;
  }
  return nullptr;
}

// Overwrites the instance with all the object's fields except a radio's band, so a caller changing
// one field starts from an object it got. The object's oid must be the one the instance was looked
// up with, or the indexes would point into the wrong vector. Null texts become empty ones.
void store(Model &m, const void *obj, const Inst &in) {
  uint32_t oid = *static_cast<const uint32_t *>(obj);
  if (oid == CMS_OID_RADIO) {
    // The band is what the radio is built for: it is read, never stored.
    const int32_t setting = static_cast<const cms_radio_obj *>(obj)->radioSetting;
    if (in.index == 0)
      m.radioSetting = setting;
    else
      m.moreRadios[in.index - 1].setting = setting;
  } else if (oid == CMS_OID_WIFI_INTF) {
    auto *o = static_cast<const cms_wifi_intf_obj *>(obj);
    WifiIntf &w = m.wifi[in.index];
    w.name = fromText(o->name);
    w.enable = o->enable;
    w.ssid = fromText(o->ssid);
    w.hide = o->hide;
    w.authMode = fromText(o->authMode);
    w.auth = o->auth;
    w.wep = fromText(o->wep);
    wipeText(w.wpaPsk);  // the old key's buffer is released by the assignment
    w.wpaPsk = fromText(o->wpaPsk);
    w.wpa = fromText(o->wpa);
    w.keySet = o->keySet;
    w.keyIndex1 = o->keyIndex1;
    w.keyIndex0 = o->keyIndex0;
    wipeText(w.saePassword);
    w.saePassword = fromText(o->saePassword);
    w.mfp = o->mfp;
    w.radio = o->radio;
  } else if (oid == CMS_OID_WEP_KEY_SET1 || oid == CMS_OID_WEP_KEY_SET0) {
    auto &keys = oid == CMS_OID_WEP_KEY_SET1 ? m.wifi[in.index].keys1 : m.wifi[in.index].keys0;
    wipeText(keys[in.key]);
    keys[in.key] = fromText(static_cast<const cms_wep_key_obj *>(obj)->key);
  } else if (oid == CMS_OID_PLC_INTF) {
    const char *mac = static_cast<const cms_plc_intf_obj *>(obj)->macAddress;
    m.plc[in.index].macAddress = mac ? std::optional<std::string>(mac) : std::nullopt;
  }
}

// The texts of an object to be stored, each within its field's limit.
bool textsFit(const void *obj, std::string *err) {
  // A null text fits, as store turns it into an empty or absent one. The field names must be ones
  // textLimit knows: for others it returns 0, and any non-empty text would be refused.
  auto fits = [err](const char *text, const char *field) {
    size_t limit = textLimit(field);
    if (!text || std::strlen(text) <= limit) return true;
    *err = std::string(field) + ": longer than " + std::to_string(limit) + " characters";
    return false;
  };
  uint32_t oid = *static_cast<const uint32_t *>(obj);
  if (oid == CMS_OID_WIFI_INTF) {
    auto *o = static_cast<const cms_wifi_intf_obj *>(obj);
    return fits(o->name, "name") && fits(o->ssid, "ssid") && fits(o->authMode, "authMode") &&
           fits(o->wep, "wep") && fits(o->wpaPsk, "wpaPsk") && fits(o->wpa, "wpa") &&
           fits(o->saePassword, "saePassword");
  }
  if (oid == CMS_OID_WEP_KEY_SET1 || oid == CMS_OID_WEP_KEY_SET0)
    return fits(static_cast<const cms_wep_key_obj *>(obj)->key,
                oid == CMS_OID_WEP_KEY_SET1 ? "keys1" : "keys0");
  if (oid == CMS_OID_PLC_INTF)
    return fits(static_cast<const cms_plc_intf_obj *>(obj)->macAddress, "macAddress");
  // Radios end up here: their band is not checked because store ignores it.
  return true;
}

// The model to work on: lock held by this process and readable.
Model *usable(const char *func) {
  Session &s = session();
  if (!s.open || !s.held) {
    platformError(func, __LINE__, "data model used without the lock");
    return nullptr;
  }
  if (!s.modelOk) return nullptr;  // refresh() has said why
  return &s.model;
}

// One step of an iteration whose only state is the caller's path: depth 0 starts it, and each
// success moves path to the instance delivered. With path {1,1,1}, the next Wi-Fi interface is
// {1,1,2}. The given path needn't exist itself, as only the order counts. On any failure, the end
// included, path keeps its value.
int walk(const char *func, uint32_t oid, const cms_instance_path *parent, cms_instance_path *path,
         void **obj) {
  // Cleared before any check, so after a failure the caller holds null, which cmsObj_free accepts.
  if (obj) *obj = nullptr;
  if (!validPath(path) || !obj || (parent && !validPath(parent))) return CMS_RET_INVALID_ARGUMENTS;
  Model *m = usable(func);
  if (!m) return CMS_RET_INTERNAL_ERROR;
  // The first instance (below parent) after path.
  Inst in{};
  auto next = [&](const Inst &i) {
    return (!parent || below(*parent, i.path)) && (path->depth == 0 || pathLess(*path, i.path));
  };
  if (!findInstance(*m, oid, next, &in)) return CMS_RET_NO_MORE_INSTANCES;
  *obj = deliver(*m, oid, in);
  if (!*obj) return CMS_RET_RESOURCE_EXCEEDED;
  *path = in.path;
  return CMS_RET_SUCCESS;
}

}  // namespace
}  // namespace cmslocal

using namespace cmslocal;

extern "C" {

int cmsObj_get(uint32_t oid, const cms_instance_path *path, uint32_t flags, void **obj) {
  (void)flags;
  if (obj) *obj = nullptr;
  if (!validPath(path) || !obj) return CMS_RET_INVALID_ARGUMENTS;
  Model *m = usable(__func__);
  if (!m) return CMS_RET_INTERNAL_ERROR;
  Inst in{};
  if (!instanceAt(*m, oid, *path, &in)) return CMS_RET_OBJECT_NOT_FOUND;
  *obj = deliver(*m, oid, in);
  return *obj ? CMS_RET_SUCCESS : CMS_RET_RESOURCE_EXCEEDED;
}

int cmsObj_getNext(uint32_t oid, cms_instance_path *path, void **obj) {
  return walk(__func__, oid, nullptr, path, obj);
}

int cmsObj_getNextInSubTree(uint32_t oid, const cms_instance_path *parent, cms_instance_path *path,
                            void **obj) {
  // Refused here because walk takes a null parent to mean no restriction, and would run over the
  // whole model. With parent {1,1,2}, a key oid yields only the keys of the second interface.
  if (!parent) {
    if (obj) *obj = nullptr;
    return CMS_RET_INVALID_ARGUMENTS;
  }
  return walk(__func__, oid, parent, path, obj);
}

int cmsObj_set(const void *obj, const cms_instance_path *path) {
  if (!obj || !validPath(path)) return CMS_RET_INVALID_ARGUMENTS;
  Model *m = usable(__func__);
  if (!m) return CMS_RET_INTERNAL_ERROR;
  uint32_t oid = *static_cast<const uint32_t *>(obj);
  Inst in{};
  // Set replaces existing instances only; it never adds one. The lookup and the text check both
  // come before store, so a refused object leaves the model and its dirty mark untouched.
  if (!instanceAt(*m, oid, *path, &in)) return CMS_RET_OBJECT_NOT_FOUND;
  std::string err;
  if (!textsFit(obj, &err)) {  // a text its readers would not take
    platformError(__func__, __LINE__, err);
    return CMS_RET_INVALID_ARGUMENTS;
  }
  store(*m, obj, in);
  session().dirty = true;
  return CMS_RET_SUCCESS;
}

// Releases a text that may be a secret, cleared first.
static void freeSecret(char *t) {
  // explicit_bzero, because a compiler may drop a plain memset on memory that is about to be
  // freed.
  if (t) explicit_bzero(t, std::strlen(t));
  std::free(t);
}

// The oid in the object decides which texts are released, so it must still be the one deliver set.
// The caller's pointer is nulled at the end, which makes a second call through it do nothing.
void cmsObj_free(void **obj) {
  if (!obj || !*obj) return;
  switch (*static_cast<uint32_t *>(*obj)) {
    case CMS_OID_WIFI_INTF: {
      auto *o = static_cast<cms_wifi_intf_obj *>(*obj);
      for (char *t : {o->name, o->ssid, o->authMode, o->wep, o->wpa}) std::free(t);
      freeSecret(o->wpaPsk);
      freeSecret(o->saePassword);
      break;
    }
    case CMS_OID_RADIO:
      std::free(static_cast<cms_radio_obj *>(*obj)->band);
      break;
    case CMS_OID_WEP_KEY_SET1:
    case CMS_OID_WEP_KEY_SET0:
      freeSecret(static_cast<cms_wep_key_obj *>(*obj)->key);
      break;
    case CMS_OID_PLC_INTF:
      std::free(static_cast<cms_plc_intf_obj *>(*obj)->macAddress);
      break;
    default:
      break;
  }
  std::free(*obj);
  *obj = nullptr;
}

// The texts released here are object fields, the old pre-shared key among
// them: cleared whole before release.
void cmsMem_free(void *p) {
  // Clears the whole heap block rather than up to the NUL, so bytes behind a shortened text go
  // too. p must therefore be the start of a malloc block, as strdup returns.
  if (p) explicit_bzero(p, malloc_usable_size(p));
  std::free(p);
}

char *cmsMem_strdupFlags(const char *s, uint32_t flags) {
  (void)flags;
  return s ? strdup(s) : nullptr;
}

// Null counts as the empty text, so null and "" compare equal.
int cmsUtl_strcmp(const char *a, const char *b) {
  return std::strcmp(a ? a : "", b ? b : "");
}

char *cmsUtl_strcpy(char *dst, const char *src) {
  return dst ? std::strcpy(dst, src ? src : "") : dst;
}

int cmsMgm_saveConfigToFlash(void) {
  Model *m = usable(__func__);
  if (!m) return CMS_RET_INTERNAL_ERROR;
  std::string err, text;
  // A model that fails to render, for instance by exceeding kMaxModelBytes, never reaches
  // replaceFile, so the flash file stays as it was.
  bool ok =
      renderModelFile(*m, &text, &err) && session().dir.replaceFile(kFlashFile, text, true, &err);
  // The rendered text carries the keys unmasked, so it is cleared on success and failure alike,
  // before either return.
  wipeText(text);
  if (!ok) {
    platformError(__func__, __LINE__, err);
    return CMS_RET_INTERNAL_ERROR;
  }
  return CMS_RET_SUCCESS;
}

int getWlL2SynConfig(int32_t cfg[2]) {
  if (!cfg) return CMS_RET_INVALID_ARGUMENTS;
  Model *m = usable(__func__);
  if (!m) return CMS_RET_INTERNAL_ERROR;
  cfg[0] = m->syncEnable;
  cfg[1] = m->syncMask;
  return CMS_RET_SUCCESS;
}

int getWlL2SynSecConfig(cms_sync_secure *out) {
  if (!out) return CMS_RET_INVALID_ARGUMENTS;
  // Zeroed before the lock check, so a caller that gets an error finds no key and hasKey 0.
  std::memset(out, 0, sizeof *out);
  Model *m = usable(__func__);
  if (!m) return CMS_RET_INTERNAL_ERROR;
  out->mode = m->syncMode == "strict"  ? CMS_SYNC_MODE_STRICT
              : m->syncMode == "mixed" ? CMS_SYNC_MODE_MIXED
                                       : CMS_SYNC_MODE_OFF;
  // The model holds the key as 64 hex digits (checked when it was stored).
  const std::string &hex = m->syncKey;
  // Having no key is not an error: the mode is still reported, with hasKey left 0.
  if (hex.size() != 2 * CMS_SYNC_KEY_LEN) return CMS_RET_SUCCESS;
  // Setting bit 0x20 folds upper case to lower, so 'B' and 'b' both give 11. Only valid for hex
  // digits. The first digit of a pair is the high half: "7b" becomes 7 << 4 | 11 = 123.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < CMS_SYNC_KEY_LEN; ++i)
    out->key[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  out->hasKey = 1;
  return CMS_RET_SUCCESS;
}

}  // extern "C"
