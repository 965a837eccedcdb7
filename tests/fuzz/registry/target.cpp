// Identity texts into the registry: whatever a CONFIG_CHECK carries, the
// registry holds only clean, bounded texts, never two entries for one MAC,
// and the list file has one well-formed line per entry.
#include <strings.h>

#include <cstring>
#include <string>

#include "../common/fuzz_util.h"
#include "fake_link.h"
#include "plc_registry.h"
#include "sync_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string listPath = fuzzScratchDir() + "/registry_list.txt";
  FakeLink link;
  setSyncIo(&link);
  PlcInfoChain *head = newPlcInfoChain();
  FUZZ_CHECK(head);
  // Several reports per input, separated by NUL bytes.
  std::string all(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    std::string one = all.substr(at, end - at);
    PlcInfoNode e;
    memset(&e, 0, sizeof e);
    get_plc_paramter(one.c_str(), &e);
    e.sender[5] = uint8_t(one.size() & 7);  // a few senders
    FUZZ_CHECK(strlen(e.ip) < sizeof e.ip && strlen(e.mac) < sizeof e.mac);
    if (e.ip[0] && e.mac[0]) addPlcInfoToChain(&e, head);
    link.clock += 7;
    at = end + 1;
  }
  size_t n = 0;
  for (const PlcInfoNode *a = head->next; a; a = a->next, ++n) {
    FUZZ_CHECK(plcIpIsDottedQuad(a->ip) && plcMacIsHexPairs(a->mac));
    size_t sameSender = 1;
    for (const PlcInfoNode *b = a->next; b; b = b->next) {
      FUZZ_CHECK(strcasecmp(a->mac, b->mac) != 0);
      sameSender += memcmp(a->sender, b->sender, 6) == 0;
    }
    FUZZ_CHECK(sameSender <= kPlcPerSenderMax);
  }
  FUZZ_CHECK(n <= kPlcRegistryMax);
  refresh_plc_list_file(head, listPath.c_str());
  FILE *f = fopen(listPath.c_str(), "rb");
  FUZZ_CHECK(f);
  size_t lines = 0;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    FUZZ_CHECK(len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n');
    ++lines;
  }
  fclose(f);
  FUZZ_CHECK(lines == n);
  freePlcInfoChain(head);
  setSyncIo(nullptr);
  return 0;
}
