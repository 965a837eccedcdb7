// local_fixture.h - a fresh state directory per test, and helpers that read
// and write its files directly (as another process would).
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cms_local.h"
#include "cms_store.h"

class LocalPlatform : public ::testing::Test {
 public:
  static std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 protected:
  std::string root_;
  std::string state_;

  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/cms_local_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&tmpl[0]));
    root_ = tmpl;
    state_ = root_ + "/state";
    setenv("CMS_STATE_DIR", state_.c_str(), 1);
  }

  void TearDown() override {
    cmsMdm_cleanup();
    nftw(root_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }

  std::string file(const char *name) const { return state_ + "/" + name; }


  // The model a file of the state directory holds, parsed independently of
  // the platform's cache.
  cmslocal::Model onDisk(const char *name) const {
    cmslocal::Model m;
    std::string err;
    EXPECT_TRUE(cmslocal::modelFromJson(slurp(file(name)).c_str(), &m, &err)) << name << ": " << err;
    return m;
  }

  // Writes a state file by temp file and rename, as another writer would.
  void put(const char *name, const std::string &text) {
    mkdir(state_.c_str(), 0700);
    std::string tmp = file(name) + ".other";
    std::ofstream(tmp, std::ios::binary) << text;
    ASSERT_EQ(0, rename(tmp.c_str(), file(name).c_str()));
  }

  void put(const char *name, const cmslocal::Model &m) { put(name, cmslocal::modelToJson(m, false)); }

  // Replaces the working model through the platform (lock, replace, release).
  void load(const cmslocal::Model &m) {
    ASSERT_EQ(0, cmsLck_acquireLockWithTimeoutTraced("load", CMS_LOCK_TIMEOUT_MS));
    std::string err;
    EXPECT_EQ(0, cmslocal::replaceWorkingModel(m, &err)) << err;
    cmsLck_releaseLockTraced("load");
  }
};

// The lock for one scope of a test.
struct Held {
  int status;
  explicit Held(const char *who = "test") : who_(who) {
    status = cmsLck_acquireLockWithTimeoutTraced(who, CMS_LOCK_TIMEOUT_MS);
  }
  ~Held() {
    if (status == 0) cmsLck_releaseLockTraced(who_);
  }
  const char *who_;
};
