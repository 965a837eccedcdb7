// Objects, lock and files of the local platform, on a real state directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstring>
#include <vector>

#include "local_fixture.h"

namespace {

using cmslocal::Model;
using cmslocal::WifiIntf;

// Starts from the default interface and derives ssid and the set 0 key from the name, so "wl0"
// gives "wl0-net" and "wl0-k0". A walk that delivers another interface's data is then visible in
// the values.
WifiIntf intf(const std::string &name, std::vector<std::string> keys1) {
  WifiIntf w = cmslocal::defaultModel().wifi[0];
  w.name = name;
  w.ssid = name + "-net";
  w.keys1 = std::move(keys1);
  w.keys0 = {name + "-k0"};
  return w;
}

// The interfaces have 2, 6 and 0 keys in set 1, which covers a short set, a longer one and an
// empty one. The order is the order walks are expected to deliver.
Model threeInterfaces() {
  Model m = cmslocal::defaultModel();
  m.wifi = {intf("guest", {"g0", "g1"}), intf("wl0", {"a0", "a1", "a2", "a3", "a4", "a5"}),
            intf("wl1", {})};
  return m;
}

// Walks all instances of oid, below parent if one is given, and collects one text from each: the
// name of an interface, otherwise the key. Any oid other than the interface one is cast to a key
// object, so only the two key sets may be passed besides it.
std::vector<std::string> names(uint32_t oid, const cms_instance_path *parent) {
  std::vector<std::string> out;
  // The zero path starts the walk; every call then moves it on to the instance it delivers, so it
  // must not be reset inside the loop.
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  for (;;) {
    int r = parent ? cmsObj_getNextInSubTree(oid, parent, &path, &obj)
                   : cmsObj_getNext(oid, &path, &obj);
    // Any nonzero status ends the walk, an error as well as the end of the instances. A failed
    // walk therefore shows up as a list that is too short.
    if (r != 0) break;
    if (oid == CMS_OID_WIFI_INTF)
      out.push_back(static_cast<cms_wifi_intf_obj *>(obj)->name);
    else
      out.push_back(static_cast<cms_wep_key_obj *>(obj)->key);
    // The caller owns each delivered object. Its text was copied into out above, so it can go
    // before the next step.
    cmsObj_free(&obj);
    EXPECT_EQ(nullptr, obj);
  }
  // The call that ended the walk must not leave an object behind, as nobody would free it.
  EXPECT_EQ(nullptr, obj);
  return out;
}

// Path of the named interface, found by a walk.
cms_instance_path pathOf(const char *name) {
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  while (cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj) == 0) {
    // Compared before the free, because the name belongs to the object.
    bool hit = cmsUtl_strcmp(static_cast<cms_wifi_intf_obj *>(obj)->name, name) == 0;
    cmsObj_free(&obj);
    // The walk stopped on the wanted interface, so path still points at it and can serve as a
    // parent or for a get or set.
    if (hit) return path;
  }
  // ADD_FAILURE lets a function with a return value report the failure; the caller goes on with
  // the last path reached and will probably fail as well.
  ADD_FAILURE() << "no interface " << name;
  return path;
}

// Nothing is loaded or put beforehand, so both model files found below were made by start-up
// itself.
TEST_F(LocalPlatform, FreshStateDirectoryHoldsTheDefaultDevicePrivately) {
  void *handle = nullptr;
  // Messaging comes first because its handle is an argument of the model's start-up.
  ASSERT_EQ(0, cmsMsg_initWithFlags(CMS_EID_WLSYN_CLIENT, 0, &handle));
  int shm = -1;
  ASSERT_EQ(0, cmsMdm_initWithAcc(CMS_EID_WLSYN_CLIENT, CMS_ACCESS_WLSYN_CLIENT, handle, &shm));
  EXPECT_EQ(cmslocal::defaultModel(), onDisk(cmslocal::kFlashFile));
  EXPECT_EQ(cmslocal::defaultModel(), onDisk(cmslocal::kWorkingFile));
  struct stat st;
  ASSERT_EQ(0, stat(state_.c_str(), &st));
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  for (const char *f : {cmslocal::kFlashFile, cmslocal::kWorkingFile, cmslocal::kLockFile}) {
    ASSERT_EQ(0, stat(file(f).c_str(), &st)) << f;
    EXPECT_EQ(0600u, st.st_mode & 0777) << f;  // the model holds secrets
  }
  Held lock;
  ASSERT_EQ(0, lock.status);
  EXPECT_EQ(std::vector<std::string>{"wl0"}, names(CMS_OID_WIFI_INTF, nullptr));
}

