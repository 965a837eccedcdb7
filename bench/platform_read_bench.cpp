// platform_read_bench - cost of the local platform's data-model lock and of
// one locked read as the sync server makes it, on an unchanged model.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cms_local.h"

namespace {

// One state directory for the whole run, removed at exit.
struct BenchState {
  std::string dir;
  BenchState() {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/cms_bench.XXXXXX";
    if (!mkdtemp(&tmpl[0])) std::abort();
    dir = tmpl;
    setenv("CMS_STATE_DIR", (dir + "/state").c_str(), 1);
    void *handle = nullptr;
    if (cmsMsg_initWithFlags(CMS_EID_WLSYN_SERVER, 0, &handle) != 0 ||
        cmsMdm_initWithAcc(CMS_EID_WLSYN_SERVER, CMS_ACCESS_WLSYN_SERVER, handle, nullptr) != 0)
      std::abort();
  }
  ~BenchState() {
    cmsMdm_cleanup();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "left %s\n", dir.c_str());
  }
};

BenchState &state() {
  static BenchState s;
  return s;
}

const cms_instance_path kRadio = {2, {1, 1, 0, 0, 0, 0}};

// Reads the radio and walks to "wl0"; with keys, also its key objects of the
// set in use, as the server's getAllWifiConfig does.
int readRadioAndWl0(bool keys) {
  void *obj = nullptr;
  int r = cmsObj_get(CMS_OID_RADIO, &kRadio, 0, &obj);
  int sum = r == 0 ? static_cast<cms_radio_obj *>(obj)->radioSetting : 0;
  cmsObj_free(&obj);
  cms_instance_path path = CMS_INSTANCE_PATH_ZERO;
  while (cmsObj_getNext(CMS_OID_WIFI_INTF, &path, &obj) == 0) {
    auto *w = static_cast<cms_wifi_intf_obj *>(obj);
    if (cmsUtl_strcmp(w->name, "wl0") != 0) {
      cmsObj_free(&obj);
      continue;
    }
    sum += w->enable;
    if (keys) {
      uint32_t oid = w->keySet == 1 ? CMS_OID_WEP_KEY_SET1 : CMS_OID_WEP_KEY_SET0;
      cms_instance_path kp = CMS_INSTANCE_PATH_ZERO;
      void *key = nullptr;
      while (cmsObj_getNextInSubTree(oid, &path, &kp, &key) == 0) cmsObj_free(&key);
    }
    cmsObj_free(&obj);
    break;
  }
  return sum;
}

void BM_LockAcquireRelease(benchmark::State &st) {
  state();
  for (auto _ : st) {
    if (cmsLck_acquireLockWithTimeoutTraced("bench", CMS_LOCK_TIMEOUT_MS) != 0)
      st.SkipWithError("lock");
    cmsLck_releaseLockTraced("bench");
  }
}
BENCHMARK(BM_LockAcquireRelease);

void BM_LockedReadRadioAndWl0(benchmark::State &st) {
  state();
  for (auto _ : st) {
    if (cmsLck_acquireLockWithTimeoutTraced("bench", CMS_LOCK_TIMEOUT_MS) != 0)
      st.SkipWithError("lock");
    benchmark::DoNotOptimize(readRadioAndWl0(st.range(0) != 0));
    cmsLck_releaseLockTraced("bench");
  }
}
BENCHMARK(BM_LockedReadRadioAndWl0)->Arg(0)->Arg(1)->ArgName("withKeys");

// The same read when another writer replaced the working copy since the
// last hold: the model is read and parsed again.
void BM_LockedReadAfterOutsideChange(benchmark::State &st) {
  state();
  std::string work = state().dir + "/state/working.json";
  std::string copy = work + ".bench";
  for (auto _ : st) {
    st.PauseTiming();
    std::string cmd = "cp '" + work + "' '" + copy + "'";
    if (std::system(cmd.c_str()) != 0 || rename(copy.c_str(), work.c_str()) != 0)
      st.SkipWithError("copy");
    st.ResumeTiming();
    if (cmsLck_acquireLockWithTimeoutTraced("bench", CMS_LOCK_TIMEOUT_MS) != 0)
      st.SkipWithError("lock");
    benchmark::DoNotOptimize(readRadioAndWl0(true));
    cmsLck_releaseLockTraced("bench");
  }
}
BENCHMARK(BM_LockedReadAfterOutsideChange)->Iterations(500);

// A store and its write-back at release (temp file and rename, no sync).
void BM_LockedSetAndWriteBack(benchmark::State &st) {
  state();
  int32_t v = 0;
  for (auto _ : st) {
    if (cmsLck_acquireLockWithTimeoutTraced("bench", CMS_LOCK_TIMEOUT_MS) != 0)
      st.SkipWithError("lock");
    cms_radio_obj radio = {CMS_OID_RADIO, v++ & 1, nullptr};
    if (cmsObj_set(&radio, &kRadio) != 0) st.SkipWithError("set");
    cmsLck_releaseLockTraced("bench");
  }
}
BENCHMARK(BM_LockedSetAndWriteBack);

// A flash save: temp file, fsync, rename, fsync of the directory.
void BM_SaveToFlash(benchmark::State &st) {
  state();
  if (cmsLck_acquireLockWithTimeoutTraced("bench", CMS_LOCK_TIMEOUT_MS) != 0)
    st.SkipWithError("lock");
  for (auto _ : st)
    if (cmsMgm_saveConfigToFlash() != 0) st.SkipWithError("save");
  cmsLck_releaseLockTraced("bench");
}
BENCHMARK(BM_SaveToFlash)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
