// Cost of devCtl_homeplugGetInterfaceAssocDeviceData on the driver simulator
// with 8 and with 64 stations of 1155 tones: libplcmgr and the simulator are
// loaded the way plcctl loads them (dlopen, driver with RTLD_GLOBAL).
//
//   build/release/bench/bench_plcsim_assoc [--benchmark_...]
//
// The scenarios are platform/plcdrv_sim/scenarios/bench_N_stations.json
// (bench/bench_plcsim_scenarios.py writes them), found from this source's
// place or from PLCSIM_BENCH_SCENARIO_DIR.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plcmgr/plcmgr.h"

namespace {

// Entry points of libplcmgr, looked up by name at run time. Call them only when ok is true, which
// needs all four symbols to be found.
struct Api {
  void (*ini)();
  void (*close)();
  int (*set_mac)(const uint8_t *);
  int (*assoc)(HomeplugAssocDeviceData *);
  bool ok = false;
};

// readlink adds no NUL, so one byte of buf is held back for it. For /b/bench/bench_plcsim_assoc
// the result is /b/bench, and api() then looks in /b/bench/../lib/.
std::string exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string s(buf);
  return s.substr(0, s.rfind('/'));
}

// An empty variable counts as unset. The fallback rests on __FILE__, so if the compiler was given
// a relative path, it holds only from the matching working directory.
std::string scenario_dir() {
  const char *env = std::getenv("PLCSIM_BENCH_SCENARIO_DIR");
  if (env && *env) return env;
  std::string src = __FILE__;
  std::string dir = src.substr(0, src.rfind('/'));
  return dir + "/../platform/plcdrv_sim/scenarios";
}

// Loads once and keeps the result, a failure included, because the benchmark function can be
// entered several times per run. The libraries are never unloaded, so the pointers stay valid.
Api &api() {
  static Api a;
  static bool tried = false;
  if (tried) return a;
  tried = true;
  std::string lib = exe_dir() + "/../lib/";
  // The driver goes first and RTLD_GLOBAL, so that its symbols are there when libplcmgr is
  // resolved.
  void *drv = dlopen((lib + "libplcmgr_drv.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  void *mgr = drv ? dlopen((lib + "libplcmgr.so").c_str(), RTLD_NOW) : nullptr;
  if (!mgr) {
    std::fprintf(stderr, "bench_plcsim_assoc: %s\n", dlerror());
    return a;
  }
  a.ini = reinterpret_cast<void (*)()>(dlsym(mgr, "devCtrl_homeplugIni"));
  a.close = reinterpret_cast<void (*)()>(dlsym(mgr, "devCtrl_homeplugClose"));
  a.set_mac = reinterpret_cast<int (*)(const uint8_t *)>(
      dlsym(mgr, "devCtrl_homeplugSetLocalPlcDeviceMac"));
  a.assoc = reinterpret_cast<int (*)(HomeplugAssocDeviceData *)>(
      dlsym(mgr, "devCtl_homeplugGetInterfaceAssocDeviceData"));
  a.ok = a.ini && a.close && a.set_mac && a.assoc;
  return a;
}

void BM_AssocDeviceData(benchmark::State &state) {
  Api &a = api();
  if (!a.ok) {
    state.SkipWithError("libplcmgr or the driver simulator cannot be loaded");
    return;
  }
  int n = static_cast<int>(state.range(0));
  std::string scenario = scenario_dir() + "/bench_" + std::to_string(n) + "_stations.json";
  if (access(scenario.c_str(), R_OK) != 0) {
    state.SkipWithError(("cannot read " + scenario).c_str());
    return;
  }
  // A device password setting for the library; the bench network takes any.
  char pwfile[] = "/tmp/bench_plcsim_pw.XXXXXX";
  // mkstemp fills in the X's in place, hence the writable array. The 50 bytes are 49 characters
  // and the newline, without the NUL.
  int fd = mkstemp(pwfile);
  if (fd < 0 || write(fd, "bench-device-password-0123456789abcdefghijklmnopq\n", 50) != 50) {
    state.SkipWithError("cannot write the device password setting");
    return;
  }
  close(fd);
  // The environment is complete before ini(), so library and driver find it from their first call
  // on.
  setenv("PLCMGR_DEVICE_PASSWORD_FILE", pwfile, 1);
  setenv("PLCDRV_SCENARIO", scenario.c_str(), 1);
  unsetenv("PLCDRV_STATE");  // nothing persists
  a.ini();
  const uint8_t local[6] = {0x00, 0xb0, 0x52, 0x40, 0xff, 0x00};
  a.set_mac(local);
  int stations = 0;
  for (auto _ : state) {
    HomeplugAssocDeviceData d;
    std::memset(&d, 0, sizeof d);
    if (a.assoc(&d) != 0) {
      state.SkipWithError("devCtl_homeplugGetInterfaceAssocDeviceData failed");
      break;
    }
    stations = d.num_devices;
    benchmark::DoNotOptimize(d.devices);
    // Each end_stations list hangs off an entry of devices, so it goes before the array. These
    // frees are inside the timed loop and count in the figure.
    for (int i = 0; i < d.num_devices; ++i) std::free(d.devices[i].end_stations);
    std::free(d.devices);
  }
  // Also reached when a request failed and broke the loop.
  a.close();
  unlink(pwfile);
  state.counters["stations"] = stations;
}

// The argument picks the scenario file: 8 reads bench_8_stations.json.
BENCHMARK(BM_AssocDeviceData)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
