// Conversion of one minute of 48 kHz (and 44.1 kHz) audio to 16 kHz. The
// counter x_realtime is how many times faster than real time it runs (goal:
// at least 300 on one core).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/resample.hpp"

namespace {

void BM_ResampleMinute(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  constexpr double seconds = 60;
  std::vector<float> in(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  for (auto _ : state) {
    auto out = dikto::audio::resample::resample_to_16k(in, rate);
    benchmark::DoNotOptimize(out);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleMinute)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
