// bench_server_pass - drives wlsyn_server's loop pass by pass over the
// in-memory link with the local platform, for instruction counts under
// callgrind and a wall-clock figure per handled CONFIG_CHECK.
//
//   [CMS_STATE_DIR=DIR] bench_server_pass [PASSES [REGISTERED [LISTFILE]]]
//
// LISTFILE defaults to DIR/plc_list.txt.
//
// Without CMS_STATE_DIR it works in a temporary folder (the platform's
// built-in model), removed at the end. Options starting with '-' are ignored,
// so it runs alongside the Google Benchmark executables.
//
// REGISTERED devices are put in the registry first (outside server_pass);
// then PASSES CONFIG_CHECK frames from the last of them are handled, one per
// pass. Under callgrind count only the passes:
//   valgrind --tool=callgrind --toggle-collect='server_pass*' bench_server_pass 1000 1
// and divide the total Ir by PASSES.
#include <ftw.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_platform.h"
#include "fake_link.h"
#include "server_loop.h"
#include "sync_io.h"

namespace {

const uint8_t kGw[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x01};

std::vector<uint8_t> checkFrame(const char *mac, const char *ip) {
  char id[128];
  std::snprintf(id, sizeof id, "{\"plcIp\":\"%s\",\"plcMac\":\"%s\"}", ip, mac);
  std::vector<uint8_t> f(kGw, kGw + 6);
  const uint8_t src[6] = {0x02, 0x00, 0xC0, 0x00, 0x02, 0x0A};
  f.insert(f.end(), src, src + 6);
  const uint32_t len = uint32_t(28 + std::strlen(id) + 1);
  const uint8_t hdr[16] = {0x22,
                           0x46,
                           0x00,
                           0x05,
                           0,
                           0,
                           0x07,
                           0x08,
                           uint8_t(len >> 24),
                           uint8_t(len >> 16),
                           uint8_t(len >> 8),
                           uint8_t(len),
                           0,
                           0,
                           0,
                           0};
  f.insert(f.end(), hdr, hdr + 16);
  f.insert(f.end(), id, id + std::strlen(id) + 1);
  return f;
}

double seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<const char *> pos;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') pos.push_back(argv[i]);
  const long passes = pos.size() > 0 ? std::atol(pos[0]) : 1000;
  const long registered = pos.size() > 1 ? std::atol(pos[1]) : 1;

  std::string scratch;  // our own state folder when none is given
  if (std::getenv("CMS_STATE_DIR") == nullptr) {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_server_pass.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    scratch = buf.data();
    setenv("CMS_STATE_DIR", scratch.c_str(), 1);
  }
  // The list file goes beside the model unless named.
  const std::string listPath =
      pos.size() > 2 ? pos[2] : std::string(std::getenv("CMS_STATE_DIR")) + "/plc_list.txt";
  if (passes <= 0 || registered <= 0) {
    std::fprintf(stderr, "usage: bench_server_pass [PASSES [REGISTERED [LISTFILE]]]\n");
    return 1;
  }

  static void *handle = nullptr;
  const int shmId = -1;
  cmsLog_initWithName(CMS_EID_WLSYN_SERVER, "bench_server_pass");
  cmsLog_setLevel(CMS_LOG_ERROR);
  if (cmsMsg_initWithFlags(CMS_EID_WLSYN_SERVER, 0, &handle) != 0 ||
      cmsMdm_initWithAcc(CMS_EID_WLSYN_SERVER, CMS_ACCESS_WLSYN_SERVER, handle, &shmId) != 0) {
    std::fprintf(stderr, "platform init failed (CMS_STATE_DIR?)\n");
    return 1;
  }

  FakeLink link;
  setSyncIo(&link);
  static ServerState s;
  if (!server_init(s, kGw, listPath.c_str())) return 1;

  char mac[18], ip[17];
  for (long i = 0; i < registered; ++i) {
    PlcInfoNode e;
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.mac, sizeof e.mac, "02:F0:00:00:%02lX:%02lX", (i >> 8) & 0xFF, i & 0xFF);
    std::snprintf(e.ip, sizeof e.ip, "10.2.%ld.%ld", (i >> 8) & 0xFF, i & 0xFF);
    e.seen_time = int32_t(link.now());
    // One extender per entry, each its own sender.
    const uint8_t sender[6] = {0x02, 0xF0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
    std::memcpy(e.sender, sender, sizeof sender);
    addPlcInfoToChain(&e, s.chain);
    std::memcpy(mac, e.mac, sizeof mac);
    std::memcpy(ip, e.ip, sizeof ip);
  }
  const std::vector<uint8_t> frame = checkFrame(mac, ip);

  double busy = 0;
  long answered = 0;
  for (long i = 0; i < passes; ++i) {
    link.queue(frame);
    const double t0 = seconds();
    answered += server_pass(s) == PASS_ANSWERED;
    busy += seconds() - t0;
    link.sent.clear();
  }
  std::printf("passes %ld registered %zu answered %ld  %.1f us per CONFIG_CHECK pass\n", passes,
              plcInfoCount(s.chain), answered, busy / double(passes) * 1e6);
  server_reset(s);
  setSyncIo(nullptr);
  if (!scratch.empty()) nftw(scratch.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
  return answered == passes ? 0 : 1;
}
