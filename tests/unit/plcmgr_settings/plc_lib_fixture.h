// plc_lib_fixture.h - a library that is initialised and knows its local
// adapter, over a freshly scripted fake driver; helpers to read back what
// the driver received and what was printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_plc_driver.h"
#include "plcmgr.h"
#include "plcmgr_internal.h"

namespace plctest {

using fakeplc::Bytes;
using fakeplc::fakePlc;

// The local adapter of every test: 00 1A 2B 3C 4D 5E.
inline const uint8_t *localMac() {
  static const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  return mac;
}
inline const char *localMacText() { return "00:1a:2b:3c:4d:5e"; }
inline const char *devicePassword() { return "device-pw-for-unit-tests"; }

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

class PlcLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::string path = writePasswordFile();
    setenv("PLCMGR_DEVICE_PASSWORD_FILE", path.c_str(), 1);
    fakePlc().reset();
    std::memset(&g_plcLibState, 0, sizeof g_plcLibState);
    devCtrl_homeplugIni();
    devCtrl_homeplugSetLocalPlcDeviceMac(localMac());
    fakePlc().requests.clear();
  }

  void TearDown() override {
    // Every confirmation that came with driver data was released, once.
    EXPECT_EQ(fakePlc().outstanding(), 0);
    EXPECT_EQ(fakePlc().bad_frees, 0);
    fakePlc().reset();
    std::memset(&g_plcLibState, 0, sizeof g_plcLibState);
  }

  // A library that was never initialised (the local MAC is unknown too).
  static void uninitialise() {
    std::memset(&g_plcLibState, 0, sizeof g_plcLibState);
  }

  static std::vector<fakeplc::Request> sent(const char *call) {
    return fakePlc().of(call);
  }

 private:
  static std::string writePasswordFile() {
    char path[] = "/tmp/plcset_devpw_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "/nonexistent";
    FILE *f = fdopen(fd, "w");
    std::fprintf(f, "%s\n", devicePassword());
    std::fclose(f);
    static std::string keep;
    keep = path;
    std::atexit([] { std::remove(keep.c_str()); });
    return path;
  }
};

}  // namespace plctest
