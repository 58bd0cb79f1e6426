// What keeping a warning line for the pre-release telemetry costs the thread
// that logs it (a copy and the ring's lock), alone and with 8 threads logging
// at once: the median over 9 repetitions. With 8 threads the figure is the
// wall time divided by the lines of all threads, so 8 times it is what one
// logging thread spends per line.
#include <benchmark/benchmark.h>

#include <string>

#include "account/beta_telemetry.hpp"

namespace {

using dikto::account::beta_telemetry::Telemetry;

// A typical formatted line: time of day, level, target, message.
const std::string kLine =
    "09:05:03.007 WARN [dikto_voice::stt] Transcription attempt 1 failed, retrying in 400 ms: operation timed out";

Telemetry& telemetry() {
  static Telemetry beta("1.0.0-beta.5");
  return beta;
}

void BM_CaptureLine(benchmark::State& state) {
  Telemetry& t = telemetry();
  for (auto _ : state) t.capture_line(kLine);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureLine)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

// A release build returns at once.
void BM_CaptureLineRelease(benchmark::State& state) {
  static Telemetry release("1.0.0");
  for (auto _ : state) release.capture_line(kLine);
}
BENCHMARK(BM_CaptureLineRelease)->Threads(8)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
