// plc_lib_fixture.h - the one fixture of the libplcmgr tests: a fresh library
// state and a freshly scripted fake driver per test, the device password in a
// file of the test's own, and helpers to read back what the driver received
// and what the library printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_plc_driver.h"
#include "plcmgr.h"
#include "plcmgr_internal.h"
#include "test_dir.h"

namespace plctest {

using fakeplc::Bytes;
using fakeplc::fakePlc;

// The local adapter of every test: 00 1A 2B 3C 4D 5E.
inline const uint8_t kLocalMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
inline const char kLocalMacText[] = "00:1a:2b:3c:4d:5e";
inline const char kDevicePassword[] = "Test-Device-Pw 0123";

// Writes the device password file (only its owner may read it, as the
// library expects; NUL bytes kept) and points the library at it.
inline std::string writePasswordFile(const std::string &content) {
  static TestDir dir("plcmgr_test");
  const std::string path = dir.file("device_password");
  TestDir::write(path, content);
  chmod(path.c_str(), 0600);
  setenv("PLCMGR_DEVICE_PASSWORD_FILE", path.c_str(), 1);
  return path;
}

// Native-order bytes of a value, as the driver sees a record field.
template <typename T>
Bytes nativeBytes(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

inline void append(Bytes &out, const Bytes &more) {
  out.insert(out.end(), more.begin(), more.end());
}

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

// Captures what the code under test prints on standard output.
class StdoutCapture {
 public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    if (!done_) testing::internal::GetCapturedStdout();
  }
  std::string text() {
    done_ = true;
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool done_ = false;
};

// A library that was never initialised, over a fresh driver.
class PlcLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakePlc().reset();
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
    fakePlc().reset();
    g_plcLibState = PlcLibState{};
  }

  static fakeplc::FakePlcDriver &drv() { return fakePlc(); }

  // Initialised library with the local MAC known; no request recorded yet.
  static void start() {
    devCtrl_homeplugIni();
    devCtrl_homeplugSetLocalPlcDeviceMac(kLocalMac);
    drv().requests.clear();
  }

  // Back to a library that was never initialised (the local MAC unknown too).
  static void uninitialise() { g_plcLibState = PlcLibState{}; }

  static std::vector<fakeplc::Request> sent(const char *call) { return fakePlc().of(call); }

  static void capture() { ::testing::internal::CaptureStdout(); }
  static std::string captured() { return ::testing::internal::GetCapturedStdout(); }
};

// The same library, initialised and knowing its local adapter.
class StartedPlcLibTest : public PlcLibTest {
 protected:
  void SetUp() override {
    PlcLibTest::SetUp();
    start();
  }
};

}  // namespace plctest
