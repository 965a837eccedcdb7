// bench_crc32 - the CRC-32 of a 1500-byte snapshot buffer, as every CONFIG_ACK
// and CONFIG_OK computes it: the byte-at-a-time loop over m_crc32_table
// (what the composer used first) next to CRC32 as it is now, with zlib's
// crc32 as the reference for memory speed.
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

uint32_t crcByteAtATime(const uint8_t *data, size_t count) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) reg = m_crc32_table[(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return ~reg;
}

void report(benchmark::State &state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof g_snap.b));
}

void BM_Crc1500_ByteAtATime(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(crcByteAtATime(g_snap.b, sizeof g_snap.b));
  report(state);
}
BENCHMARK(BM_Crc1500_ByteAtATime);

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

// All three must agree, or the figures compare different things.
struct Agree {
  Agree() {
    const uint32_t a = crcByteAtATime(g_snap.b, sizeof g_snap.b);
    const uint32_t b = CRC32(g_snap.b, sizeof g_snap.b);
    const uint32_t c = uint32_t(crc32(0L, g_snap.b, uInt(sizeof g_snap.b)));
    if (a != b || b != c) {
      std::fprintf(stderr, "bench_crc32: results differ: %08x %08x %08x\n", a, b, c);
      std::abort();
    }
  }
} g_agree;

}  // namespace
