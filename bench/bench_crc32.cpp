// bench_crc32 - the CRC-32 of a 1500-byte snapshot buffer, as every CONFIG_ACK
// and CONFIG_OK computes it: CRC32 (a table step per byte through
// m_crc32_table), with zlib's crc32 as the reference for memory speed.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sync_frame.h"

namespace {

// A snapshot buffer as the server fills it: text, NUL, zero fill.
struct SnapshotBuffer {
  uint8_t b[SYNC_PAYLOAD_MAX];
  SnapshotBuffer() {
    std::memset(b, 0, sizeof b);
    const char *text =
        "{\"wlRadio\":\"1\",\"wlEnbl\":\"1\",\"wlSsid\":\"HomeNet\",\"wlHide\":\"0\","
        "\"wlAuthMode\":\"psk2\",\"wlAuth\":\"0\",\"wlWep\":\"disabled\","
        "\"wlWpaPsk\":\"correct-horse-battery\",\"wlWpa\":\"aes\",\"wlKeyIndex\":\"1\","
        "\"wlKey1\":\"abcde\",\"wlKey2\":\"\",\"wlKey3\":\"\",\"wlKey4\":\"\"}";
    std::memcpy(b, text, std::strlen(text));
  }
};
const SnapshotBuffer g_snap;

void report(benchmark::State &state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof g_snap.b));
}

void BM_Crc1500_CRC32(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(CRC32(g_snap.b, sizeof g_snap.b));
  report(state);
}
BENCHMARK(BM_Crc1500_CRC32);

void BM_Crc1500_Zlib(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, g_snap.b, uInt(sizeof g_snap.b)));
  report(state);
}
BENCHMARK(BM_Crc1500_Zlib);

// Both must agree, or the figures compare different things.
struct Agree {
  Agree() {
    const uint32_t a = CRC32(g_snap.b, sizeof g_snap.b);
    const uint32_t b = uint32_t(crc32(0L, g_snap.b, uInt(sizeof g_snap.b)));
    if (a != b) {
      std::fprintf(stderr, "bench_crc32: results differ: %08x %08x\n", a, b);
      std::abort();
    }
  }
} g_agree;

}  // namespace
