// household: the gateway's extenders at a glance. Reads wlsyn_server's status
// file, joins each extender with its powerline station when the gateway's
// libplcmgr and driver can be loaded (the way plcctl loads them), and prints
// a table, JSON, an SVG picture or a Prometheus text file.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cms_pairing.h"
#include "household_view.h"
#include "plcctl_cli.h"
#include "plcctl_lib.h"
#include "plcmgr/plcmgr.h"
#include "replace_file.h"

namespace {

// Bad arguments end with 2; a status file that cannot be read or parsed, or an output file that
// cannot be written, ends with 1. A powerline library that gives no stations leaves the exit code
// alone.
enum Exit { kOk = 0, kFailed = 1, kBadUsage = 2 };

const char kUsage[] =
    "usage: household [--status FILE] [--json] [--svg FILE] [--metrics FILE]\n"
    "                 [--no-plc] [--driver PATH] [--lib PATH] [--local-mac MAC]\n"
    "  --status FILE   wlsyn_server's status file (default /tmp/plc_household.json)\n"
    "  --json          the household as JSON instead of a table\n"
    "  --svg FILE      also write a picture of the household (SVG)\n"
    "  --metrics FILE  also write the figures as a Prometheus text file (.prom)\n"
    "  --no-plc        do not load the powerline library (rates unknown)\n"
    "  --driver, --lib the PLC driver library and libplcmgr (default ../lib beside the program)\n"
    "  --local-mac MAC the gateway's own adapter (default: found by local discovery)\n";

struct Options {
  std::string status = "/tmp/plc_household.json";
  std::string svg, metrics, driver, lib, local_mac;
  bool json = false, no_plc = false, table = true;
};

// Stops at the first bad argument with its message in err. An empty --local-mac counts as not
// given; any other is rewritten in place to its normalised form, which read_stations later scans
// as six hex pairs.
bool parse(int argc, char **argv, Options &o, std::string &err) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next word as it stands and moves i onto it, so the loop does not read it again as
    // an option: in "--svg a.svg --json", i goes from 1 to 2 here and the loop goes on at 3.
    auto value = [&](std::string &out) {
      if (i + 1 >= argc) {
        err = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (a == "--json") {
      o.json = true;
    } else if (a == "--no-plc") {
      o.no_plc = true;
    } else if (a == "--status" || a == "--svg" || a == "--metrics" || a == "--driver" ||
               a == "--lib" || a == "--local-mac") {
      // The last branch stands for --local-mac without testing for it, so a new option with a
      // value must be added both to the condition above and to this chain.
      std::string &dst = a == "--status"    ? o.status
                         : a == "--svg"     ? o.svg
                         : a == "--metrics" ? o.metrics
                         : a == "--driver"  ? o.driver
                         : a == "--lib"     ? o.lib
                                            : o.local_mac;
      if (!value(dst)) return false;
    } else {
      err = "unknown argument " + plcctl::shown(a);
      return false;
    }
  }
  if (!o.local_mac.empty() && !plcctl::normalise_mac(o.local_mac, o.local_mac)) {
    err = "--local-mac: not a MAC address";
    return false;
  }
  return true;
}

// Runs f with the library's printouts kept off standard output.
template <typename F>
auto quiet(F &&f) -> decltype(f()) {
  // f must return a value, because its result is held in r while the capture ends; void library
  // calls are therefore wrapped in lambdas that return 0. When the capture cannot begin, f still
  // runs.
  plcctl::OutputCapture cap;
  const bool capturing = cap.begin();
  auto r = f();
  if (capturing) cap.end();
  return r;
}

template <typename T>
T *op(const plcctl::Loaded &l, const char *name) {
  return reinterpret_cast<T *>(plcctl::lib_symbol(l, name));
}

// The stations of the gateway's adapter, from libplcmgr.
household::PlcView read_stations(const Options &o) {
  // Each early return leaves available false and gives the reason in why, so the household is
  // still shown without rates.
  household::PlcView v;
  if (o.no_plc) {
    v.why = "not asked (--no-plc)";
    return v;
  }
  const char *env_drv = std::getenv("PLCCTL_DRIVER");
  const char *env_lib = std::getenv("PLCCTL_LIB");
  // The option wins, then a non-empty environment variable, then the default path. An empty
  // variable counts as unset.
  const std::string drv = !o.driver.empty()       ? o.driver
                          : (env_drv && *env_drv) ? env_drv
                                                  : plcctl::default_path("libplcmgr_drv.so");
  const std::string lib = !o.lib.empty()          ? o.lib
                          : (env_lib && *env_lib) ? env_lib
                                                  : plcctl::default_path("libplcmgr.so");
  plcctl::Loaded l;
  if (!plcctl::load_libraries(drv, lib, l, v.why)) return v;
  auto ini = op<void()>(l, "devCtrl_homeplugIni");
  auto close_fn = op<void()>(l, "devCtrl_homeplugClose");
  auto set_mac = op<int(const uint8_t *)>(l, "devCtrl_homeplugSetLocalPlcDeviceMac");
  auto disc = op<int(uint32_t, HomeplugPlcDevice *)>(l, "devCtrl_homeplugDiscoverLocalPLCDevice");
  auto assoc = op<int(HomeplugAssocDeviceData *)>(l, "devCtl_homeplugGetInterfaceAssocDeviceData");
  // All five calls are checked before the library is initialised, so this return owes no close.
  if (!ini || !close_fn || !set_mac || !disc || !assoc) {
    v.why = "libplcmgr lacks the calls for the station list";
    return v;
  }
  quiet([&] {
    ini();
    return 0;
  });
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  bool have_mac = false;
  if (!o.local_mac.empty()) {
    unsigned b[6];
    have_mac = std::sscanf(o.local_mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2],
                           &b[3], &b[4], &b[5]) == 6;
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(b[i]);
  } else {
    HomeplugPlcDevice d;
    std::memset(&d, 0, sizeof d);
    // Discovery answers 0 on success. The record was zeroed, so the copy below reads defined bytes
    // even after a failure.
    have_mac = quiet([&] { return disc(0, &d); }) == 0;
    std::memcpy(mac, d.mac, 6);
  }
  // The adapter's MAC is set before the station list is asked for.
  if (have_mac) quiet([&] { return set_mac(mac); });
  // Zeroed so that the clean-up below finds a null array and a count of 0 when the list was never
  // requested.
  HomeplugAssocDeviceData d{};
  if (!have_mac) {
    v.why = "the gateway's powerline adapter was not found";
  } else if (quiet([&] { return assoc(&d); }) != 0) {
    v.why = "the powerline adapter did not list its stations";
  } else {
    v.available = true;
    for (int i = 0; d.devices != nullptr && i < d.num_devices; ++i) {
      const HomeplugAssocDevice &dv = d.devices[i];
      // strnlen bounds the copy to the field, which need not end in a null byte.
      v.stations.push_back(household::Station{std::string(dv.mac, strnlen(dv.mac, sizeof dv.mac)),
                                              dv.tx_phy_rate, dv.rx_phy_rate});
    }
  }
  // The caller owns the list: each station's end_stations text goes first, since the pointers to
  // them live in the array freed after the loop.
  for (int i = 0; d.devices != nullptr && i < d.num_devices; ++i)
    std::free(d.devices[i].end_stations);
  std::free(d.devices);
  quiet([&] {
    close_fn();
    return 0;
  });
  return v;
}

