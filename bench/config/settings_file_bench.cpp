// Reading and writing a large config.json: 60 modes with long prompts, 80
// voice commands and 200 snippets (about 500 KB), straight between text and
// record with no intermediate tree.

#include <benchmark/benchmark.h>

#include <string>

#include "config/codec/app_config_codec.hpp"

namespace {

using dikto::config::AppConfig;

AppConfig large_settings() {
  AppConfig config = dikto::config::default_app_config("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
  const auto base_modes = config.modes;
  const auto base_commands = config.commands;
  config.modes.clear();
  config.commands.clear();
  std::string prompt;
  while (prompt.size() < 5000) {
    prompt += "Rewrite the dictation as a \"clear\" note; keep names, numbers and dates exactly.\n";
  }
  for (int i = 0; i < 60; ++i) {
    auto mode = base_modes[static_cast<std::size_t>(i) % base_modes.size()];
    mode.id = "mode-" + std::to_string(i);
    mode.ai_instructions = prompt;
    mode.languages = {"en", "de"};
    mode.auto_activate_rules.push_back({.app_pattern = "app" + std::to_string(i) + ".exe"});
    config.modes.push_back(std::move(mode));
  }
  for (int i = 0; i < 80; ++i) {
    auto command = base_commands[static_cast<std::size_t>(i) % base_commands.size()];
    command.id = "cmd-" + std::to_string(i);
    config.commands.push_back(std::move(command));
  }
  for (int i = 0; i < 200; ++i) {
    config.snippets.push_back({.trigger = "snippet trigger " + std::to_string(i), .expansion = std::string(200, 'e')});
  }
  return config;
}

std::string pretty_text(const AppConfig& config) {
  std::string text;
  dikto::config::serialize_app_config_pretty(config, text);
  return text;
}

void BM_ReadLargeSettingsFile(benchmark::State& state) {
  const std::string text = pretty_text(large_settings());
  for (auto _ : state) {
    auto config = dikto::config::parse_app_config_json(text);
    if (!config) state.SkipWithError(config.error().c_str());
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadLargeSettingsFile)->Unit(benchmark::kMillisecond);

void BM_WriteLargeSettingsFile(benchmark::State& state) {
  const AppConfig config = large_settings();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text;
    dikto::config::serialize_app_config_pretty(config, text);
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
    dikto::config::serialize_app_config_compact(config, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteLargeSettingsCompact)->Unit(benchmark::kMillisecond);


}  // namespace

BENCHMARK_MAIN();
