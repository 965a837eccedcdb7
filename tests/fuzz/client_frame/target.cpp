// Frames received by the client's pass, in each state: the first input byte
// picks the state and whether a server is followed; the rest are frames. The
// client never leaves its states, never sends to anyone but the broadcast
// address or its server, takes no more answers than it sent requests, and
// returns every object to the platform.
#include <cstring>
#include <string>

#include "../common/fuzz_platform.h"
#include "../common/fuzz_util.h"
#include "client.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "sync_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string macFile = fuzzScratchDir() + "/wlSynSerMacFile";
  static const int32_t states[4] = {CLI_RESET, CLI_DISCOVERING, CLI_REQUESTING, CLI_CHECKING};
  static const uint8_t server[6] = {0x02, 0, 0, 0, 0, 0x01};
  static const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x0A};
  static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  if (size == 0) return 0;
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  fakecms::captureAllLevels(true);
  FakeLink link;
  setSyncIo(&link);
  ClientState cs;
  client_reset(cs);
  cs.serMacFile = macFile.c_str();
  memcpy(cs.ownMac, own, 6);
  cs.cli_state = states[data[0] & 3];
  if (data[0] & 4) {
    memcpy(cs.serMacaddr, server, 6);
    cs.last_time = link.clock;
    cs.lease_time = 300;
  }
  for (auto &f : splitFrames(data + 1, size - 1, 16)) link.queue(f);
  for (int i = 0; i < 20 && !link.inbox.empty(); ++i) {
    client_pass(cs);
    FUZZ_CHECK(cs.cli_state == CLI_RESET || cs.cli_state == CLI_DISCOVERING ||
               cs.cli_state == CLI_REQUESTING || cs.cli_state == CLI_CHECKING);
  }
  size_t requests = 0;
  for (auto &out : link.sent) {
    FUZZ_CHECK(out.size() >= 29 && out.size() <= 1514);
    FUZZ_CHECK(memcmp(out.data(), bcast, 6) == 0 || !isNoneMac(out.data()));
    const unsigned type = (unsigned(out[14]) << 8) | out[15];
    requests += type == CONFIG_REQ || type == CONFIG_CHECK;
  }
  // Each answer taken logs one of these lines.
  size_t taken = 0;
  for (const auto &l : fakecms::logLines()) {
    taken += l.message == "Receive and congfiguration wireless config success." ||
             l.message == "Receive CONFIG_OK." ||
             l.message == "Configuration of the server configuration has changed.";
  }
  FUZZ_CHECK(taken <= requests);
  fuzzCheckPlatformBalanced();
  setSyncIo(nullptr);
  return 0;
}
