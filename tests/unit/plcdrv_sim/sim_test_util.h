// Helpers for the simulator tests: a private directory per test, scenario and
// state files in it, and a fresh driver start.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "plcmgr/plc_driver.h"
#include "sim_world.h"
#include "test_dir.h"

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.reset(new TestDir("plcsim_test"));
    ASSERT_TRUE(tmp_->ok());
    dir_ = tmp_->path();
    unsetenv("PLCDRV_SCENARIO");
    unsetenv("PLCDRV_NOW");
    setenv("PLCDRV_STATE", (dir_ + "/state.json").c_str(), 1);
    unsetenv("PLCDRV_ALLOC_REPORT");
    plcsim::alloc_reset();
    plcsim::world_reset();
  }
  void TearDown() override {
    tmp_.reset();
    unsetenv("PLCDRV_STATE");
    unsetenv("PLCDRV_SCENARIO");
    unsetenv("PLCDRV_NOW");
    plcsim::world_reset();
  }
  std::string write(const std::string &name, const std::string &text) {
    std::string p = tmp_->file(name);
    TestDir::write(p, text);
    return p;
  }
  std::string read(const std::string &name) { return TestDir::read(tmp_->file(name)); }
  // Starts the driver on a scenario text, as a new process would.
  void start(const std::string &scenario) {
    setenv("PLCDRV_SCENARIO", write("scenario.json", scenario).c_str(), 1);
    l2driver_ini("plc0");
  }
  std::unique_ptr<TestDir> tmp_;
  std::string dir_;
};