TEST_F(LocalPlatform, WalksDeliverInstancesInModelOrder) {
  load(threeInterfaces());
  Held lock;
  EXPECT_EQ((std::vector<std::string>{"guest", "wl0", "wl1"}), names(CMS_OID_WIFI_INTF, nullptr));
  // The walks of names() need the interface's path as parent to be confined to its keys.
  cms_instance_path wl0 = pathOf("wl0");
  EXPECT_EQ((std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5"}),
            names(CMS_OID_WEP_KEY_SET1, &wl0));
  EXPECT_EQ(std::vector<std::string>{"wl0-k0"}, names(CMS_OID_WEP_KEY_SET0, &wl0));
  cms_instance_path wl1 = pathOf("wl1");
  // An interface without keys ends the walk at the first step and does not run on into another
  // interface's keys.
  EXPECT_TRUE(names(CMS_OID_WEP_KEY_SET1, &wl1).empty());
  // Without a parent the walk covers the keys of every interface.
  EXPECT_EQ(8u, names(CMS_OID_WEP_KEY_SET1, nullptr).size());
}

TEST_F(LocalPlatform, DeliveredObjectIsACopyUntilSet) {
  load(threeInterfaces());
  Held lock;
  cms_instance_path path = pathOf("wl0");
  void *obj = nullptr;
  ASSERT_EQ(0, cmsObj_get(CMS_OID_WIFI_INTF, &path, 0, &obj));
  auto *w = static_cast<cms_wifi_intf_obj *>(obj);
  // The object owns its strings: the old one is freed before the pointer is replaced, and the new
  // one comes from the CMS allocator because cmsObj_free will release it with the object.
  cmsMem_free(w->ssid);
  w->ssid = cmsMem_strdupFlags("Changed", mdmLibCtx.allocFlags);
  w->keySet = 0;
  void *again = nullptr;
  // A second get while the first object is changed but not yet set must still deliver the old
  // name.
  ASSERT_EQ(0, cmsObj_get(CMS_OID_WIFI_INTF, &path, 0, &again));
  EXPECT_STREQ("wl0-net", static_cast<cms_wifi_intf_obj *>(again)->ssid);
  cmsObj_free(&again);
  ASSERT_EQ(0, cmsObj_set(obj, &path));
  // Freed before the next get, so that the values read back come from the model and cannot depend
  // on memory of this object.
  cmsObj_free(&obj);
  ASSERT_EQ(0, cmsObj_get(CMS_OID_WIFI_INTF, &path, 0, &again));
  EXPECT_STREQ("Changed", static_cast<cms_wifi_intf_obj *>(again)->ssid);
  EXPECT_EQ(0, static_cast<cms_wifi_intf_obj *>(again)->keySet);
  cmsObj_free(&again);
}

TEST_F(LocalPlatform, SetReachesTheWorkingCopyAtReleaseAndFlashOnlyOnSave) {
  load(cmslocal::defaultModel());
  {
    Held lock;
    // A path written out by hand in place of a walk.
    cms_instance_path radio = {2, {1, 1, 0, 0, 0, 0}};
    void *obj = nullptr;
    ASSERT_EQ(0, cmsObj_get(CMS_OID_RADIO, &radio, 0, &obj));
    static_cast<cms_radio_obj *>(obj)->radioSetting = 0;
    ASSERT_EQ(0, cmsObj_set(obj, &radio));
    cmsObj_free(&obj);
    // value_or(-1) tells an absent radio from a setting of 0 or 1. The set has succeeded but the
    // lock is still held, so the file keeps the old 1.
    EXPECT_EQ(1, onDisk(cmslocal::kWorkingFile).radioSetting.value_or(-1));  // not yet
  }
  // The hold ended with its block, and that release wrote the working copy; flash still has the
  // old value.
  EXPECT_EQ(0, onDisk(cmslocal::kWorkingFile).radioSetting.value_or(-1));
  EXPECT_EQ(1, onDisk(cmslocal::kFlashFile).radioSetting.value_or(-1));
  {
    Held lock;
    // Saved in a second hold that changes nothing itself, so what reaches flash is the state left
    // by the first hold.
    ASSERT_EQ(0, cmsMgm_saveConfigToFlash());
  }
  EXPECT_EQ(0, onDisk(cmslocal::kFlashFile).radioSetting.value_or(-1));
  struct stat st;
  EXPECT_NE(0, stat(file("flash.json.tmp").c_str(), &st));  // no leftovers
  EXPECT_NE(0, stat(file("working.json.tmp").c_str(), &st));
}

TEST_F(LocalPlatform, ReadingLeavesTheWorkingCopyAlone) {
  load(threeInterfaces());
  // Two marks are compared: a new inode would give away a file replaced by rename, a new
  // modification time one rewritten in place.
  struct stat before, after;
  ASSERT_EQ(0, stat(file(cmslocal::kWorkingFile).c_str(), &before));
  {
    Held lock;
    // The result is dropped on purpose; the walk is there to make the platform read the model.
    names(CMS_OID_WIFI_INTF, nullptr);
  }
  ASSERT_EQ(0, stat(file(cmslocal::kWorkingFile).c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(LocalPlatform, ChangesMadeByAnotherWriterAreSeen) {
  load(threeInterfaces());
  {
    Held lock;
    names(CMS_OID_WIFI_INTF, nullptr);
  }  // now cached
  Model other = threeInterfaces();
  other.wifi[0].name = "first";
  // Written without taking the lock and without the platform's calls, as another program might do
  // it.
  put(cmslocal::kWorkingFile, other);
  {
    Held lock;
    EXPECT_EQ((std::vector<std::string>{"first", "wl0", "wl1"}), names(CMS_OID_WIFI_INTF, nullptr));
  }
  // Same file, same size, same time stamp: only the generation in the lock
  // file tells that it changed.
  other.wifi[0].name = "frost";
  std::string path = file(cmslocal::kWorkingFile);
  struct stat st;
  // Taken before the file is written, to have the old time stamps to put back.
  ASSERT_EQ(0, stat(path.c_str(), &st));
  {
    // Adding ios::in keeps the stream from truncating the file, so it is written over in place.
    // "frost" is as long as "first", so the size stays the same too.
    std::ofstream out(path, std::ios::binary | std::ios::in);
    out << cmslocal::modelToJson(other, false);
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Puts the old stamps back to the nanosecond, after the stream's block has closed the file; a
  // later flush would move them again.
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  std::string lock = slurp(file(cmslocal::kLockFile));
  unsigned long long gen = 0;
  // The lock file begins with "gen" and a number; the number is kept to be written back one
  // higher.
  ASSERT_EQ(1, sscanf(lock.c_str(), "gen %llu", &gen));
  std::string bumped = "gen " + std::to_string(gen + 1) + "\npid 0\nprog -\ncaller -\n";
  {
    std::ofstream out(file(cmslocal::kLockFile), std::ios::binary | std::ios::in);
    // Padded with spaces to 256 characters, so that no tail of the longer old record remains
    // behind the new one in a file that is not truncated.
    out << bumped << std::string(256 - bumped.size(), ' ');
  }
  Held again;
  EXPECT_EQ((std::vector<std::string>{"frost", "wl0", "wl1"}), names(CMS_OID_WIFI_INTF, nullptr));
}

// Changes made behind the lock's back to a working copy the cache holds,
// after holds that found nothing changed: the next hold sees each one.
struct BehindTheLock {
  const char *name;
  // A plain function pointer, so lambdas in the cases must not capture anything.
  void (*change)(const std::string &working);
  std::vector<std::string> seen;
};

// LocalPlatform is already a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ChangeBehindTheLock : public LocalPlatform,
                            public ::testing::WithParamInterface<BehindTheLock> {};

TEST_P(ChangeBehindTheLock, IsSeenByTheNextHold) {
  Model flash = cmslocal::defaultModel();
  // Flash gets a name of its own, so a walk that yields {"flash"} proves the working copy was
  // given up and the model taken from flash.
  flash.wifi[0].name = "flash";
  put(cmslocal::kFlashFile, flash);
  load(threeInterfaces());
  // The first hold reads the model, the next two find it as it was. Each ends with its loop turn,
  // which is necessary because a second acquire in the same process is refused.
  for (int i = 0; i < 3; ++i) {
    Held lock;
    EXPECT_EQ((std::vector<std::string>{"guest", "wl0", "wl1"}), names(CMS_OID_WIFI_INTF, nullptr));
  }
  // Runs with no lock held and leaves the generation in the lock file as it is, so the change has
  // to be noticed from the working file itself.
  GetParam().change(file(cmslocal::kWorkingFile));
  Held lock;
  EXPECT_EQ(GetParam().seen, names(CMS_OID_WIFI_INTF, nullptr));
}

void renamedOver(const std::string &working) {
  Model m = threeInterfaces();
  m.wifi[2].name = "renamed";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // it is renamed over the working copy.
  std::ofstream(working + ".other", std::ios::binary) << cmslocal::modelToJson(m, false);
  ASSERT_EQ(0, rename((working + ".other").c_str(), working.c_str()));
}

// Only the rename leaves a readable model, so its new names are expected. A file cut to 40 bytes
// ends in the middle of the JSON, and an empty or missing one holds none; in these cases flash
// supplies the model.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeBehindTheLock,
    ::testing::Values(
        BehindTheLock{"ReplacedByRename", renamedOver, {"guest", "wl0", "renamed"}},
        BehindTheLock{"CutShortInPlace",
                      [](const std::string &w) { ASSERT_EQ(0, truncate(w.c_str(), 40)); },
                      {"flash"}},
        BehindTheLock{"EmptiedInPlace",
                      [](const std::string &w) { ASSERT_EQ(0, truncate(w.c_str(), 0)); },
                      {"flash"}},
        BehindTheLock{
            "Removed", [](const std::string &w) { ASSERT_EQ(0, unlink(w.c_str())); }, {"flash"}}),
    [](const ::testing::TestParamInfo<BehindTheLock> &i) { return std::string(i.param.name); });

// A forked child opens the state afresh; what it changes, the parent's next
// hold sees.
TEST_F(LocalPlatform, ChangesOfAForkedChildAreSeenByTheParent) {
  load(threeInterfaces());
  // Two holds, each released at once, so that the parent has the state open and has used it before
  // the fork.
  for (int i = 0; i < 2; ++i) Held lock;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // gtest assertions in the child would not reach the parent's result, so the child collects its
  // outcome in ok and reports it as exit status.
  if (child == 0) {
    Model m = threeInterfaces();
    m.wifi[0].name = "child";
    int ok = cmsLck_acquireLockWithTimeoutTraced("child", CMS_LOCK_TIMEOUT_MS) == 0;
    std::string err;
    // The && skips the replacement when the lock was not obtained.
    ok = ok && cmslocal::replaceWorkingModel(m, &err) == 0;
    // The release is what brings the change to the working file, so it must come before the exit.
    if (ok) cmsLck_releaseLockTraced("child");
    // _exit skips exit handlers and the flushing of buffers inherited from the parent, which would
    // otherwise run twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // The child has to be finished before the parent takes the lock, or the walk might come before
  // its change.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Held lock;
  EXPECT_EQ((std::vector<std::string>{"child", "wl0", "wl1"}), names(CMS_OID_WIFI_INTF, nullptr));
}

TEST_F(LocalPlatform, MissingWorkingCopyIsLoadedFromFlash) {
  Model saved = threeInterfaces();
  saved.syncMask = 0x1FF;
  // Only flash is written; start-up has to create the working copy from it.
  put(cmslocal::kFlashFile, saved);
  void *handle = nullptr;
  ASSERT_EQ(0, cmsMsg_initWithFlags(CMS_EID_WLSYN_SERVER, 0, &handle));
  ASSERT_EQ(0, cmsMdm_initWithAcc(CMS_EID_WLSYN_SERVER, CMS_ACCESS_WLSYN_SERVER, handle, nullptr));
  EXPECT_EQ(saved, onDisk(cmslocal::kWorkingFile));
  Held lock;
  int32_t cfg[2] = {0, 0};
  // Fills two numbers: the enable flag first, then the mask saved above.
  ASSERT_EQ(0, getWlL2SynConfig(cfg));
  EXPECT_EQ(1, cfg[0]);
  EXPECT_EQ(0x1FF, cfg[1]);
}

TEST_F(LocalPlatform, SecuredSyncSettingsComeFromTheModel) {
  struct Row {
    const char *mode;
    const char *key;
    int32_t wantMode;
    int32_t wantHasKey;
  };
  // The key's bytes count up from a0 to bf: byte 0 is 0xA0 and byte 31 is 0xBF. The check can thus
  // compute each as 0xA0 + i, and a swapped or shifted byte is noticed.
  const Row rows[] = {
      {"off", "", CMS_SYNC_MODE_OFF, 0},
      {"mixed", "", CMS_SYNC_MODE_MIXED, 0},
      {"strict", "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf",
       CMS_SYNC_MODE_STRICT, 1},
  };
  for (const Row &r : rows) {
    Model saved = threeInterfaces();
    saved.syncMode = r.mode;
    saved.syncKey = r.key;
    // Loaded before the hold is taken, and the hold ends with the loop turn, so every row starts
    // with the lock free.
    load(saved);
    Held lock;
    ASSERT_EQ(0, lock.status);
    cms_sync_secure got;
    // Filled with 0x55 first, so a field the call leaves untouched cannot pass as 0. Without a
    // key, all key bytes must be written as zero.
    std::memset(&got, 0x55, sizeof got);
    ASSERT_EQ(0, getWlL2SynSecConfig(&got));
    EXPECT_EQ(r.wantMode, got.mode) << r.mode;
    EXPECT_EQ(r.wantHasKey, got.hasKey) << r.mode;
    for (size_t i = 0; i < CMS_SYNC_KEY_LEN; ++i)
      EXPECT_EQ(r.wantHasKey ? 0xA0 + i : 0, got.key[i]) << i;
  }
  EXPECT_EQ(CMS_RET_INVALID_ARGUMENTS, getWlL2SynSecConfig(nullptr));
}

// Working copy and flash both unreadable (a broken working copy alone starts
// from flash: state_files_test).
TEST_F(LocalPlatform, UnreadableModelFailsStartUpAndIsLeftAsItIs) {
  put(cmslocal::kFlashFile, "{\"wifi\": [");
  // Broken off inside a secret, so the text is not valid JSON.
  put(cmslocal::kWorkingFile, "{\"wifi\": [{\"wpaPsk\": \"s3cret");
  void *handle = nullptr;
  ASSERT_EQ(0, cmsMsg_initWithFlags(CMS_EID_WLSYN_CLIENT, 0, &handle));
  EXPECT_NE(0, cmsMdm_initWithAcc(CMS_EID_WLSYN_CLIENT, CMS_ACCESS_WLSYN_CLIENT, handle, nullptr));
  {
    Held lock;
    // The lock can be had although the model cannot be read; the calls that need the model are the
    // ones that fail.
    ASSERT_EQ(0, lock.status);
    cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
    void *obj = nullptr;
    EXPECT_NE(0, cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj));
    EXPECT_EQ(nullptr, obj);
    // Saving must fail too, as a success would replace the flash copy, which is compared byte for
    // byte below.
    EXPECT_NE(0, cmsMgm_saveConfigToFlash());
  }
  EXPECT_EQ("{\"wifi\": [{\"wpaPsk\": \"s3cret", slurp(file(cmslocal::kWorkingFile)));
  EXPECT_EQ("{\"wifi\": [", slurp(file(cmslocal::kFlashFile)));
  Model saved = threeInterfaces();
  load(saved);  // what dmctl import does: the model is usable again
  Held lock;
  EXPECT_EQ(3u, names(CMS_OID_WIFI_INTF, nullptr).size());
}

TEST_F(LocalPlatform, StateDirectoryOthersCanWriteIsRefused) {
  ASSERT_EQ(0, mkdir(state_.c_str(), 0700));
  // The mode given to mkdir is reduced by the umask; chmod sets exactly 0777.
  ASSERT_EQ(0, chmod(state_.c_str(), 0777));
  void *handle = nullptr;
  EXPECT_NE(0, cmsMsg_initWithFlags(CMS_EID_WLSYN_CLIENT, 0, &handle));
  // The lock is refused as well, not just start-up, since taking it would use a file in that
  // directory.
  EXPECT_NE(0, cmsLck_acquireLockWithTimeoutTraced("t", 0));
  struct stat st;
  EXPECT_NE(0, stat(file(cmslocal::kFlashFile).c_str(), &st));  // nothing written there
}

TEST_F(LocalPlatform, ObjectsNeedTheLock) {
  load(cmslocal::defaultModel());
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  // Deliberately not null, so the check below shows that a refused call clears the pointer. It
  // must not be dereferenced or freed.
  void *obj = reinterpret_cast<void *>(1);
  EXPECT_NE(0, cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj));
  EXPECT_EQ(nullptr, obj);
  // 7 differs from the stored 1, so a set that got through without the lock could be seen in the
  // file checked at the end.
  cms_radio_obj radio = {CMS_OID_RADIO, 7, nullptr};
  cms_instance_path rp = {2, {1, 1, 0, 0, 0, 0}};
  EXPECT_NE(0, cmsObj_set(&radio, &rp));
  EXPECT_NE(0, cmsMgm_saveConfigToFlash());
  int32_t cfg[2] = {0, 0};
  EXPECT_NE(0, getWlL2SynConfig(cfg));
  EXPECT_EQ(1, onDisk(cmslocal::kWorkingFile).radioSetting.value_or(-1));
}

TEST_F(LocalPlatform, SecondAcquireInOneProcessIsRefusedNotAwaited) {
  Held first("first");
  ASSERT_EQ(0, first.status);
  // Given the full timeout, though waiting could not help: the first hold is in this very process
  // and lasts until the test ends.
  EXPECT_NE(0, cmsLck_acquireLockWithTimeoutTraced("second", CMS_LOCK_TIMEOUT_MS));
  // The first hold is intact.
  EXPECT_EQ(std::vector<std::string>{"wl0"}, names(CMS_OID_WIFI_INTF, nullptr));
  EXPECT_NE(std::string::npos, cmslocal::lockHolderText().find("caller first"));
}

TEST_F(LocalPlatform, LockHeldElsewhereTimesOutThenIsObtained) {
  load(cmslocal::defaultModel());
  // A second open file description conflicts like another process would.
  int fd = open(file(cmslocal::kLockFile).c_str(), O_RDWR | O_CLOEXEC);
  // The open has no O_CREAT and relies on load() having made the lock file.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  // Waits at most 30 ms, so the test stays quick; the status is the one for a timeout, not a
  // general failure.
  EXPECT_EQ(CMS_RET_TIMED_OUT, cmsLck_acquireLockWithTimeoutTraced("t", 30));
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  EXPECT_NE(0, cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj));  // not held
  // This was the only descriptor of that open file description, so closing it also drops its
  // flock.
  close(fd);
  Held lock;
  EXPECT_EQ(0, lock.status);
}

TEST_F(LocalPlatform, LockDumpNamesTheHolder) {
  {
    Held lock("getAllWifiConfig");
    std::string who = cmslocal::lockHolderText();
    EXPECT_NE(std::string::npos, who.find("pid " + std::to_string(getpid()))) << who;
    EXPECT_NE(std::string::npos, who.find("caller getAllWifiConfig")) << who;
    EXPECT_NE(std::string::npos, who.find(program_invocation_short_name)) << who;
  }
  // The release does not wipe the record in the file, as the SameCallerAgain case shows by its
  // unchanged time stamp, so the empty text has to come from the lock being free.
  EXPECT_EQ("", cmslocal::lockHolderText());
}

// The lock file's holder record is rewritten exactly when the holder it
// names changes, and the lock dump names the current holder either way.
struct HolderCase {
  const char *what;
  std::string before;  // caller of this process's previous hold
  bool otherSince;     // another process held the lock since (its record)
  std::string caller;  // caller of the hold looked at
  // Measured by the lock file's modification time, which the test sets back before the hold.
  bool rewritten;
  std::string shown;  // what the dump says after "caller "
};

class HolderRecord : public LocalPlatform, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(HolderRecord, IsWrittenOnlyWhenTheHolderChanges) {
  const HolderCase &c = GetParam();
  { Held first(c.before.c_str()); }
  const std::string lockPath = file(cmslocal::kLockFile);
  if (c.otherSince) {
    unsigned long long gen = 0;
    ASSERT_EQ(1, sscanf(slurp(lockPath).c_str(), "gen %llu", &gen));
    // Keeps the generation as it was, so only the holder differs and the model does not look
    // changed.
    const std::string other = "gen " + std::to_string(gen) + "\npid 1\nprog other\ncaller x\n";
    std::ofstream out(lockPath, std::ios::binary | std::ios::in);
    out << other << std::string(256 - other.size(), ' ');
  }
  // An old time stamp: a write of the record moves it to now.
  const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  // Comes after both the first hold and the forged record, whose writes would otherwise move the
  // time again.
  ASSERT_EQ(0, utimensat(AT_FDCWD, lockPath.c_str(), old, 0));
  {
    Held lock(c.caller.c_str());
    ASSERT_EQ(0, lock.status);
    // Must be asked for while the lock is held; without a holder the text is empty.
    const std::string who = cmslocal::lockHolderText();
    EXPECT_NE(std::string::npos, who.find("pid " + std::to_string(getpid()))) << who;
    ASSERT_NE(std::string::npos, who.find("caller ")) << who;
    // Compares everything from "caller " to the end, so the name must be the last thing shown,
    // with no padding or line break after it.
    EXPECT_EQ("caller " + c.shown, who.substr(who.find("caller "))) << who;
    EXPECT_EQ(std::vector<std::string>{"wl0"}, names(CMS_OID_WIFI_INTF, nullptr));
  }
  struct stat st;
  ASSERT_EQ(0, stat(lockPath.c_str(), &st));
  EXPECT_EQ(c.rewritten, st.st_mtim.tv_sec != old[1].tv_sec);
}

// A name is compared in the form it is stored in. If the 140 characters were compared with the 127
// kept in the file, they would never match, and every hold would write the record again.
INSTANTIATE_TEST_SUITE_P(
    Holders, HolderRecord,
    ::testing::Values(HolderCase{"SameCallerAgain", "getAllWifiConfig", false, "getAllWifiConfig",
                                 false, "getAllWifiConfig"},
                      HolderCase{"OtherCallerOfThisProcess", "secSessionRefresh", false,
                                 "getAllWifiConfig", true, "getAllWifiConfig"},
                      HolderCase{"AnotherProcessHeldItSince", "getAllWifiConfig", true,
                                 "getAllWifiConfig", true, "getAllWifiConfig"},
                      // Stored with "_" for white space: still the same holder.
                      HolderCase{"NameWithWhiteSpace", "get wifi\tconfig", false,
                                 "get wifi\tconfig", false, "get_wifi_config"},
                      // Stored cut to 127 characters.
                      HolderCase{"NameLongerThanStored", std::string(140, 'n'), false,
                                 std::string(140, 'n'), false, std::string(127, 'n')}),
    [](const ::testing::TestParamInfo<HolderCase> &i) { return std::string(i.param.what); });

TEST_F(LocalPlatform, AbsentRadioAndAbsentMacAreReportedAsSuch) {
  Model m = cmslocal::defaultModel();
  m.radioSetting.reset();
  // The first interface has no address and the second has one, so the walk must deliver the first
  // with a null pointer and still go on.
  m.plc = {cmslocal::PlcIntf{}, cmslocal::PlcIntf{std::string("00:1A:2B:3C:4D:5E")}};
  load(m);
  Held lock;
  cms_instance_path radio = {2, {1, 1, 0, 0, 0, 0}};
  void *obj = nullptr;
  EXPECT_EQ(CMS_RET_OBJECT_NOT_FOUND, cmsObj_get(CMS_OID_RADIO, &radio, 0, &obj));
  EXPECT_EQ(nullptr, obj);
  cms_radio_obj set = {CMS_OID_RADIO, 1, nullptr};
  // A set changes a radio that exists; it does not create one the model lacks.
  EXPECT_NE(0, cmsObj_set(&set, &radio));
  std::vector<std::string> macs;
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  while (cmsObj_getNext(CMS_OID_PLC_INTF, &path, &obj) == 0) {
    const char *mac = static_cast<cms_plc_intf_obj *>(obj)->macAddress;
    // A std::string must not be built from a null pointer, so a missing address is recorded as
    // "(null)".
    macs.push_back(mac ? mac : "(null)");
    cmsObj_free(&obj);
  }
  EXPECT_EQ((std::vector<std::string>{"(null)", "00:1A:2B:3C:4D:5E"}), macs);
}

}  // namespace
