// Frames received by the server's pass: any bytes, several frames per input.
// The server answers or drops each one; replies stay within the link's size,
// the registry within its bound, and the platform gets every object back.
#include <cstring>
#include <string>

#include "../common/fuzz_platform.h"
#include "../common/fuzz_util.h"
#include "fake_link.h"
#include "fake_platform.h"
#include "plc_registry.h"
#include "server_loop.h"
#include "sync_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string listPath = fuzzScratchDir() + "/plc_list.txt";
  static const uint8_t gw[6] = {0x02, 0, 0, 0, 0, 0x01};
  fakecms::reset();
  fakecms::model() = fakecms::defaultDevice();
  FakeLink link;
  setSyncIo(&link);
  ServerState s;
  FUZZ_CHECK(server_init(s, gw, listPath.c_str()));
  for (auto &f : splitFrames(data, size, 32)) link.queue(f);
  for (int i = 0; i < 40 && !link.inbox.empty(); ++i) server_pass(s);
  for (auto &out : link.sent) {
    FUZZ_CHECK(out.size() >= 29 && out.size() <= 1514);
    FUZZ_CHECK(out[12] == 0x22 && out[13] == 0x46);
    FUZZ_CHECK(out.back() == 0);
  }
  FUZZ_CHECK(plcInfoCount(s.chain) <= kPlcRegistryMax);
  for (const PlcInfoNode *n = s.chain->next; n; n = n->next)
    FUZZ_CHECK(plcIpIsDottedQuad(n->ip) && plcMacIsHexPairs(n->mac));
  fuzzCheckPlatformBalanced();
  server_reset(s);
  setSyncIo(nullptr);
  return 0;
}