bool write_out(const std::string &path, const std::string &data, const char *what) {
  std::string err;
  if (plcctl::replace_file(path, data, &err)) return true;
  std::fprintf(stderr, "household: cannot write the %s %s: %s\n", what, plcctl::shown(path).c_str(),
               plcctl::shown(err).c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::string err;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s", kUsage);
    return kOk;
  }
  if (!parse(argc, argv, o, err)) {
    std::fprintf(stderr, "household: %s\n%s", err.c_str(), kUsage);
    return kBadUsage;
  }
  std::ifstream in(o.status, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "household: cannot read %s (is wlsyn_server running here?)\n",
                 plcctl::shown(o.status).c_str());
    return kFailed;
  }
  std::stringstream text;
  text << in.rdbuf();
  // One reading of the clock serves both the offline decision in parse_status and the ages in the
  // table, so the two agree.
  const int64_t now = int64_t(std::time(nullptr));
  household::Household h;
  if (!household::parse_status(text.str(), now, h, &err)) {
    std::fprintf(stderr, "household: %s: %s\n", plcctl::shown(o.status).c_str(), err.c_str());
    return kFailed;
  }
  household::join_stations(h, read_stations(o));
  bool known = false;
  const std::string pairing = cmslocal::pairStatusText(&known);
  // When the pairing status is not known, the field is left as parse_status filled it.
  if (known) h.pairing = pairing;

  bool ok = true;
  // write_out stands before "&& ok" so that it runs whatever happened earlier: a failed picture
  // does not stop the metrics file, yet still makes the exit code 1. The table or JSON is printed
  // in both cases.
  if (!o.svg.empty()) ok = write_out(o.svg, household::render_svg(h), "picture") && ok;
  if (!o.metrics.empty()) ok = write_out(o.metrics, household::render_metrics(h), "metrics") && ok;
  const std::string shown = o.json ? household::render_json(h) : household::render_table(h, now);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  return ok ? kOk : kFailed;
}
