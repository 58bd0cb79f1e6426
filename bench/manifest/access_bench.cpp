// Cost of the permission check the command bridge makes before every call,
// with a count of heap allocations per check (global operator new is replaced
// in this binary): a check must take well under a microsecond and allocate
// nothing, whether it admits the call or refuses it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "manifest/resolved.hpp"
#include "support/counting_new.hpp"

namespace dikto::manifest {
namespace {

const PermissionAuthority& authority() {
  static const auto made = make_permission_authority();
  return **made;
}

void run_checks(benchmark::State& state, const std::vector<platform::InvokeMessage>& calls) {
  std::size_t admitted = 0;
  std::size_t checks = 0;
  const PermissionAuthority& checker = authority();
  const std::size_t before = test_alloc::count();
  for (auto _ : state) {
    for (const auto& call : calls) {
      const bool ok = checker.admits(call);
      benchmark::DoNotOptimize(ok);
      admitted += ok;
    }
    checks += calls.size();
  }
  const std::size_t allocations = test_alloc::count() - before;
  state.counters["allocs_per_check"] = static_cast<double>(allocations) / static_cast<double>(checks);
  state.counters["admitted"] = static_cast<double>(admitted) / static_cast<double>(checks);
  state.SetItemsProcessed(static_cast<std::int64_t>(checks));
}

platform::InvokeMessage from(std::string command, std::string window) {
  platform::InvokeMessage call;
  call.command = std::move(command);
  call.window_label = std::move(window);
  return call;
}

// Every granted key from every window that holds it.
void BM_CheckEveryGrant(benchmark::State& state) {
  std::vector<platform::InvokeMessage> calls;
  for (const auto& [key, grants] : authority().resolved().allowed_commands) {
    for (const auto& grant : grants) calls.push_back(from(key, grant.window_patterns.front().text()));
  }
  run_checks(state, calls);
}
BENCHMARK(BM_CheckEveryGrant);

// Refusals: ungranted keys, the wrong window, remote content; and an
// application command, which is not looked up.
void BM_CheckRefusedAndApplicationCalls(benchmark::State& state) {
  std::vector<platform::InvokeMessage> calls = {
      from("plugin:shell|execute", "main"),     from("plugin:window|set_title", "main"),
      from("plugin:opener|open_url", "overlay"), from("plugin:window|title", "settings"),
      from("plugin:core:window|title", "main"), from("get_settings", "main"),
  };
  calls.push_back(from("plugin:event|listen", "main"));
  calls.back().origin.remote_url = "https://example.com/";
  run_checks(state, calls);
}
BENCHMARK(BM_CheckRefusedAndApplicationCalls);

}  // namespace
}  // namespace dikto::manifest

BENCHMARK_MAIN();
