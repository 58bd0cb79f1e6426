// Cost of the deep copy every settings reader takes under the settings lock.

#include <benchmark/benchmark.h>

#include <string>

#include "config/app_config.hpp"

namespace {

using dikto::config::AppConfig;

// A new record as created on first start.
AppConfig fresh_record() { return dikto::config::default_app_config("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"); }

// A heavily used record: many modes with rules, many commands, keys, rules
// and snippets.
AppConfig large_record() {
  // Every copy below starts from the modes and commands of the default record; the index 1 + i % 5
  // runs 1 to 5 and back (i = 5 gives 1), so the default needs at least six modes, and its first
  // mode is never copied.
  AppConfig config = fresh_record();
  const auto base_modes = config.modes;
  const auto base_commands = config.commands;
  // Adds 50 modes, each with three languages and five activation rules.
  for (int i = 0; i < 50; ++i) {
    auto mode = base_modes[1 + i % 5];
    mode.id = "mode-" + std::to_string(i);
    mode.languages = {"en", "de", "fr"};
    for (int r = 0; r < 5; ++r) mode.auto_activate_rules.push_back({.app_pattern = "app" + std::to_string(r) + ".exe"});
    config.modes.push_back(std::move(mode));
  }
  for (int i = 0; i < 100; ++i) {
    // The modulo cycles through the default commands, so there must be at least one of them.
    auto command = base_commands[i % base_commands.size()];
    command.id = "cmd-" + std::to_string(i);
    command.is_builtin = false;
    config.commands.push_back(std::move(command));
  }
  // Adds 20 provider keys of 64 characters each; the next loop adds 100 formatting rules and 100
  // snippets of 200 characters.
  for (int i = 0; i < 20; ++i) config.provider_keys["provider-" + std::to_string(i)] = std::string(64, 'k');
  for (int i = 0; i < 100; ++i) {
    config.formatting.custom_rules.push_back({.pattern = "pattern " + std::to_string(i), .replacement = "repl"});
    config.snippets.push_back({.trigger = "trigger " + std::to_string(i), .expansion = std::string(200, 'e')});
  }
  return config;
}

// Only the clone is timed; the default record is built once, before the loop.
void BM_CopyNewRecord(benchmark::State& state) {
  const AppConfig config = fresh_record();
  for (auto _ : state) {
    // DoNotOptimize keeps the copy from being dropped as unused.
    AppConfig copy = dikto::config::clone_app_config(config);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyNewRecord);

void BM_CopyLargeRecord(benchmark::State& state) {
  const AppConfig config = large_record();
  for (auto _ : state) {
    AppConfig copy = dikto::config::clone_app_config(config);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyLargeRecord);

// Measures building the default record itself, to set beside the cost of copying it.
void BM_BuildNewRecord(benchmark::State& state) {
  for (auto _ : state) {
    AppConfig config = fresh_record();
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_BuildNewRecord);

}  // namespace

BENCHMARK_MAIN();
