// Helpers for the simulator tests: a private directory per test, scenario and
// state files in it, and a fresh driver start.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "plcmgr/plc_driver.h"
#include "sim_world.h"

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plcsim_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    unsetenv("PLCDRV_SCENARIO");
    unsetenv("PLCDRV_NOW");
    setenv("PLCDRV_STATE", (dir_ + "/state.json").c_str(), 1);
    unsetenv("PLCDRV_ALLOC_REPORT");
    plcsim::alloc_reset();
    plcsim::world_reset();
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    unsetenv("PLCDRV_STATE");
    unsetenv("PLCDRV_SCENARIO");
    unsetenv("PLCDRV_NOW");
    plcsim::world_reset();
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  std::string read(const std::string& name) {
    std::ifstream f(dir_ + "/" + name);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Starts the driver on a scenario text, as a new process would.
  void start(const std::string& scenario) {
    setenv("PLCDRV_SCENARIO", write("scenario.json", scenario).c_str(), 1);
    l2driver_ini("plc0");
  }
  std::string dir_;
};
