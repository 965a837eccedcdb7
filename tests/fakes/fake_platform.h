// fake_platform.h - control side of the in-memory platform for unit tests.
//
// Link `fake_platform` instead of the local platform: every function of
// config_platform.h then works on the model below. Tests set the model up,
// run the code, and read back the model, the flash copy, the recorded calls,
// the log lines and the object/text balance.
//
// Instance paths used by the fake (the local platform uses the same ones):
//   radio                      depth 2 {1, 1}
//   Wi-Fi interface i          depth 3 {1, 1, i+1}
//   key k of set 1 below i     depth 4 {1, 1, i+1, k+1}   (oid 57)
//   key k of set 0 below i     depth 4 {1, 1, i+1, k+1}   (oid 58)
//   powerline interface j      depth 2 {1, j+1}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cms_model_types.h"
#include "config_platform.h"

namespace fakecms {

// The model is the local platform's own type (cms_model_types.h): what one
// holds, the other holds too. Texts stored as NULL are kept as the empty text,
// but the powerline MAC, which may be absent (tests/unit/platform_contract
// holds the contract both follow).
using Model = cmslocal::Model;
using WifiIntf = cmslocal::WifiIntf;
using PlcIntf = cmslocal::PlcIntf;

// A typical interface: "wl0", SSID "HomeNet", WPA2-PSK "correct-horse-battery"
// with AES, key set 1 holding "abcde" and three empty keys, key set 0 four
// empty keys.
WifiIntf typicalInterface();

// A typical device: radio 1, one typicalInterface(), one powerline interface
// with MAC 00:1A:2B:3C:4D:5E.
Model defaultDevice();

// Secured sync settings in the model's form from what getWlL2SynSecConfig
// gives. A mode other than off, mixed or strict stands for a platform's value
// outside the known ones: it is handed over as it is (until reset()). A key
// of another length than 32 bytes stands for a broken setting and is handed
// over as no key; an empty one is no key.
void setSyncMode(int32_t mode);
void setSyncKey(const std::vector<uint8_t> &key);

// Push-button pairing: a press that takeWlL2SynPairPress takes once, and the
// status lines setWlL2SynPairStatus published, in order.
void pressPair();
const std::vector<std::string> &pairStatusLines();

enum class Kind {
  LogInit,
  LogSetLevel,
  LogCleanup,
  MsgInit,
  MsgCleanup,
  MdmInit,
  MdmCleanup,
  LockAcquire,
  LockRelease,
  LockDump,
  Get,
  GetNext,
  GetNextInSubTree,
  Set,
  Free,
  Save,
  GetSyncConfig,
  GetSyncSecConfig,
  SetSyncSecConfig,
  PairPress,   // takeWlL2SynPairPress
  PairStatus,  // setWlL2SynPairStatus
  NoticeFd,
  NoticeTake,
};
const char *kindName(Kind k);

struct Call {
  Kind kind;
  uint32_t oid = 0;          // object calls
  std::string caller;        // lock calls: the traced name
  cms_instance_path path{};  // Get/Set: the given path; walks: the path after the call
  uint32_t arg = 0;          // lock: timeout ms; Get: flags; init: eid
  int status = 0;            // what the call returned (0 for void calls)
};

struct LogLine {
  int level;
  std::string func;
  int line;
  std::string message;  // formatted
};

struct Stats {
  int objectsDelivered = 0;
  int objectsFreed = 0;
  int badObjectFrees = 0;  // cmsObj_free of something never delivered or already freed
  int textsAllocated = 0;  // every platform text, those inside delivered objects too
  int textsFreed = 0;
  int badTextFrees = 0;  // cmsMem_free of a pointer the platform never handed out
  int strdupCalls = 0;   // cmsMem_strdupFlags calls by the code under test
  int memFreeCalls = 0;  // cmsMem_free calls by the code under test (non-NULL)
  uint32_t lastStrdupFlags = 0;
  int lockAcquired = 0;       // successful acquires
  int lockReleased = 0;       // releases of a held lock
  int lockDoubleAcquire = 0;  // acquire while held (refused)
  int lockBadRelease = 0;     // release while not held
  int unlockedAccess = 0;     // object/save/sync calls made without the lock
  int lockDumps = 0;
  int flashSaves = 0;  // successful saves
  int logCleanups = 0, msgCleanups = 0, mdmCleanups = 0;
  int liveObjects() const { return objectsDelivered - objectsFreed; }
  int liveTexts() const { return textsAllocated - textsFreed; }
};

struct InitInfo {
  int logEid = -1;
  std::string logName;
  int msgEid = -1;
  int msgFlags = -1;
  int mdmEid = -1;
  uint32_t mdmAccess = 0;
  bool mdmShmIdGiven = false;
  int mdmShmId = 0;  // the value behind the pointer (the -m value)
};

// What the code under test left unbalanced: objects delivered and not freed,
// texts allocated and not freed, the lock still held, bad or double frees,
// lock misuse, data-model calls without the lock. Empty when all is well.
std::string balanceReport();

// Called by reset() with a non-empty balanceReport(), before it releases what
// was left. The unit tests' check (balance_check.cpp) installs one that fails
// the running test; without one reset() releases quietly. Returns the hook
// it replaces.
using BalanceHook = void (*)(const std::string &report);
BalanceHook setBalanceHook(BalanceHook hook);

// Back to a clean state: empty model, no flash copy, no calls, no failures,
// no NULL texts, threshold 3, capture-all off, lock free, mdmLibCtx zero. Objects and texts
// still live are handed to the balance hook, then released.
void reset();
// The same without the hook: for the check itself and tests of the fake.
void discard();

Model &model();                       // the working model; set it up, read it back
const std::optional<Model> &flash();  // the model as last saved; nullopt before any save
const std::vector<Call> &calls();
std::vector<Call> callsOf(Kind k);
int countOf(Kind k);
const Stats &stats();
const InitInfo &initInfo();
bool lockHeld();
const std::string &lockHolder();  // caller name of the current holder, "" if free

// The change notice (cmsMdm_changeNoticeFd): none (-1) until a test turns it
// on. While on, the descriptor is an eventfd that noteChange() makes readable,
// as another process writing the model would, and so does every successful
// cmsObj_set; cmsMdm_changeNoticeTake empties it and says whether it was.
void setChangeNotice(bool on);
void noteChange();
bool changePending();  // the descriptor is readable now

// The n-th call (1-based, counted since reset) of kind k returns status.
void failNth(Kind k, int n, int status);
// Every call of kind k from the n-th on returns status.
void failFrom(Kind k, int n, int status);

// Objects delivered from now on carry NULL for one text, as a platform may
// hand one out: "wifi[I].FIELD" (name, ssid, authMode, wep, wpaPsk, wpa) or
// "wifi[I].keys1[K]", "wifi[I].keys0[K]", counting from 0.
void deliverNullText(const std::string &place);

// The programs' syslog lines (syncSyslog), every one: priority and text.
struct SyslogLine {
  int priority;
  std::string message;
};
const std::vector<SyslogLine> &syslogLines();
bool syslogged(const std::string &needle);  // some syslog line contains needle

const std::vector<LogLine> &logLines();  // lines that passed the threshold
bool logged(const std::string &needle);  // some captured message contains needle
void captureAllLevels(bool on);          // capture regardless of the threshold
int logThreshold();

}  // namespace fakecms
