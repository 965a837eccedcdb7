// bench_plcmgr_snr.cpp - the per-tone SNR text of one station (1155 tones):
// the library's formatter, the same text built with snprintf, and a plain
// memcpy of the finished text as the floor. Also one whole tone request
// through the library against the scripted driver.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fake_plc_driver.h"
#include "plcmgr_internal.h"

namespace {

constexpr size_t kTones = 1155;

std::vector<uint8_t> toneBytes() {
  std::vector<uint8_t> t(kTones);
  for (size_t i = 0; i < kTones; ++i) t[i] = static_cast<uint8_t>(i * 37 % 256);
  return t;
}

// Clear the text area and format, as the tone request does.
void BM_SnrFormat(benchmark::State &state) {
  const std::vector<uint8_t> tones = toneBytes();
  static char out[HOMEPLUG_SNR_TEXT_SIZE];
  size_t len = 0;
  for (auto _ : state) {
    std::memset(out, 0, HOMEPLUG_SNR_TEXT_USED);
    len = plcmgr_formatSnrText(tones.data(), tones.size(), out, HOMEPLUG_SNR_TEXT_USED);
    benchmark::DoNotOptimize(out);
  }
  state.counters["text_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_SnrFormat);

// Clearing the 27632 bytes alone, the part of BM_SnrFormat that does not
// depend on the tones.
void BM_SnrClear(benchmark::State &state) {
  static char out[HOMEPLUG_SNR_TEXT_SIZE];
  for (auto _ : state) {
    std::memset(out, 0, HOMEPLUG_SNR_TEXT_USED);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SnrClear);

// The same text with one snprintf per value, for comparison.
void BM_SnrFormatSnprintf(benchmark::State &state) {
  const std::vector<uint8_t> tones = toneBytes();
  static char out[HOMEPLUG_SNR_TEXT_SIZE];
  for (auto _ : state) {
    std::memset(out, 0, HOMEPLUG_SNR_TEXT_USED);
    size_t pos = 0;
    for (size_t i = 0; i < tones.size(); ++i) {
      const unsigned v = (tones[i] * 10u) >> 2;
      pos += static_cast<size_t>(std::snprintf(out + pos, HOMEPLUG_SNR_TEXT_USED - pos,
                                               i + 1 < tones.size() ? "%u," : "%u", v));
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SnrFormatSnprintf);

// Floor: copying the finished text (and its NUL) into a record.
void BM_SnrMemcpy(benchmark::State &state) {
  const std::vector<uint8_t> tones = toneBytes();
  static char text[HOMEPLUG_SNR_TEXT_SIZE], out[HOMEPLUG_SNR_TEXT_SIZE];
  const size_t len = plcmgr_formatSnrText(tones.data(), tones.size(), text, HOMEPLUG_SNR_TEXT_USED);
  for (auto _ : state) {
    std::memcpy(out, text, len + 1);
    benchmark::DoNotOptimize(out);
  }
  state.counters["text_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_SnrMemcpy);

// One tone request through the library (scripted driver: its recording is
// part of the figure).
void BM_GetToneInfo(benchmark::State &state) {
  fakeplc::fakePlc().reset();
  fakeplc::fakePlc().tone.tones = toneBytes();
  g_plcLibState.initialised = 1;
  static HomeplugAssocDevice dev;
  const uint8_t mac[6] = {0, 0xB0, 0x52, 0, 0, 1};
  for (auto _ : state) {
    devCtl_homeplugGetToneInfo(&dev, mac);
    benchmark::DoNotOptimize(dev.snr_per_tone);
    fakeplc::fakePlc().requests.clear();
  }
  g_plcLibState.initialised = 0;
}
BENCHMARK(BM_GetToneInfo);

}  // namespace
