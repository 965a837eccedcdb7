// fake_platform.cpp - config_platform.h in memory, for unit tests.
// Objects are delivered as fresh copies; cmsObj_set replaces the model's
// instance; walks run in model order. Everything is recorded for the test.
#include "fake_platform.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

// Stands in for the configuration platform in unit tests: one in-memory State holds the model, the
// saved flash copy, the lock, the logs and a record of calls. The extern "C" functions are what
// the code under test calls. The data-model calls among them check lock and arguments, then ask
// injected() for a scripted failure, and only then touch the model. Objects and texts handed out
// are registered until freed, so balanceReport() can name what was left over. Tests script and
// inspect the same State through the fakecms functions, and reset() reports any imbalance before
// discard() starts afresh.
cms_mdm_lib_ctx mdmLibCtx = {0, 0};

namespace fakecms {
namespace {

// A scripted failure for the calls numbered first to last of one kind, both ends included and
// counted from 1. When several rules cover a call, the one added first decides.
struct Rule {
  Kind kind;
  int first, last, status;
};

// Whatever a test can change belongs in here, because discard() starts afresh by assigning a new
// State. The notice descriptor and the balance hook are kept outside on purpose, as they outlive a
// reset.
struct State {
  Model model;
  // Empty until the first successful save, which lets a test tell "never saved" from "saved an
  // empty model".
  std::optional<Model> flash;
  std::vector<Call> calls;
  Stats stats;
  InitInfo init;
  std::vector<Rule> rules;
  std::map<Kind, int> perKind;
  // The oid is remembered here at delivery so that cmsObj_free knows which texts the object owns,
  // even if the code under test overwrote the object's own oid field.
  std::map<void *, uint32_t> liveObjects;  // delivered object -> oid
  std::set<void *> liveTexts;
  std::vector<LogLine> log;
  std::vector<SyslogLine> syslog;
  bool captureAll = false;
  int threshold = CMS_LOG_ERROR;
  bool lockHeld = false;
  std::string holder;
  int msgHandleDummy = 0;
  // While set, this number is what getWlL2SynSecConfig delivers, whatever the model's syncMode
  // text says.
  std::optional<int32_t> rawSyncMode;   // setSyncMode of a value outside the known ones
  std::set<std::string> nullTexts;      // deliverNullText places
  bool pairPressed = false;             // pressPair, not taken yet
  std::vector<std::string> pairStatus;  // setWlL2SynPairStatus lines
  bool noticeOn = false;                // setChangeNotice
};

State &st() {
  // Built on first use, so a caller running during static initialisation of another file still
  // finds it constructed. Assigning a new State keeps the address, so the reference from model()
  // stays usable after a reset.
  static State s;
  return s;
}

// The change notice's eventfd: one per process, kept across resets (emptied
// by them), so that no test leaks a descriptor.
int noticeFd() {
  // A failed eventfd leaves -1 here for the whole process, which is why the users of the
  // descriptor test for >= 0 first.
  static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// Empties the notice's descriptor: whether it was readable.
bool drainNotice() {
  // Reading an eventfd returns its counter and sets it to zero, so three changes noted since the
  // last read are drained by one call. With the counter at zero the non-blocking read fails at
  // once and the result is false.
  uint64_t n = 0;
  return noticeFd() >= 0 && read(noticeFd(), &n, sizeof n) == ssize_t(sizeof n);
}

// One instance of an object id: its path and where it sits in the model.
struct Inst {
  cms_instance_path path;
  int intf;  // Wi-Fi interface index, or plc index
  int key;   // key index, -1 for non-key objects
};

// The numbers must fit the inst array, as nothing here checks it; the longest list passed in this
// file has four.
cms_instance_path makePath(std::initializer_list<uint32_t> nums) {
  cms_instance_path p{};
  for (uint32_t n : nums) p.inst[p.depth++] = n;
  return p;
}

bool samePath(const cms_instance_path &a, const cms_instance_path &b) {
  if (a.depth != b.depth) return false;
  for (int i = 0; i < a.depth && i < CMS_INSTANCE_DEPTH_MAX; ++i)
    if (a.inst[i] != b.inst[i]) return false;
  return true;
}

// Lexicographic order over the instance numbers, a prefix first.
bool pathLess(const cms_instance_path &a, const cms_instance_path &b) {
  // {1,1} comes before {1,1,1}, which comes before {1,2}: the first differing number decides, and
  // length counts only when the shorter path is a prefix of the longer.
  int n = a.depth < b.depth ? a.depth : b.depth;
  for (int i = 0; i < n; ++i)
    if (a.inst[i] != b.inst[i]) return a.inst[i] < b.inst[i];
  return a.depth < b.depth;
}

// True for descendants at any depth but not for the parent itself. Under {1,1,2} the key {1,1,2,3}
// matches and {1,1,1,3} does not; a parent of depth 0 has every non-empty path below it.
bool below(const cms_instance_path &parent, const cms_instance_path &p) {
  if (p.depth <= parent.depth) return false;
  for (int i = 0; i < parent.depth; ++i)
    if (parent.inst[i] != p.inst[i]) return false;
  return true;
}

// The result must be in ascending pathLess order, because walkNext takes the first entry greater
// than the caller's path. A new object id has to be listed in that order too, or a walk would skip
// instances.
std::vector<Inst> instances(uint32_t oid) {
  const Model &m = st().model;
  std::vector<Inst> out;
  switch (oid) {
    case CMS_OID_RADIO:
      if (!m.radioSetting) break;  // no radio object, nor those after it
      // The loop runs to size() inclusive because the first radio lives in radioSetting and only
      // the others in moreRadios. Two entries there give {1,1}, {1,2} and {1,3}, with indexes 0, 1
      // and 2.
      for (size_t r = 0; r <= m.moreRadios.size(); ++r)
        out.push_back({makePath({1, uint32_t(r + 1)}), int(r), -1});
      break;
    case CMS_OID_WIFI_INTF:
      for (size_t i = 0; i < m.wifi.size(); ++i)
        out.push_back({makePath({1, 1, uint32_t(i + 1)}), int(i), -1});
      break;
    case CMS_OID_WEP_KEY_SET1:
    case CMS_OID_WEP_KEY_SET0:
      for (size_t i = 0; i < m.wifi.size(); ++i) {
        // Both key sets use the same paths, interface number then key number, so only the oid
        // tells a key of one set from its twin in the other.
        const auto &keys = oid == CMS_OID_WEP_KEY_SET1 ? m.wifi[i].keys1 : m.wifi[i].keys0;
        for (size_t k = 0; k < keys.size(); ++k)
          out.push_back({makePath({1, 1, uint32_t(i + 1), uint32_t(k + 1)}), int(i), int(k)});
      }
      break;
    case CMS_OID_PLC_INTF:
      for (size_t j = 0; j < m.plc.size(); ++j)
        out.push_back({makePath({1, uint32_t(j + 1)}), int(j), -1});
      break;
    // An unknown oid has no instances, so a get answers "not found" and a walk ends at once.
    default:
      break;
  }
  return out;
}

char *allocText(const char *s) {
  char *p = static_cast<char *>(std::malloc(std::strlen(s) + 1));
  if (!p) return nullptr;
  std::strcpy(p, s);
  // Registered so that freeText can recognise the pointer; a text allocated any other way would be
  // counted as a bad free.
  st().liveTexts.insert(p);
  ++st().stats.textsAllocated;
  return p;
}

// An absent value becomes NULL, while an empty one becomes an allocated empty text that must be
// freed like any other.
char *allocText(const std::optional<std::string> &t) {
  return t ? allocText(t->c_str()) : nullptr;
}

// A text of a Wi-Fi interface or key object, or NULL where the test asked for
// one (deliverNullText).
char *allocWifiText(const std::string &t, int intf, const std::string &field) {
  // Places read like "wifi[0].ssid" or, for a key, "wifi[0].keys1[2]", with indexes from 0. The
  // string given to deliverNullText has to match exactly.
  const std::string place = "wifi[" + std::to_string(intf) + "]." + field;
  return st().nullTexts.count(place) ? nullptr : allocText(t.c_str());
}

void freeText(char *p) {
  if (!p) return;
  // An unknown pointer is counted and never passed to free(), so a double free in the code under
  // test shows up in the balance report instead of corrupting the heap.
  if (st().liveTexts.erase(p) == 0) {
    ++st().stats.badTextFrees;
    return;
  }
  ++st().stats.textsFreed;
  std::free(p);
}

std::optional<std::string> readText(const char *p) {
  return p ? std::optional<std::string>(std::string(p)) : std::nullopt;
}
// Wi-Fi interface and key texts: a NULL stored is kept as the empty text, as
// the local platform's model keeps them (only the powerline MAC may be absent).
std::string readWifiText(const char *p) {
  return std::string(p ? p : "");
}

// Depth 0 is valid: it is how a caller starts a walk.
bool validPath(const cms_instance_path *p) {
  return p && p->depth <= CMS_INSTANCE_DEPTH_MAX;
}

// A fresh copy of one instance, counted as delivered.
void *deliver(uint32_t oid, const Inst &in) {
  // The instance must come from instances() on the model as it is now, since its indexes are used
  // without a range check.
  Model &m = st().model;
  void *obj = nullptr;
  if (oid == CMS_OID_RADIO) {
    auto *o = static_cast<cms_radio_obj *>(std::calloc(1, sizeof(cms_radio_obj)));
    o->oid = oid;
    // Index 0 is the radio kept in radioSetting and radioBand; index 1 is moreRadios[0], hence the
    // minus one below.
    const bool first = in.intf <= 0;
    o->radioSetting = first ? *m.radioSetting : m.moreRadios[size_t(in.intf) - 1].setting;
    o->band =
        allocText(first ? m.radioBand.c_str() : m.moreRadios[size_t(in.intf) - 1].band.c_str());
    obj = o;
  } else if (oid == CMS_OID_WIFI_INTF) {
    const WifiIntf &w = m.wifi[in.intf];
    auto *o = static_cast<cms_wifi_intf_obj *>(std::calloc(1, sizeof(cms_wifi_intf_obj)));
    o->oid = oid;
    o->name = allocWifiText(w.name, in.intf, "name");
    o->enable = w.enable;
    o->ssid = allocWifiText(w.ssid, in.intf, "ssid");
    o->hide = w.hide;
    o->authMode = allocWifiText(w.authMode, in.intf, "authMode");
    o->auth = w.auth;
    o->wep = allocWifiText(w.wep, in.intf, "wep");
    o->wpaPsk = allocWifiText(w.wpaPsk, in.intf, "wpaPsk");
    o->wpa = allocWifiText(w.wpa, in.intf, "wpa");
    o->keySet = w.keySet;
    o->keyIndex1 = w.keyIndex1;
    o->keyIndex0 = w.keyIndex0;
    o->saePassword = allocWifiText(w.saePassword, in.intf, "saePassword");
    o->mfp = w.mfp;
    o->radio = w.radio;
    obj = o;
  } else if (oid == CMS_OID_WEP_KEY_SET1 || oid == CMS_OID_WEP_KEY_SET0) {
    const WifiIntf &w = m.wifi[in.intf];
    const bool one = oid == CMS_OID_WEP_KEY_SET1;
    const std::string &t = one ? w.keys1[in.key] : w.keys0[in.key];
    auto *o = static_cast<cms_wep_key_obj *>(std::calloc(1, sizeof(cms_wep_key_obj)));
    o->oid = oid;
    o->key = allocWifiText(t, in.intf, (one ? "keys1[" : "keys0[") + std::to_string(in.key) + "]");
    obj = o;
  } else if (oid == CMS_OID_PLC_INTF) {
    auto *o = static_cast<cms_plc_intf_obj *>(std::calloc(1, sizeof(cms_plc_intf_obj)));
    o->oid = oid;
    o->macAddress = allocText(m.plc[in.intf].macAddress);
    obj = o;
  }
  if (obj) {
    // From here on the caller owes a cmsObj_free; until then the object appears in the balance
    // report under its oid.
    st().liveObjects[obj] = oid;
    ++st().stats.objectsDelivered;
  }
  return obj;
}

// Copies the values out of the object and keeps none of its pointers, so the caller still owns the
// object and has to free it after a set.
void store(const void *obj, const Inst &in) {
  Model &m = st().model;
  // Relies on the oid being the first field of every object struct; cmsObj_set reads it the same
  // way.
  uint32_t oid = *static_cast<const uint32_t *>(obj);
  if (oid == CMS_OID_RADIO) {
    const int32_t setting = static_cast<const cms_radio_obj *>(obj)->radioSetting;
    if (in.intf <= 0)
      m.radioSetting = setting;
    else
      m.moreRadios[size_t(in.intf) - 1].setting = setting;  // the band is never stored
  } else if (oid == CMS_OID_WIFI_INTF) {
    auto *o = static_cast<const cms_wifi_intf_obj *>(obj);
    WifiIntf &w = m.wifi[in.intf];
    w.name = readWifiText(o->name);
    w.enable = o->enable;
    w.ssid = readWifiText(o->ssid);
    w.hide = o->hide;
    w.authMode = readWifiText(o->authMode);
    w.auth = o->auth;
    w.wep = readWifiText(o->wep);
    w.wpaPsk = readWifiText(o->wpaPsk);
    w.wpa = readWifiText(o->wpa);
    w.keySet = o->keySet;
    w.keyIndex1 = o->keyIndex1;
    w.keyIndex0 = o->keyIndex0;
    w.saePassword = readWifiText(o->saePassword);
    w.mfp = o->mfp;
    w.radio = o->radio;
  } else if (oid == CMS_OID_WEP_KEY_SET1) {
    m.wifi[in.intf].keys1[in.key] = readWifiText(static_cast<const cms_wep_key_obj *>(obj)->key);
  } else if (oid == CMS_OID_WEP_KEY_SET0) {
    m.wifi[in.intf].keys0[in.key] = readWifiText(static_cast<const cms_wep_key_obj *>(obj)->key);
  } else if (oid == CMS_OID_PLC_INTF) {
    m.plc[in.intf].macAddress = readText(static_cast<const cms_plc_intf_obj *>(obj)->macAddress);
  }
}

// Counts the call of its kind and returns the injected status, or 0.
int injected(Kind k) {
  // Callers get here only after their lock and argument checks passed, so a refused call does not
  // use up a number. With failNth(Kind::Get, 2, s) the second accepted get fails, however many
  // refused ones came between.
  int n = ++st().perKind[k];
  for (const Rule &r : st().rules)
    if (r.kind == k && n >= r.first && n <= r.last) return r.status;
  return 0;
}

// A data-model call without the lock is counted and refused, as the local
// platform refuses it.
bool needLock() {
  // The data-model functions call this before looking at their arguments, so an unlocked call is
  // counted even when it is refused for a bad argument.
  if (st().lockHeld) return true;
  ++st().stats.unlockedAccess;
  return false;
}

int record(Call c) {
  st().calls.push_back(c);
  return c.status;
}

// The 32 bytes of a key held as 64 hex digits; false for anything else.
bool hexKey(const std::string &hex, uint8_t out[CMS_SYNC_KEY_LEN]) {
  if (hex.size() != 2 * CMS_SYNC_KEY_LEN) return false;
  auto nibble = [](char c) {
    // Only lower-case digits are accepted, which is the form setSyncKey writes; an upper-case
    // digit makes the whole key invalid.
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < CMS_SYNC_KEY_LEN; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    // Bytes before the bad digit have already been written to out, so a caller must ignore out
    // when the result is false.
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

Call call(Kind k, uint32_t oid = 0) {
  Call c{};
  c.kind = k;
  c.oid = oid;
  return c;
}

// Shared by both walks: deliver the instance after *path among `list`.
int walkNext(Kind kind, uint32_t oid, const std::vector<Inst> &list, cms_instance_path *path,
             void **obj, bool argsOk = true) {
  const bool locked = needLock();
  Call c = call(kind, oid);
  // Cleared before the first way out, so after any failure the caller's cmsObj_free finds NULL and
  // does nothing.
  if (obj) *obj = nullptr;
  if (!argsOk || !validPath(path) || !obj) {
    c.status = CMS_RET_INVALID_ARGUMENTS;
    return record(c);
  }
  if (!locked) {
    c.status = CMS_RET_INTERNAL_ERROR;
    c.path = *path;
    return record(c);
  }
  c.status = injected(kind);
  if (c.status) {
    c.path = *path;
    return record(c);
  }
  // The position is found by comparison, not by looking up the old path. From {1,1,1} the walk
  // skips {1,1,1} and stops at {1,1,2}, and it carries on correctly even if the instance last
  // delivered is gone from the model. Depth 0 keeps i at the first entry.
  size_t i = 0;
  if (path->depth != 0) {
    while (i < list.size() && !pathLess(*path, list[i].path)) ++i;
  }
  // At the end *path keeps the last position and *obj stays NULL, so calling again gives the same
  // answer.
  if (i >= list.size()) {
    c.status = CMS_RET_NO_MORE_INSTANCES;
  } else {
    *obj = deliver(oid, list[i]);
    *path = list[i].path;
  }
  // Taken after the step, so a successful call is recorded with the path it delivered, not the one
  // it was given.
  c.path = *path;
  return record(c);
}

}  // namespace

WifiIntf typicalInterface() {
  WifiIntf w;
  w.name = "wl0";
  w.enable = 1;
  w.ssid = "HomeNet";
  w.authMode = "psk2";
  w.wep = "disabled";
  w.wpaPsk = "correct-horse-battery";
  w.wpa = "aes";
  w.keySet = 1;
  w.keyIndex1 = 1;
  w.keyIndex0 = 1;
  // The number of entries decides how many key objects a walk finds: here four in each set, all
  // but the first with an empty text.
  w.keys1 = {"abcde", "", "", ""};
  w.keys0 = {"", "", "", ""};
  return w;
}

// Returned by value and not installed by reset(); a test that wants this device assigns it to
// model().
Model defaultDevice() {
  Model m;
  m.radioSetting = 1;
  m.wifi.push_back(typicalInterface());
  m.plc.push_back(PlcIntf{std::string("00:1A:2B:3C:4D:5E")});
  return m;
}

// The switch has no default, so a compiler that checks enum switches can point out a new Kind
// without a name here. "?" is left for values outside the enum.
const char *kindName(Kind k) {
  switch (k) {
    case Kind::LogInit:
      return "LogInit";
    case Kind::LogSetLevel:
      return "LogSetLevel";
    case Kind::LogCleanup:
      return "LogCleanup";
    case Kind::MsgInit:
      return "MsgInit";
    case Kind::MsgCleanup:
      return "MsgCleanup";
    case Kind::MdmInit:
      return "MdmInit";
    case Kind::MdmCleanup:
      return "MdmCleanup";
    case Kind::LockAcquire:
      return "LockAcquire";
    case Kind::LockRelease:
      return "LockRelease";
    case Kind::LockDump:
      return "LockDump";
    case Kind::Get:
      return "Get";
    case Kind::GetNext:
      return "GetNext";
    case Kind::GetNextInSubTree:
      return "GetNextInSubTree";
    case Kind::Set:
      return "Set";
    case Kind::Free:
      return "Free";
    case Kind::Save:
      return "Save";
    case Kind::GetSyncConfig:
      return "GetSyncConfig";
    case Kind::GetSyncSecConfig:
      return "GetSyncSecConfig";
    case Kind::SetSyncSecConfig:
      return "SetSyncSecConfig";
    case Kind::PairPress:
      return "PairPress";
    case Kind::PairStatus:
      return "PairStatus";
    case Kind::NoticeFd:
      return "NoticeFd";
    case Kind::NoticeTake:
      return "NoticeTake";
  }
  return "?";
}

namespace {
// Constant-initialised, so it is already null before any static initialiser runs, and a hook
// installed by one in another file is not overwritten later.
BalanceHook g_balanceHook = nullptr;

// A zero count adds nothing, which is what makes an empty report mean "balanced". Other counts are
// joined as in "2 text(s) allocated and not freed; 1 release(s) of the lock while free".
void add(std::string &out, int n, const char *what) {
  if (n == 0) return;
  if (!out.empty()) out += "; ";
  out += std::to_string(n) + " " + what;
}
}  // namespace

// Only reads the state, so it can be called in the middle of a test without disturbing it.
std::string balanceReport() {
  const Stats &s = st().stats;
  std::string out;
  if (!st().liveObjects.empty()) {
    out = std::to_string(st().liveObjects.size()) + " object(s) delivered and not freed (oid";
    // One oid per object, so two leaked objects of the same type show their number twice.
    for (const auto &o : st().liveObjects) out += " " + std::to_string(o.second);
    out += ")";
  }
  add(out, int(st().liveTexts.size()), "text(s) allocated and not freed");
  add(out, s.badObjectFrees, "free(s) of an object never delivered or already freed");
  add(out, s.badTextFrees, "free(s) of a text never allocated or already freed");
  add(out, s.lockDoubleAcquire, "acquire(s) of the lock while held");
  add(out, s.lockBadRelease, "release(s) of the lock while free");
  add(out, s.unlockedAccess, "data-model call(s) without the lock");
  if (st().lockHeld) {
    if (!out.empty()) out += "; ";
    out += "lock still held by \"" + st().holder + "\"";
  }
  return out;
}

// Returns the previous hook so that a caller can put it back; a null hook makes reset() skip the
// check.
BalanceHook setBalanceHook(BalanceHook hook) {
  BalanceHook old = g_balanceHook;
  g_balanceHook = hook;
  return old;
}

// Drops everything without a check. Pointers the test still holds are dangling afterwards, and
// freeing one through the platform calls is counted as a bad free against the new state.
void discard() {
  // The frees have to come before the new State, which empties the only record of these pointers.
  // Texts inside objects are in liveTexts themselves, so the plain free of each object below loses
  // nothing.
  for (void *t : st().liveTexts) std::free(t);
  for (auto &o : st().liveObjects) std::free(o.first);
  st() = State{};
  // The descriptor lives outside State, so a change left unread would otherwise wake the next
  // test.
  drainNotice();
  mdmLibCtx = cms_mdm_lib_ctx{0, 0};
}

void reset() {
  // A table that starts each row with reset() has every row checked, not
  // only the last one.
  if (g_balanceHook) {
    // The report must be built before discard() wipes the counters it reads.
    std::string report = balanceReport();
    if (!report.empty()) g_balanceHook(report);
  }
  discard();
}

// Direct access for the test: edits made here need no lock, are not recorded as calls and raise no
// change notice. A test that wants one calls noteChange() itself.
Model &model() {
  return st().model;
}
const std::optional<Model> &flash() {
  return st().flash;
}
const std::vector<Call> &calls() {
  return st().calls;
}
// Returns copies, so the result does not change when more calls are recorded later.
std::vector<Call> callsOf(Kind k) {
  std::vector<Call> out;
  for (const Call &c : st().calls)
    if (c.kind == k) out.push_back(c);
  return out;
}
int countOf(Kind k) {
  return int(callsOf(k).size());
}
const Stats &stats() {
  return st().stats;
}
const InitInfo &initInfo() {
  return st().init;
}
bool lockHeld() {
  return st().lockHeld;
}
const std::string &lockHolder() {
  return st().holder;
}

void setChangeNotice(bool on) {
  st().noticeOn = on;
  // Emptied when switched off, so switching it on again does not report a change from before.
  if (!on) drainNotice();
}

void noteChange() {
  const uint64_t one = 1;
  // The writes add up in the eventfd counter, so many changes still make one pending notice. The
  // (void)! discards the result without an unused-result warning.
  if (st().noticeOn && noticeFd() >= 0) (void)!write(noticeFd(), &one, sizeof one);
}

bool changePending() {
  // Looks without waiting and without emptying the descriptor, so unlike cmsMdm_changeNoticeTake
  // it can be asked repeatedly.
  struct pollfd p = {noticeFd(), POLLIN, 0};
  return noticeFd() >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// n counts from the last reset, including calls already made: after three accepted gets, n = 4 is
// the next one and n = 1 will never match.
void failNth(Kind k, int n, int status) {
  st().rules.push_back({k, n, n, status});
}
void failFrom(Kind k, int n, int status) {
  st().rules.push_back({k, n, INT_MAX, status});
}

void deliverNullText(const std::string &place) {
  st().nullTexts.insert(place);
}

void setSyncMode(int32_t mode) {
  // Indexed directly by the mode, so the order of the texts must follow the values of the
  // constants.
  static const char *const kModes[] = {"off", "mixed", "strict"};  // by CMS_SYNC_MODE_ value
  const bool known = mode >= CMS_SYNC_MODE_OFF && mode <= CMS_SYNC_MODE_STRICT;
  st().model.syncMode = known ? kModes[mode] : "strict";
  // A known mode clears the raw value again; otherwise an earlier out-of-range number would go on
  // hiding the text set above.
  st().rawSyncMode = known ? std::nullopt : std::optional<int32_t>(mode);
}

// Any length is taken, two digits a byte, so 0x0f becomes "0f". Only 32 bytes read back as a key;
// an empty vector removes it and other lengths give a test its broken setting.
void setSyncKey(const std::vector<uint8_t> &key) {
  static const char kHex[] = "0123456789abcdef";
  std::string &hex = st().model.syncKey;
  hex.clear();
  for (uint8_t b : key) hex += {kHex[b >> 4], kHex[b & 15]};
}

// A flag, not a count: two presses before one is taken are delivered as one.
void pressPair() {
  st().pairPressed = true;
}

const std::vector<std::string> &pairStatusLines() {
  return st().pairStatus;
}

const std::vector<LogLine> &logLines() {
  return st().log;
}
const std::vector<SyslogLine> &syslogLines() {
  return st().syslog;
}
bool syslogged(const std::string &needle) {
  for (const SyslogLine &l : st().syslog)
    if (l.message.find(needle) != std::string::npos) return true;
  return false;
}
bool logged(const std::string &needle) {
  for (const LogLine &l : st().log)
    if (l.message.find(needle) != std::string::npos) return true;
  return false;
}
// Keeps lines above the threshold as well, without changing the level that cmsLog_getLevel reports
// to the code under test.
void captureAllLevels(bool on) {
  st().captureAll = on;
}
int logThreshold() {
  return st().threshold;
}

}  // namespace fakecms

using namespace fakecms;

extern "C" {

void cmsLog_initWithName(int eid, const char *name) {
  st().init.logEid = eid;
  st().init.logName = name ? name : "";
  Call c = call(Kind::LogInit);
  c.arg = uint32_t(eid);
  record(c);
}

void cmsLog_setLevel(int level) {
  st().threshold = level;
  Call c = call(Kind::LogSetLevel);
  c.arg = uint32_t(level);
  record(c);
}

int cmsLog_getLevel(void) {
  return st().threshold;
}

void cmsLog_cleanup(void) {
  ++st().stats.logCleanups;
  record(call(Kind::LogCleanup));
}

void log_log(int level, const char *func, int line, const char *fmt, ...) {
  // Higher levels are the more detailed ones, so lines above the threshold are dropped before they
  // are formatted.
  if (level > st().threshold && !st().captureAll) return;
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  va_end(ap);
  st().log.push_back({level, func ? func : "", line, buf});
}

// Not filtered by the log threshold and kept in a list of its own, so logged() does not find these
// lines; syslogged() does.
void syncSyslog(int priority, const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
  va_end(ap);
  st().syslog.push_back({priority, buf});
}

int cmsMsg_initWithFlags(int eid, int flags, void **msgHandle) {
  st().init.msgEid = eid;
  st().init.msgFlags = flags;
  Call c = call(Kind::MsgInit);
  c.arg = uint32_t(eid);
  c.status = injected(Kind::MsgInit);
  // The handle is only a non-null token pointing into State. On an injected failure the caller's
  // variable is left as it was.
  if (!c.status && msgHandle) *msgHandle = &st().msgHandleDummy;
  return record(c);
}

void cmsMsg_cleanup(void **msgHandle) {
  if (msgHandle) *msgHandle = nullptr;
  ++st().stats.msgCleanups;
  record(call(Kind::MsgCleanup));
}

int cmsMdm_initWithAcc(int eid, uint32_t accessMask, void *msgHandle, const int *shmId) {
  (void)msgHandle;
  InitInfo &in = st().init;
  in.mdmEid = eid;
  in.mdmAccess = accessMask;
  // Kept apart from the value so that a test can tell a null shmId from a pointer to 0, which both
  // store 0 below.
  in.mdmShmIdGiven = shmId != nullptr;
  in.mdmShmId = shmId ? *shmId : 0;
  Call c = call(Kind::MdmInit);
  c.arg = uint32_t(eid);
  c.status = injected(Kind::MdmInit);
  // Set only on success, while the arguments above are recorded for a failed call too.
  if (!c.status) mdmLibCtx.eid = eid;
  return record(c);
}

void cmsMdm_cleanup(void) {
  ++st().stats.mdmCleanups;
  record(call(Kind::MdmCleanup));
}

int cmsMdm_changeNoticeFd(void) {
  Call c = call(Kind::NoticeFd);
  // With the notice off the call is recorded as -1 and does not use up a number for failNth.
  c.status = st().noticeOn ? injected(Kind::NoticeFd) : -1;
  record(c);
  // The descriptor is shared by the whole process and remains the fake's: a caller that closed it
  // would break the notice for the tests that follow.
  return c.status == 0 ? noticeFd() : -1;
}

int cmsMdm_changeNoticeTake(void) {
  Call c = call(Kind::NoticeTake);
  // Without a notice, or with an injected fault, it cannot tell: a change.
  const int fault = injected(Kind::NoticeTake);
  // The order matters: with an injected fault drainNotice() is not reached, so a pending change is
  // still there for the next take. The recorded status 1 means "changed", not an error.
  c.status = !st().noticeOn || fault != 0 || drainNotice() ? 1 : 0;
  return record(c);
}

int cmsLck_acquireLockWithTimeoutTraced(const char *caller, uint32_t timeoutMs) {
  Call c = call(Kind::LockAcquire);
  c.caller = caller ? caller : "";
  c.arg = timeoutMs;
  c.status = injected(Kind::LockAcquire);
  if (!c.status) {
    // An injected failure is decided before this test, so it is not counted as a double acquire.
    if (st().lockHeld) {
      ++st().stats.lockDoubleAcquire;  // not re-entrant: refuse like a timeout
      c.status = CMS_RET_TIMED_OUT;
    } else {
      st().lockHeld = true;
      st().holder = c.caller;
      ++st().stats.lockAcquired;
    }
  }
  return record(c);
}

void cmsLck_releaseLockTraced(const char *caller) {
  Call c = call(Kind::LockRelease);
  c.caller = caller ? caller : "";
  // The caller's name is recorded but not compared with the holder, so any name releases the lock.
  if (st().lockHeld) {
    st().lockHeld = false;
    st().holder.clear();
    ++st().stats.lockReleased;
  } else {
    ++st().stats.lockBadRelease;
  }
  record(c);
}

void cmsLck_dumpInfo(void) {
  ++st().stats.lockDumps;
  record(call(Kind::LockDump));
}

int cmsObj_get(uint32_t oid, const cms_instance_path *path, uint32_t flags, void **obj) {
  const bool locked = needLock();
  Call c = call(Kind::Get, oid);
  c.arg = flags;
  if (path) c.path = *path;
  if (obj) *obj = nullptr;
  if (!validPath(path) || !obj) {
    c.status = CMS_RET_INVALID_ARGUMENTS;
    return record(c);
  }
  if (!locked) {
    c.status = CMS_RET_INTERNAL_ERROR;
    return record(c);
  }
  c.status = injected(Kind::Get);
  if (c.status) return record(c);
  // Assumed until the loop finds the path, so a path without an instance ends with this status and
  // *obj still NULL.
  c.status = CMS_RET_OBJECT_NOT_FOUND;
  for (const Inst &in : instances(oid)) {
    if (samePath(in.path, *path)) {
      *obj = deliver(oid, in);
      c.status = CMS_RET_SUCCESS;
      break;
    }
  }
  return record(c);
}

int cmsObj_getNext(uint32_t oid, cms_instance_path *path, void **obj) {
  return walkNext(Kind::GetNext, oid, instances(oid), path, obj);
}

int cmsObj_getNextInSubTree(uint32_t oid, const cms_instance_path *parent, cms_instance_path *path,
                            void **obj) {
  std::vector<Inst> list;
  // Checked before the parent is dereferenced. A bad one leaves the list empty and is passed on,
  // so that walkNext refuses and records the call as invalid arguments.
  const bool parentOk = validPath(parent);
  if (parentOk) {
    // For parent {1,1,1} only keys {1,1,1,k} remain, so the walk ends after that interface's last
    // key instead of running on into the next interface.
    for (const Inst &in : instances(oid))
      if (below(*parent, in.path)) list.push_back(in);
  }
  return walkNext(Kind::GetNextInSubTree, oid, list, path, obj, parentOk);
}

int cmsObj_set(const void *obj, const cms_instance_path *path) {
  const bool locked = needLock();
  uint32_t oid = obj ? *static_cast<const uint32_t *>(obj) : 0;
  Call c = call(Kind::Set, oid);
  if (path) c.path = *path;
  if (!obj || !validPath(path)) {
    c.status = CMS_RET_INVALID_ARGUMENTS;
    return record(c);
  }
  if (!locked) {
    c.status = CMS_RET_INTERNAL_ERROR;
    return record(c);
  }
  c.status = injected(Kind::Set);
  if (c.status) return record(c);
  c.status = CMS_RET_OBJECT_NOT_FOUND;
  // Instances are looked up by the object's own oid, so the index handed to store() always belongs
  // to the right part of the model.
  for (const Inst &in : instances(oid)) {
    if (samePath(in.path, *path)) {
      store(obj, in);
      c.status = CMS_RET_SUCCESS;
      // Raised after the model has changed and only for a successful set, so whoever wakes on it
      // finds the new values.
      noteChange();
      break;
    }
  }
  return record(c);
}

void cmsObj_free(void **obj) {
  // Freeing NULL is allowed and leaves no recorded call. The lock is not needed for any free.
  if (!obj || !*obj) return;
  auto it = st().liveObjects.find(*obj);
  Call c = call(Kind::Free);
  if (it == st().liveObjects.end()) {
    ++st().stats.badObjectFrees;  // never delivered or freed twice: leave it alone
    c.status = CMS_RET_INVALID_ARGUMENTS;
    *obj = nullptr;
    record(c);
    return;
  }
  c.oid = it->second;
  switch (it->second) {
    case CMS_OID_WIFI_INTF: {
      auto *o = static_cast<cms_wifi_intf_obj *>(*obj);
      // These are the pointers the object holds now. A text replaced through cmsMem_free and
      // cmsMem_strdupFlags balances, while a string from elsewhere put into a field is counted as
      // a bad text free.
      for (char *t : {o->name, o->ssid, o->authMode, o->wep, o->wpaPsk, o->wpa, o->saePassword})
        freeText(t);
      break;
    }
    case CMS_OID_RADIO:
      freeText(static_cast<cms_radio_obj *>(*obj)->band);
      break;
    case CMS_OID_WEP_KEY_SET1:
    case CMS_OID_WEP_KEY_SET0:
      freeText(static_cast<cms_wep_key_obj *>(*obj)->key);
      break;
    case CMS_OID_PLC_INTF:
      freeText(static_cast<cms_plc_intf_obj *>(*obj)->macAddress);
      break;
    default:
      break;
  }
  std::free(*obj);
  st().liveObjects.erase(it);
  ++st().stats.objectsFreed;
  *obj = nullptr;
  record(c);
}

void cmsMem_free(void *p) {
  if (!p) return;
  ++st().stats.memFreeCalls;
  // Meant for texts only: an object pointer passed here is not in liveTexts and counts as a bad
  // text free.
  freeText(static_cast<char *>(p));
}

char *cmsMem_strdupFlags(const char *s, uint32_t flags) {
  ++st().stats.strdupCalls;
  // The flags are only noted for the test; they do not influence the allocation.
  st().stats.lastStrdupFlags = flags;
  return s ? allocText(s) : nullptr;
}

int cmsUtl_strcmp(const char *a, const char *b) {
  // NULL and the empty text compare equal.
  return std::strcmp(a ? a : "", b ? b : "");
}

char *cmsUtl_strcpy(char *dst, const char *src) {
  if (!dst) return dst;
  // dst needs room for src and its NUL, as no size is passed. A null src makes dst the empty text.
  return std::strcpy(dst, src ? src : "");
}

int cmsMgm_saveConfigToFlash(void) {
  const bool locked = needLock();
  Call c = call(Kind::Save);
  c.status = locked ? injected(Kind::Save) : CMS_RET_INTERNAL_ERROR;
  if (!c.status) {
    // A full copy of the model, so later edits do not reach it; a failed save keeps the previous
    // one.
    st().flash = st().model;
    ++st().stats.flashSaves;
  }
  return record(c);
}

int getWlL2SynConfig(int32_t cfg[2]) {
  const bool locked = needLock();
  Call c = call(Kind::GetSyncConfig);
  // The chain stops at the first reason to refuse, so injected() counts only calls with valid
  // arguments and the lock held.
  c.status = !cfg      ? CMS_RET_INVALID_ARGUMENTS
             : !locked ? CMS_RET_INTERNAL_ERROR
                       : injected(Kind::GetSyncConfig);
  if (!c.status) {
    cfg[0] = st().model.syncEnable;
    cfg[1] = st().model.syncMask;
  }
  return record(c);
}

int getWlL2SynSecConfig(cms_sync_secure *out) {
  const bool locked = needLock();
  Call c = call(Kind::GetSyncSecConfig);
  c.status = !out      ? CMS_RET_INVALID_ARGUMENTS
             : !locked ? CMS_RET_INTERNAL_ERROR
                       : injected(Kind::GetSyncSecConfig);
  // Zeroed even when the call is refused, so after a failure the caller sees no key and mode 0
  // instead of stale memory.
  if (out) std::memset(out, 0, sizeof *out);
  if (!c.status) {
    const std::string &mode = st().model.syncMode;
    // The raw number wins over the text, and a text other than "strict" or "mixed" reads as off.
    out->mode = st().rawSyncMode   ? *st().rawSyncMode
                : mode == "strict" ? CMS_SYNC_MODE_STRICT
                : mode == "mixed"  ? CMS_SYNC_MODE_MIXED
                                   : CMS_SYNC_MODE_OFF;
    // A key of another length than 64 hex digits stands for a platform's
    // broken setting: reported as no key.
    uint8_t key[CMS_SYNC_KEY_LEN];
    if (hexKey(st().model.syncKey, key)) {
      out->hasKey = 1;
      std::memcpy(out->key, key, CMS_SYNC_KEY_LEN);
    }
  }
  return record(c);
}

int setWlL2SynSecConfig(const cms_sync_secure *in) {
  const bool locked = needLock();
  Call c = call(Kind::SetSyncSecConfig);
  // Modes outside the known range are refused here, so only a test calling fakecms::setSyncMode
  // can create one.
  const bool valid = in && in->mode >= CMS_SYNC_MODE_OFF && in->mode <= CMS_SYNC_MODE_STRICT;
  c.status = !valid    ? CMS_RET_INVALID_ARGUMENTS
             : !locked ? CMS_RET_INTERNAL_ERROR
                       : injected(Kind::SetSyncSecConfig);
  if (!c.status) {
    fakecms::setSyncMode(in->mode);
    // Anything but hasKey == 1 removes the stored key, whatever the key bytes contain.
    fakecms::setSyncKey(in->hasKey == 1 ? std::vector<uint8_t>(in->key, in->key + CMS_SYNC_KEY_LEN)
                                        : std::vector<uint8_t>());
  }
  return record(c);
}

int takeWlL2SynPairPress(void) {
  Call c = call(Kind::PairPress);
  c.status = injected(Kind::PairPress);
  // An injected fault looks like "not pressed" to the caller and leaves the press pending, so the
  // next call without a fault delivers it. The status itself is visible only in the recorded call.
  const bool pressed = !c.status && st().pairPressed;
  if (pressed) st().pairPressed = false;
  record(c);
  return pressed ? 1 : 0;
}

int claimWlL2SynPairRun(void) {
  return 1;  // one process under test
}

int setWlL2SynPairStatus(const char *line) {
  Call c = call(Kind::PairStatus);
  c.status = !line ? CMS_RET_INVALID_ARGUMENTS : injected(Kind::PairStatus);
  // Only accepted lines are kept, so pairStatusLines() shows what the platform took, while
  // callsOf() also shows failed attempts.
  if (!c.status) st().pairStatus.push_back(line);
  return record(c);
}

}  // extern "C"
