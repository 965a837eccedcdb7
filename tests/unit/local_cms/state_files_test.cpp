// What the local platform does with broken, oversized or planted state files,
// and the limits on what it writes.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <vector>

#include "local_fixture.h"

namespace {

using cmslocal::Model;

// The second interface is copied before the first gets its new SSID, so wl0-style defaults stay in
// wifi[1] while "FlashNet" sits in wifi[0] alone. The result therefore differs from
// defaultModel(), and a start that fell back to the defaults could not pass for one that read the
// flash copy.
Model twoInterfaces() {
  Model m = cmslocal::defaultModel();
  m.wifi.push_back(m.wifi[0]);
  m.wifi[0].ssid = "FlashNet";
  m.wifi[1].name = "wl1";
  return m;
}

// The search resumes one character after each hit, so overlapping hits count separately: "aa" is
// found twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Shared ground for the fixtures below: log lines go to stderr, where a StderrCapture can read
// them, and the tests act as the wlsyn client. Nothing is started in SetUp, so that a test can
// plant its files first and then call startUp().
class StateFiles : public LocalPlatform {
 protected:
  void SetUp() override {
    LocalPlatform::SetUp();
    setenv("CMS_LOG_STDERR", "1", 1);
    cmsLog_initWithName(CMS_EID_WLSYN_CLIENT, "wlsyn_client");
  }
  // Undone in the reverse order of SetUp, the base fixture last.
  void TearDown() override {
    cmsLog_cleanup();
    unsetenv("CMS_LOG_STDERR");
    LocalPlatform::TearDown();
  }
  // Gives the first status that is not 0, so 0 means that both the message bus and the data model
  // came up.
  int startUp() {
    void *handle = nullptr;
    int r = cmsMsg_initWithFlags(CMS_EID_WLSYN_CLIENT, 0, &handle);
    if (r != 0) return r;
    return cmsMdm_initWithAcc(CMS_EID_WLSYN_CLIENT, CMS_ACCESS_WLSYN_CLIENT, handle, nullptr);
  }
  // Returns a copy, because the lock is held only until this function returns. When there is no
  // model the failure is recorded with its reason and an empty Model is returned, so the test goes
  // on instead of reading through a null pointer.
  Model working() {
    Held lock;
    std::string err;
    const Model *m = cmslocal::workingModel(&err);
    EXPECT_NE(nullptr, m) << err;
    return m ? *m : Model{};
  }
};

// A working copy left empty, cut short or oversized (it is not synced, so a
// power cut can leave one) while flash is whole: start from flash, with one
// log line, as a device that boots does.
struct BrokenCopy {
  const char *name;
  std::string text;
};

class BrokenWorkingCopy : public StateFiles, public ::testing::WithParamInterface<BrokenCopy> {};

// The capture has to begin before startUp(), since the line it looks for is logged during the
// start. The count must be exactly 1: a missing line and a repeated one both fail. The SECRET
// check has its effect in the CutInASecret row, whose text would show up in the log if a parse
// error quoted its input.
TEST_P(BrokenWorkingCopy, StartsFromFlashWithOneLogLine) {
  put(cmslocal::kFlashFile, twoInterfaces());
  put(cmslocal::kWorkingFile, GetParam().text);
  StderrCapture cap(root_ + "/stderr");
  ASSERT_EQ(0, startUp());
  EXPECT_EQ(twoInterfaces(), working());
  std::string log = cap.text();
  EXPECT_EQ(1u, count(log, "starting again from the flash copy")) << log;
  EXPECT_EQ(std::string::npos, log.find("SECRET")) << log;
  EXPECT_EQ(twoInterfaces(), onDisk(cmslocal::kWorkingFile));  // whole again
  EXPECT_EQ(twoInterfaces(), onDisk(cmslocal::kFlashFile));
}

// Half of a rendered model ends with its outermost object still open, so it cannot parse.
std::string cutShort() {
  std::string doc = cmslocal::modelToJson(twoInterfaces(), false);
  return doc.substr(0, doc.size() / 2);
}

// Only the size can be the reason to refuse this text, as trailing blanks leave JSON valid. It
// holds the default model, not the one put in flash, so a reader that took it anyway would fail
// the comparison with twoInterfaces().
std::string oversized() {
  std::string doc = cmslocal::modelToJson(cmslocal::defaultModel(), false);
  return doc + std::string(cmslocal::kMaxModelBytes, ' ');  // valid JSON, too large
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenWorkingCopy,
    ::testing::Values(BrokenCopy{"Empty", ""}, BrokenCopy{"CutShort", cutShort()},
                      BrokenCopy{"CutInASecret", "{\"wifi\": [{\"wpaPsk\": \"psk-SECRET"},
                      BrokenCopy{"LargerThanAModelFile", oversized()}),
    [](const ::testing::TestParamInfo<BrokenCopy> &i) { return std::string(i.param.name); });

// A FIFO planted at a state file must not hang the caller (who may hold the
// lock): refused as not a regular file, and left where it is.
class PlantedFifo : public StateFiles, public ::testing::WithParamInterface<const char *> {};

TEST_P(PlantedFifo, IsRefusedWithoutBlocking) {
  // Files are put only under names other than the planted one, because mkfifo fails on a name that
  // exists.
  const std::string name = GetParam();
  // A FIFO as flash matters when there is no working copy to start from.
  if (name != cmslocal::kFlashFile) put(cmslocal::kFlashFile, twoInterfaces());
  // With both model files whole, the FIFO at the lock file is the one thing left that can make the
  // start fail.
  if (name == cmslocal::kLockFile) put(cmslocal::kWorkingFile, twoInterfaces());
  // The result is not checked, as the directory may exist already. In the flash row no file has
  // been put before this point.
  mkdir(state_.c_str(), 0700);
  ASSERT_EQ(0, mkfifo(file(name.c_str()).c_str(), 0600));
  StderrCapture cap(root_ + "/stderr");
  alarm(20);  // a blocking open would end the test here
  EXPECT_NE(0, startUp());
  // Cancelled at once, or the pending SIGALRM could end a later test in the same process.
  alarm(0);
  EXPECT_NE(std::string::npos, cap.text().find("not a regular file"));
  struct stat st;
  // lstat does not follow links, so this looks at the entry itself and not at something it points
  // to.
  ASSERT_EQ(0, lstat(file(name.c_str()).c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedFifo,
                         ::testing::Values(cmslocal::kWorkingFile, cmslocal::kFlashFile,
                                           cmslocal::kLockFile),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           // Test names may not contain a dot, so "working.json" becomes
                           // "working".
                           std::string n = i.param;
                           return n.substr(0, n.find('.'));
                         });

// Each text at most what its reader takes: the record's slots of the sync
// programs less their NUL, an interface name, a MAC text.
struct TextCase {
  // Both the key given to textLimit() and the name of the test case.
  const char *field;
  size_t limit;
  void (*set)(Model &, const std::string &);
  // Where the refusal must say the text is, index included, as in "wifi[0].keys1[3]".
  const char *place;
};

class TextLimit : public StateFiles, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextLimit, LongestIsTakenOneMoreIsRefusedAndNothingChanges) {
  const TextCase &c = GetParam();
  // Ties the table to the platform's own limit, so changing one without the other fails here.
  EXPECT_EQ(c.limit, cmslocal::textLimit(c.field));
  ASSERT_EQ(0, startUp());
  Model fits = cmslocal::defaultModel();
  c.set(fits, std::string(c.limit, 'v'));
  load(fits);
  EXPECT_EQ(fits, onDisk(cmslocal::kWorkingFile));

