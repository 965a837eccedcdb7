// bench_hostapd_commit - the cost of one commit of the local platform with the
// Wi-Fi output off and on, against a real hostapd (driver=none): a commit
// hostapd is not concerned by, one that switches the radio (ENABLE/DISABLE),
// one that changes the SSID (the file handed over again), and a lock hold
// that commits nothing. The yardstick is one bare control-socket round trip
// (PING) to the same hostapd.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cms_hostapd.h"
#include "cms_local.h"
#include "real_hostapd.h"

namespace {

struct BenchState {
  std::string dir, state, global;
  RealHostapd hostapd;
  cmslocal::Model model = cmslocal::defaultModel();
  BenchState() {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/cms_ap_bench.XXXXXX";
    if (!mkdtemp(&tmpl[0])) std::abort();
    dir = tmpl;
    state = dir + "/state";
    global = dir + "/global";
    setenv("CMS_STATE_DIR", state.c_str(), 1);
    std::ofstream(dir + "/base") << "interface=bench0\ndriver=none\nctrl_interface=" << dir
                                 << "/ctrl\n";
    if (!RealHostapd::available() || !hostapd.startGlobal(global, dir + "/hostapd.log")) {
      std::fprintf(stderr, "bench_hostapd_commit: no hostapd to run\n");
      std::exit(0);
    }
    model.wifi[0].authMode = "psk2";
    model.wifi[0].wpaPsk = "bench-passphrase-1";
    commit();
  }
  ~BenchState() {
    cmsMdm_cleanup();
    hostapd.stop();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "left %s\n", dir.c_str());
  }
  void output(bool on) {
    std::string path = state + "/" + cmslocal::kApSettingsFile;
    if (on)
      std::ofstream(path) << "global=" << global << "\nwl0.base=" << dir << "/base\n";
    else
      unlink(path.c_str());
    commit();
  }
  bool commit() {
    if (cmsLck_acquireLockWithTimeoutTraced("bench", CMS_LOCK_TIMEOUT_MS) != 0) return false;
    std::string err;
    int r = cmslocal::replaceWorkingModel(model, &err);
    cmsLck_releaseLockTraced("bench");
    return r == 0;
  }
};

BenchState &bench() {
  static BenchState s;
  return s;
}

// What each commit changes: the sync mask (nothing hostapd is given), the
// radio setting, or the SSID.
enum Change { kMask, kRadio, kSsid };

void commits(benchmark::State &st, bool on, Change change) {
  BenchState &b = bench();
  b.output(on);
  const uint64_t before = cmslocal::apChangeRequests();
  int n = 0;
  for (auto _ : st) {
    ++n;
    if (change == kMask) b.model.syncMask = 0x3FFF - (n & 1);
    if (change == kRadio) b.model.radioSetting = n & 1;
    if (change == kSsid) b.model.wifi[0].ssid = n & 1 ? "BenchNet-A" : "BenchNet-B";
    if (!b.commit()) st.SkipWithError("commit");
  }
  st.counters["hostapd_requests_per_commit"] =
      double(cmslocal::apChangeRequests() - before) / double(n ? n : 1);
  b.model.radioSetting = 1;
}

void BM_CommitOutputOff(benchmark::State &st) {
  commits(st, false, kSsid);
}
BENCHMARK(BM_CommitOutputOff)->Unit(benchmark::kMicrosecond);

void BM_CommitOutputOnNothingForHostapd(benchmark::State &st) {
  commits(st, true, kMask);
}
BENCHMARK(BM_CommitOutputOnNothingForHostapd)->Unit(benchmark::kMicrosecond);

void BM_CommitOutputOnRadioSwitch(benchmark::State &st) {
  commits(st, true, kRadio);
}
BENCHMARK(BM_CommitOutputOnRadioSwitch)->Unit(benchmark::kMicrosecond);

void BM_CommitOutputOnSsidChange(benchmark::State &st) {
  commits(st, true, kSsid);
}
BENCHMARK(BM_CommitOutputOnSsidChange)->Unit(benchmark::kMicrosecond)->Iterations(300);

// A hold that commits nothing: with the output on, two stats more.
void holds(benchmark::State &st, bool on) {
  bench().output(on);
  for (auto _ : st) {
    if (cmsLck_acquireLockWithTimeoutTraced("bench", CMS_LOCK_TIMEOUT_MS) != 0)
      st.SkipWithError("lock");
    cmsLck_releaseLockTraced("bench");
  }
}
void BM_HoldOutputOff(benchmark::State &st) {
  holds(st, false);
}
BENCHMARK(BM_HoldOutputOff);
void BM_HoldOutputOn(benchmark::State &st) {
  holds(st, true);
}
BENCHMARK(BM_HoldOutputOn);

// The yardstick: one bare round trip on hostapd's global control socket.
void BM_HostapdPingRoundTrip(benchmark::State &st) {
  BenchState &b = bench();
  for (auto _ : st)
    if (RealHostapd::request(b.global, "PING") != "PONG\n") st.SkipWithError("ping");
}
BENCHMARK(BM_HostapdPingRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
