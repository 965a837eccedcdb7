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

#include "config_platform.h"

namespace fakecms {

// nullopt: the object's text is NULL. A test may seed an absent text to drive
// the code's handling of one; a NULL that the code stores into a Wi-Fi
// interface or key text is kept as the empty text, as on the local platform
// (tests/unit/platform_contract holds the contract both follow).
using Text = std::optional<std::string>;

struct WifiIntf {
  Text name = std::string("wl0");
  int32_t enable = 1;
  Text ssid = std::string("HomeNet");
  int32_t hide = 0;
  Text authMode = std::string("psk2");
  int32_t auth = 0;
  Text wep = std::string("disabled");
  Text wpaPsk = std::string("correct-horse-battery");
  Text wpa = std::string("aes");
  int32_t keySet = 1;
  int32_t keyIndex1 = 1;
  int32_t keyIndex0 = 1;
  std::vector<Text> keys1 = {std::string("abcde"), std::string(), std::string(), std::string()};
  std::vector<Text> keys0 = {std::string(), std::string(), std::string(), std::string()};
  bool operator==(const WifiIntf &o) const;
  bool operator!=(const WifiIntf &o) const { return !(*this == o); }
};

struct PlcIntf {
  Text macAddress;
  bool operator==(const PlcIntf &o) const { return macAddress == o.macAddress; }
  bool operator!=(const PlcIntf &o) const { return !(*this == o); }
};

// Model{} is empty: no radio, no interfaces, sync enabled with mask 0x3FFF,
// secured sync off and no sync key.
struct Model {
  std::optional<int32_t> radioSetting;  // nullopt: the radio object cannot be read
  std::vector<WifiIntf> wifi;           // in delivery order
  std::vector<PlcIntf> plc;             // in delivery order
  int32_t syncEnable = 1;
  int32_t syncMask = 0x3FFF;
  int32_t syncMode = CMS_SYNC_MODE_OFF;         // secured sync: what getWlL2SynSecConfig gives
  std::optional<std::vector<uint8_t>> syncKey;  // nullopt: no key; else its bytes (32 normally)
  bool operator==(const Model &o) const;
  bool operator!=(const Model &o) const { return !(*this == o); }
};

// A typical device: radio 1, one "wl0" as WifiIntf{} has it, one powerline
// interface with MAC 00:1A:2B:3C:4D:5E.
Model defaultDevice();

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
// threshold 3, capture-all off, lock free, mdmLibCtx zero. Objects and texts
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

// The n-th call (1-based, counted since reset) of kind k returns status.
void failNth(Kind k, int n, int status);
// Every call of kind k from the n-th on returns status.
void failFrom(Kind k, int n, int status);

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
