// The simulated powerline network behind the driver calls: one local adapter
// and its remote stations, loaded from a scenario file and overlaid with what
// earlier processes wrote (the state file).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plcsim {

using Mac = std::array<uint8_t, 6>;

// A fault a device answers one request kind with.
struct Fault {
  uint32_t status = 1;  // 0 no answer, 2 error from the station, 1 arrived
  int32_t result = 0;   // set-type result (offset 8) or plain call result
  uint8_t reason = 0;   // status 2: reason byte
  uint8_t version = 0;  // status 2: message version byte
  uint16_t mtype = 0;   // status 2: message type
};

// An adapter parameter: item width in bytes and one 32-bit word per item.
struct Param {
  uint32_t width = 1;
  std::vector<uint32_t> items;
};

// Interface counters of the statistics request, in record order.
constexpr int kCounterCount = 20;
extern const char *const kCounterNames[kCounterCount];

struct ZeroCrossing {
  uint8_t state = 2;
  uint32_t measured = 500000;  // ticks of 40 ns
  uint32_t reference = 500000;
};

struct QosStore {
  bool set = false;
  uint32_t header_word = 1;
  uint16_t header_half = 105;
  std::vector<std::array<uint8_t, 44>> rules;
};

struct Device {
  Mac mac{};
  bool has_password = false;  // false: any device password opens it
  std::string password;       // never printed
  bool refuse_open = false;

  // identity (station information)
  uint8_t fw[3] = {2, 1, 7};  // first, second, third number
  uint32_t svn = 12345;
  uint32_t branch = 3;
  uint32_t station_word = 1;
  uint8_t homeplug_code = 1;  // 0 "1.1", 1 "2.0"
  uint8_t rate_code = 2;      // 0 200, 1 1000, 2 1800
  uint8_t networks = 1;       // networks this adapter sees

  // as a remote station seen from the local adapter
  uint16_t tx_rate = 0;
  uint16_t rx_rate = 0;
  uint8_t tx_group[3] = {0, 0, 0};
  uint8_t rx_group[3] = {0, 0, 0};
  std::vector<uint8_t> tones;  // one byte per tone (SNR / 2.5 dB)
  uint16_t attenuation = 0;
  bool discoverable = true;

  std::vector<Mac> end_stations;  // bridged behind this adapter

  // writable state (persisted)
  uint32_t enable = 1;
  std::map<uint16_t, Param> params;  // 36 key, 37 alias, 38 network, 62 LED, 75 alt alias
  uint8_t uke_state = 0;
  std::vector<uint32_t> standby_calls;
  std::vector<std::array<uint32_t, 3>> fob_calls;
  QosStore qos;

  // local adapter extras
  uint64_t counter_base[kCounterCount] = {};
  uint64_t counter_rate[kCounterCount] = {};  // per second
  ZeroCrossing zero_crossing;
  std::string discovery_text;  // empty: the alias
  uint8_t discovery_byte = 1;

  std::map<std::string, Fault> faults;  // by driver call name
};

struct World {
  bool loaded = false;
  bool broken = false;        // scenario unusable: every request goes unanswered
  std::string scenario_path;  // empty: built-in
  std::string state_path;     // empty: nothing persists
  Device local;
  std::vector<Device> stations;
  int target = -1;    // -1 local adapter, else index into stations
  int64_t epoch = 0;  // time the counters started
};

// Parameter ids the simulator gives names to.
enum : uint16_t {
  kParamKey = 36,
  kParamAlias = 37,
  kParamNetwork = 38,
  kParamLed = 62,
  kParamAltAlias = 75,
};

// --- scenario (sim_scenario.cpp) ---
// Parses a scenario text into w (local, stations). On error returns false and
// puts a one-line reason in err; w is then unspecified.
bool parse_scenario(const std::string &text, const std::string &base_dir, World &w,
                    std::string &err);
// The built-in network: one local adapter and three stations.
const char *builtin_scenario();
bool parse_mac(const std::string &text, Mac &out);
std::string mac_text(const Mac &m);  // lowercase, colon separated
void set_text_param(Device &d, uint16_t id, const std::string &text);
std::string text_param(const Device &d, uint16_t id);

// Reads a whole regular file of at most max bytes, without blocking on a FIFO
// and without reading on from a device such as /dev/zero. 0: read; ENOENT:
// absent; other: refused, with a short reason in why ("not a regular file",
// "larger than N bytes", or the system's message).
constexpr size_t kMaxPasswordFileBytes = 4096;
constexpr size_t kMaxScenarioBytes = 64u << 20;
int read_bounded(const std::string &path, size_t max, std::string &out, std::string &why);

// --- state file (sim_state.cpp) ---
bool load_state(World &w, std::string &err);  // missing file is fine
bool save_state(const World &w, std::string &err);

// --- the world of this process (sim_world.cpp) ---
World &world();           // loads scenario and state on first use
void world_reset();       // forget everything; next world() reloads from env
void world_changed();     // persist after a write
Device &target_device();  // device the last open named
Device *find_device(const Mac &m);
Device *find_device_text(const char *mac_text);
int64_t now_seconds();
const Fault *fault_for(const Device &d, const char *call);

// --- key derivation (sim_nmk.cpp) ---
bool derive_nmk(const char *password, size_t len, uint8_t out[16]);

// --- driver-allocated bodies (sim_alloc.cpp) ---
void *body_alloc(size_t n);
bool body_free(void *p);  // false: not ours or already freed
struct AllocCounts {
  uint64_t allocated, freed, outstanding, bad_free;
};
AllocCounts alloc_counts();
void alloc_reset();
void alloc_report();  // writes PLCDRV_ALLOC_REPORT if set

}  // namespace plcsim
