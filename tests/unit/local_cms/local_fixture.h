// local_fixture.h - a fresh state directory per test, and helpers that read
// and write its files directly (as another process would).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "cms_local.h"
#include "cms_store.h"
#include "test_dir.h"

class LocalPlatform : public ::testing::Test {
 public:
  static std::string slurp(const std::string &path) { return TestDir::read(path); }

 protected:
  std::unique_ptr<TestDir> tmp_;
  std::string root_;
  std::string state_;

  void SetUp() override {
    tmp_.reset(new TestDir("cms_local_test"));
    ASSERT_TRUE(tmp_->ok());
    root_ = tmp_->path();
    state_ = tmp_->file("state");
    setenv("CMS_STATE_DIR", state_.c_str(), 1);
  }

  void TearDown() override {
    cmsMdm_cleanup();
    tmp_.reset();
  }

  std::string file(const char *name) const { return state_ + "/" + name; }

  // The model a file of the state directory holds, parsed independently of
  // the platform's cache.
  cmslocal::Model onDisk(const char *name) const {
    cmslocal::Model m;
    std::string err;
    EXPECT_TRUE(cmslocal::modelFromJson(slurp(file(name)).c_str(), &m, &err))
        << name << ": " << err;
    return m;
  }

  // Writes a state file by temp file and rename, as another writer would.
  void put(const char *name, const std::string &text) {
    mkdir(state_.c_str(), 0700);
    std::string tmp = file(name) + ".other";
    std::ofstream(tmp, std::ios::binary) << text;
    ASSERT_EQ(0, rename(tmp.c_str(), file(name).c_str()));
  }

  void put(const char *name, const cmslocal::Model &m) {
    put(name, cmslocal::modelToJson(m, false));
  }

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

// Standard error into a file for the life of the object.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string &path) : path_(path) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return TestDir::read(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};