  Model over = fits;
  // For ssid this makes 63 + 6 = 69 characters. The message is compared whole further down, which
  // also shows that it does not quote the refused text.
  c.set(over, std::string(c.limit, 'v') + "SECRET");
  Held lock;
  std::string err;
  EXPECT_EQ(CMS_RET_INVALID_ARGUMENTS, cmslocal::replaceWorkingModel(over, &err));
  EXPECT_EQ(std::string(c.place) + ": longer than " + std::to_string(c.limit) + " characters", err);
  std::string why;
  // Compared with the longest accepted model, not the default one: the refusal must leave the
  // previous state, not reset it.
  EXPECT_EQ(fits, *cmslocal::workingModel(&why));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TextLimit,
    ::testing::Values(
        TextCase{"name", 15, [](Model &m, const std::string &v) { m.wifi[0].name = v; },
                 "wifi[0].name"},
        TextCase{"ssid", 63, [](Model &m, const std::string &v) { m.wifi[0].ssid = v; },
                 "wifi[0].ssid"},
        TextCase{"authMode", 15, [](Model &m, const std::string &v) { m.wifi[0].authMode = v; },
                 "wifi[0].authMode"},
        TextCase{"wep", 15, [](Model &m, const std::string &v) { m.wifi[0].wep = v; },
                 "wifi[0].wep"},
        TextCase{"wpaPsk", 71, [](Model &m, const std::string &v) { m.wifi[0].wpaPsk = v; },
                 "wifi[0].wpaPsk"},
        TextCase{"wpa", 15, [](Model &m, const std::string &v) { m.wifi[0].wpa = v; },
                 "wifi[0].wpa"},
        TextCase{"keys1", 31, [](Model &m, const std::string &v) { m.wifi[0].keys1[3] = v; },
                 "wifi[0].keys1[3]"},
        TextCase{"keys0", 31, [](Model &m, const std::string &v) { m.wifi[0].keys0[0] = v; },
                 "wifi[0].keys0[0]"},
        TextCase{"macAddress", 17, [](Model &m, const std::string &v) { m.plc[0].macAddress = v; },
                 "plc[0].macAddress"}),
    [](const ::testing::TestParamInfo<TextCase> &i) { return std::string(i.param.field); });

TEST_F(StateFiles, ObjectWithATextTooLongIsNotStored) {
  ASSERT_EQ(0, startUp());
  Held lock;
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  void *obj = nullptr;
  ASSERT_EQ(0, cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj));
  auto *w = static_cast<cms_wifi_intf_obj *>(obj);
  cmsMem_free(w->ssid);
  // 64 characters, one more than the 63 an SSID may have.
  w->ssid = cmsMem_strdupFlags(std::string(64, 's').c_str(), 0);
  EXPECT_EQ(CMS_RET_INVALID_ARGUMENTS, cmsObj_set(obj, &path));
  cmsObj_free(&obj);
  std::string err;
  // Read from the model after the object is gone: the SSID is still the default one, so the change
  // stayed in the object.
  EXPECT_EQ("wlsyn", cmslocal::workingModel(&err)->wifi[0].ssid);
}

