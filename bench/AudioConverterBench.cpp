// Conversion of 48 kHz stereo microphone audio to 16 kHz mono, in the recorder's 20 ms
// buffers. The "x_realtime" counter is seconds of audio converted per second of CPU time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "platform/linux/LibSampleRateConverter.h"

using namespace wendril;

static void BM_Convert48kStereoTo16kMono(benchmark::State& state) {
  const AudioFormat source{48000, 2, AudioCommonFormat::float32, true};
  const AudioFormat target{16000, 1, AudioCommonFormat::float32, false};
  auto converter = LibSampleRateConverter::make(source, target);
  if (!converter) {
    state.SkipWithError("no converter");
    return;
  }
  constexpr uint32_t frames = 960;  // 20 ms
  constexpr int buffers = 50;       // one second of audio per iteration
  std::vector<AudioPCMBuffer> second(buffers);
  for (int b = 0; b < buffers; ++b) {
    second[b].format = source;
    second[b].frameLength = frames;
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = double(b * frames + i) / 48000.0;
      const auto left = float(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
      const auto right = float(0.3 * std::sin(2 * std::numbers::pi * 1250 * t));
      second[b].floatData.insert(second[b].floatData.end(), {left, right});
    }
  }
  std::vector<float> out;
  QString error;
  for (auto _ : state) {
    for (const AudioPCMBuffer& buffer : second) {
      converter->convert(buffer, 321, out, error);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);  // audio seconds per second
}
BENCHMARK(BM_Convert48kStereoTo16kMono)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
