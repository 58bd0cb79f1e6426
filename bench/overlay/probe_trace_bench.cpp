// Cost of an overlay probe-trace call with the trace off (the usual case: the
// overlay calls it on every move, resize and click-through change), against a
// bare check of a flag, with a count of heap allocations per call (global
// operator new is replaced in this binary): with the trace off a call must
// format and allocate nothing.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "overlay/probe_trace.hpp"
#include "support/counting_new.hpp"

namespace dikto::overlay {
namespace {

void BM_TraceCallWithTheSwitchOff(benchmark::State& state) {
  ::unsetenv("DIKTO_OVERLAY_TRACE");
  if (OVERLAY_TRACE_ENABLED()) {
    state.SkipWithError("DIKTO_OVERLAY_TRACE was read as on");
    return;
  }
  const std::size_t before = test_alloc::count();
  for (auto _ : state) {
    write_probe_trace("set_position", "120,840 360x96 force=false");
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_call"] = static_cast<double>(test_alloc::count() - before) /
                                      static_cast<double>(state.iterations());
}
BENCHMARK(BM_TraceCallWithTheSwitchOff);

// The floor: one load and test of a flag the compiler cannot keep in a register.
void BM_BareFlagCheck(benchmark::State& state) {
  static volatile bool flag = false;
  std::size_t taken = 0;
  for (auto _ : state) {
    if (flag) ++taken;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(taken);
}
BENCHMARK(BM_BareFlagCheck);

void BM_StateTraceWithTheSwitchOff(benchmark::State& state) {
  ::unsetenv("DIKTO_OVERLAY_TRACE");
  const std::size_t before = test_alloc::count();
  for (auto _ : state) {
    trace_overlay_state("Recording");
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_call"] = static_cast<double>(test_alloc::count() - before) /
                                      static_cast<double>(state.iterations());
}
BENCHMARK(BM_StateTraceWithTheSwitchOff);

}  // namespace
}  // namespace dikto::overlay

BENCHMARK_MAIN();
