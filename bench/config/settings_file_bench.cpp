// Reading and writing a large config.json (large_settings.hpp) straight
// between text and record with no intermediate tree.

#include <benchmark/benchmark.h>

#include <string>

#include "config/codec/app_config_codec.hpp"
#include "large_settings.hpp"

namespace {

using dikto::config::AppConfig;
using dikto::bench::large_settings;

std::string pretty_text(const AppConfig& config) {
  std::string text;
  dikto::config::serialize_app_config_pretty(config, text);
  return text;
}

void BM_ReadLargeSettingsFile(benchmark::State& state) {
  // The text is serialized once, outside the loop, so that only parsing is timed.
  const std::string text = pretty_text(large_settings());
  for (auto _ : state) {
    auto config = dikto::config::parse_app_config_json(text);
    // A failed parse marks the run as skipped, but the loop goes on.
    if (!config) state.SkipWithError(config.error().c_str());
    benchmark::DoNotOptimize(config);
  }
  // Throughput is the iteration count times the size of the one text parsed each time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadLargeSettingsFile)->Unit(benchmark::kMillisecond);

void BM_WriteLargeSettingsFile(benchmark::State& state) {
  const AppConfig config = large_settings();
  std::size_t size = 0;
  for (auto _ : state) {
    // A new string in each iteration, so its allocations fall inside the timing.
    std::string text;
    dikto::config::serialize_app_config_pretty(config, text);
    // Only the last size is kept and counted for every iteration.
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteLargeSettingsFile)->Unit(benchmark::kMillisecond);

void BM_WriteLargeSettingsCompact(benchmark::State& state) {
  const AppConfig config = large_settings();
  for (auto _ : state) {
    std::string text;
    // The compact form is timed alone, with no byte count, for comparison with the pretty one.
    dikto::config::serialize_app_config_compact(config, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteLargeSettingsCompact)->Unit(benchmark::kMillisecond);


}  // namespace

BENCHMARK_MAIN();
