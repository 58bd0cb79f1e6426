// Cost of finding a command name in the command table, with a count of heap
// allocations per lookup (global operator new is replaced in this binary): the
// lookup must allocate nothing, whether the name is found or not.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "support/counting_new.hpp"

namespace dikto::commands {
namespace {

void run_lookups(benchmark::State& state, const std::vector<std::string>& names) {
  std::size_t found = 0;
  std::size_t lookups = 0;
  const std::size_t before = test_alloc::count();
  for (auto _ : state) {
    for (const auto& name : names) {
      auto index = find_command(name);
      benchmark::DoNotOptimize(index);
      found += index.has_value();
    }
    lookups += names.size();
  }
  const std::size_t allocations = test_alloc::count() - before;
  state.counters["allocs_per_lookup"] = static_cast<double>(allocations) / static_cast<double>(lookups);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(lookups);
  state.SetItemsProcessed(static_cast<std::int64_t>(lookups));
}

void BM_LookupEveryTableName(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& entry : command_table()) names.emplace_back(entry.name);
  run_lookups(state, names);
}
BENCHMARK(BM_LookupEveryTableName);

void BM_LookupUnknownNames(benchmark::State& state) {
  run_lookups(state, {"get_platforn", "Get_platform", "get_settings_", "x", "start_overlay_message_log_for_second",
                      "a_name_much_longer_than_any_command_in_the_table"});
}
BENCHMARK(BM_LookupUnknownNames);

}  // namespace
}  // namespace dikto::commands

BENCHMARK_MAIN();
