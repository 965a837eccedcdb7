// The world of this process: scenario (PLCDRV_SCENARIO or built-in) with the
// state file (PLCDRV_STATE) laid over it, loaded on first use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "sim_world.h"

namespace plcsim {
namespace {

// Returns the object without loading it, which lets world_changed be called from inside load
// without starting another load.
World &the_world() {
  static World *w = new World;  // survives static destructors of the host
  return *w;
}

void complain(const std::string &line) {
  std::fprintf(stderr, "plcdrv_sim: %s\n", line.c_str());
}

void load(World &w) {
  w = World();
  // Set before any step can fail, so a bad scenario is reported once and not parsed again on each
  // world() call.
  w.loaded = true;
  const char *sp = std::getenv("PLCDRV_SCENARIO");
  const char *st = std::getenv("PLCDRV_STATE");
  w.scenario_path = sp ? sp : "";
  w.state_path = st ? st : "";
  std::string text, base_dir = ".";
  if (w.scenario_path.empty()) {
    text = builtin_scenario();
  } else {
    std::string why;
    if (read_bounded(w.scenario_path, kMaxScenarioBytes, text, why) != 0) {
      complain("scenario " + w.scenario_path + ": cannot be read: " + why);
      w.broken = true;
      return;
    }
    // The scenario's directory becomes base_dir: "/a/b/net.json" gives "/a/b", "/net.json" gives
    // "/", and a bare "net.json" keeps ".".
    size_t slash = w.scenario_path.rfind('/');
    if (slash != std::string::npos) base_dir = w.scenario_path.substr(0, slash);
    if (base_dir.empty()) base_dir = "/";
  }
  std::string err;
  if (!parse_scenario(text, base_dir, w, err)) {
    complain("scenario " + (w.scenario_path.empty() ? std::string("(built-in)") : w.scenario_path) +
             ": " + err);
    w.broken = true;
    return;
  }
  if (!load_state(w, err)) {
    complain(err);
    w.broken = true;
    return;
  }
  // No saved epoch was found, so the counters start now. Saving at once lets later processes with
  // the same state file count from the same moment.
  if (w.epoch == 0) {
    w.epoch = now_seconds();
    world_changed();
  }
}

}  // namespace

World &world() {
  World &w = the_world();
  if (!w.loaded) load(w);
  return w;
}

// Clears loaded as well, so the next world() reads the environment again. Station pointers and
// references obtained earlier are invalid afterwards.
void world_reset() {
  the_world() = World();
}

// A broken world is not saved, which keeps a half-loaded one from replacing a good state file.
void world_changed() {
  World &w = the_world();
  std::string err;
  if (!w.broken && !save_state(w, err)) complain(err);
}

// A target of -1 or an index past the stations selects the local adapter.
Device &target_device() {
  World &w = world();
  if (w.target >= 0 && static_cast<size_t>(w.target) < w.stations.size())
    return w.stations[w.target];
  return w.local;
}

Device *find_device(const Mac &m) {
  World &w = world();
  if (w.local.mac == m) return &w.local;
  for (Device &d : w.stations)
    if (d.mac == m) return &d;
  return nullptr;
}

Device *find_device_text(const char *text) {
  Mac m;
  if (!text || !parse_mac(text, m)) return nullptr;
  return find_device(m);
}

// PLCDRV_NOW (seconds) pins the clock, so counter values are reproducible.
int64_t now_seconds() {
  const char *n = std::getenv("PLCDRV_NOW");
  if (n && *n) return std::strtoll(n, nullptr, 10);
  return static_cast<int64_t>(std::time(nullptr));
}

// Null means no fault is set for this call. Otherwise the pointer refers into the device's own
// map.
const Fault *fault_for(const Device &d, const char *call) {
  auto it = d.faults.find(call);
  return it == d.faults.end() ? nullptr : &it->second;
}

}  // namespace plcsim
