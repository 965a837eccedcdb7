// plcmgr_fixture.h - a fresh library and a fresh scripted driver per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_plc_driver.h"
#include "plcmgr_internal.h"

namespace plcmgr_test {

inline const uint8_t kLocalMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
inline const char kLocalMacText[] = "00:1a:2b:3c:4d:5e";
inline const char kDevicePassword[] = "Test-Device-Pw 0123";

// Writes a password file and points the library at it.
inline std::string writePasswordFile(const std::string &content) {
  std::string path = ::testing::TempDir() + "plcmgr_device_password";
  FILE *f = std::fopen(path.c_str(), "w");
  if (f) {
    std::fputs(content.c_str(), f);
    std::fclose(f);
  }
  setenv("PLCMGR_DEVICE_PASSWORD_FILE", path.c_str(), 1);
  return path;
}

class PlcmgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeplc::fakePlc().reset();
    g_plcLibState = PlcLibState{};
    g_plcDevicePassword = PlcDevicePassword{};
    std::memset(&local_version, 0, sizeof local_version);
    writePasswordFile(std::string(kDevicePassword) + "\n");
  }
  void TearDown() override {
    // Every confirmation that came with driver data was released, once.
    EXPECT_EQ(drv().outstanding(), 0);
    EXPECT_EQ(drv().bad_frees, 0);
    if (g_plcLibState.initialised) devCtrl_homeplugClose();
    fakeplc::fakePlc().reset();
  }

  fakeplc::FakePlcDriver &drv() { return fakeplc::fakePlc(); }

  // Initialised library with the local MAC known; the record starts empty.
  void start() {
    devCtrl_homeplugIni();
    devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac);
    drv().requests.clear();
  }

  static void capture() { ::testing::internal::CaptureStdout(); }
  static std::string captured() {
    return ::testing::internal::GetCapturedStdout();
  }
};

// Bytes of a record, for checks at fixed offsets.
template <typename T>
const uint8_t *bytesOf(const T &rec) {
  return reinterpret_cast<const uint8_t *>(&rec);
}

// A native-order integer read from raw record bytes.
template <typename T>
T readAt(const void *base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t *>(base) + offset, sizeof v);
  return v;
}

}  // namespace plcmgr_test