// Every text within its limit, yet the rendered file would exceed what the
// platform reads back: refused before anything is written.
TEST_F(StateFiles, ModelThatWouldNotReadBackIsRefusedBeforeWriting) {
  ASSERT_EQ(0, startUp());
  const std::string before = slurp(file(cmslocal::kWorkingFile));
  Model big = cmslocal::defaultModel();
  // Each key is at its limit of 31, and 40000 * 31 = 1240000 characters exceed 1048576 even before
  // quotes and commas.
  big.wifi[0].keys1.assign(40000, std::string(31, 'k'));
  Held lock;
  std::string err;
  EXPECT_EQ(CMS_RET_INVALID_ARGUMENTS, cmslocal::replaceWorkingModel(big, &err));
  EXPECT_NE(std::string::npos, err.find("more than the 1048576")) << err;
  EXPECT_EQ(std::string::npos, err.find("kkkk")) << err;
  // A refused model that had still been queued would reach the file here. The bytes are compared
  // with those from before, and the flash save that follows must likewise write the old model.
  EXPECT_TRUE(cmslocal::writeBackNow(&err));
  EXPECT_EQ(before, slurp(file(cmslocal::kWorkingFile)));
  EXPECT_EQ(0, cmsMgm_saveConfigToFlash());
  EXPECT_EQ(cmslocal::defaultModel(), onDisk(cmslocal::kFlashFile));
}

// The state directory's watch vouches for "nothing changed" only when nothing
// was done to the lock file or the working copy since its last call, and
// never before a baseline or once it has lost the directory.
struct WatchStep {
  const char *what;
  void (*act)(const std::string &dir);
  // What quiet() must answer right after act.
  bool quiet;
};

// Without O_TRUNC in flags an existing file is overwritten from its start and keeps its length:
// "gen 9" over 256 blanks leaves 256 bytes. The function returns void because the ASSERT macros
// need that.
void writeTo(const std::string &path, const std::string &text, int flags) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
  close(fd);
}

std::string in(const std::string &dir, const char *name) {
  return dir + "/" + name;
}

TEST(ChangeWatch, VouchesOnlyForAnUntouchedLockFileAndWorkingCopy) {
  TestDir tmp("cms_watch_test");
  const std::string dir = tmp.file("state");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  writeTo(in(dir, cmslocal::kWorkingFile), "{}", 0);
  writeTo(in(dir, cmslocal::kLockFile), std::string(256, ' '), 0);
  cmslocal::StateDir sd;
  std::string err;
  ASSERT_TRUE(sd.open(dir, &err)) << err;
  cmslocal::ChangeWatch watch;
  ASSERT_TRUE(watch.open(sd));

  // One watch goes through all rows, so their order matters: the working copy is removed before it
  // is made again, and the directory moves last because the earlier rows need its path.
  const WatchStep steps[] = {
      {"first call: no baseline yet", [](const std::string &) {}, false},
      {"nothing done", [](const std::string &) {}, true},
      {"flash written", [](const std::string &d) { writeTo(in(d, cmslocal::kFlashFile), "{}", 0); },
       true},
      {"a temporary file made and removed",
       [](const std::string &d) {
         // The name begins like the working copy's, so a watch that compared only a prefix would
         // fail this row.
         writeTo(in(d, "working.json.tmp"), "{}", 0);
         unlink(in(d, "working.json.tmp").c_str());
       },
       true},
      {"lock file read", [](const std::string &d) { TestDir::read(in(d, cmslocal::kLockFile)); },
       true},
      {"lock record rewritten in place",
       [](const std::string &d) { writeTo(in(d, cmslocal::kLockFile), "gen 9", 0); }, false},
      {"working copy cut short in place",
       [](const std::string &d) {
         ASSERT_EQ(0, truncate(in(d, cmslocal::kWorkingFile).c_str(), 1));
       },
       false},
      {"working copy opened to write and closed",
       [](const std::string &d) { close(open(in(d, cmslocal::kWorkingFile).c_str(), O_WRONLY)); },
       false},
      {"working copy's time set back",
       [](const std::string &d) {
         // Only the times change, to one second after the epoch; the content stays as it was.
         struct timespec t[2] = {{1, 0}, {1, 0}};
         ASSERT_EQ(0, utimensat(AT_FDCWD, in(d, cmslocal::kWorkingFile).c_str(), t, 0));
       },
       false},
      {"working copy replaced by rename",
       [](const std::string &d) {
         writeTo(in(d, "other"), "{}", 0);
         // The file was written under another name, so the rename is the only thing that happens
         // to the working copy's own name.
         ASSERT_EQ(0, rename(in(d, "other").c_str(), in(d, cmslocal::kWorkingFile).c_str()));
       },
       false},
      {"working copy removed",
       [](const std::string &d) { ASSERT_EQ(0, unlink(in(d, cmslocal::kWorkingFile).c_str())); },
       false},
      {"working copy made again",
       [](const std::string &d) { writeTo(in(d, cmslocal::kWorkingFile), "{}", O_EXCL); }, false},
      {"nothing done after all that", [](const std::string &) {}, true},
      {"directory moved away",
       [](const std::string &d) { ASSERT_EQ(0, rename(d.c_str(), (d + ".moved").c_str())); },
       false},
      {"nothing done in the moved directory", [](const std::string &) {}, false},
  };
  // One call of quiet() per step, since each answer covers what happened since the call before.
  // The row after all the changes expects true again, so a change must not be reported twice.
  for (const WatchStep &step : steps) {
    step.act(dir);
    EXPECT_EQ(step.quiet, watch.quiet()) << step.what;
  }
}

// Asked twice because a working watch also answers false the first time, for want of a baseline.
// Only the second answer shows that an unopened one never begins to vouch.
TEST(ChangeWatch, WithoutADirectoryNothingIsVouchedFor) {
  cmslocal::StateDir closed;
  cmslocal::ChangeWatch watch;
  EXPECT_FALSE(watch.open(closed));
  EXPECT_FALSE(watch.quiet());
  EXPECT_FALSE(watch.quiet());
}

}  // namespace
