// Cost of requesting a media pause and resume from a dictation thread, with a
// count of heap allocations made by the requesting thread (global operator new
// is replaced in this binary). A request is one atomic operation and one
// non-blocking send: it must not allocate.

#include <benchmark/benchmark.h>

#include <memory>

#include "core/log.hpp"
#include "media_control/worker.hpp"
#include "support/counting_new.hpp"
#include "support/temp_dir.hpp"

namespace dikto::media_control {
namespace {

// Operations that find nothing to pause or quieten.
class NoMedia final : public MediaOperations {
 public:
  MediaPauseSnapshot pause_media_sessions() override { return {}; }
  void resume_media_sessions(MediaPauseSnapshot&) override {}
  void duck_other_sessions(const std::filesystem::path&, MediaPauseSnapshot&) override {}
  std::vector<LedgerEntry> unduck_held_sessions(MediaPauseSnapshot&) override { return {}; }
  bool unduck_and_settle(const std::filesystem::path&, const std::vector<LedgerEntry>&,
                         const std::vector<LedgerEntry>&, const std::function<bool()>&) override {
    return true;
  }
  void restore_media_at_startup(const std::filesystem::path&) override {}
};

// A live worker drains the queue meanwhile; when it falls behind, the
// queue-full warnings are below the log level and cost nothing.
void BM_RequestPauseAndResume(benchmark::State& state) {
  log::set_max_level(log::Level::Error);
  const dikto::testing::TempDir folder("dikto-media-bench");  // the worker's pause sentinel
  auto worker = spawn_worker(std::make_shared<NoMedia>(), folder.path());
  if (!worker) {
    state.SkipWithError(worker.error().c_str());
    return;
  }
  const std::size_t before = dikto::test_alloc::count();
  for (auto _ : state) {
    benchmark::DoNotOptimize(request_pause(*worker, true, true));
    request_resume(*worker);
  }
  state.counters["allocs_per_pair"] =
      static_cast<double>(dikto::test_alloc::count() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RequestPauseAndResume);

// The stale check of a delayed resume: one atomic load.
void BM_StaleResumeForEpoch(benchmark::State& state) {
  log::set_max_level(log::Level::Error);
  MediaControlWorker worker(std::make_shared<CommandQueue>());
  request_pause(worker, true, false);
  const std::size_t before = dikto::test_alloc::count();
  for (auto _ : state) benchmark::DoNotOptimize(request_resume_for_epoch(worker, 0));
  state.counters["allocs_per_call"] =
      static_cast<double>(dikto::test_alloc::count() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StaleResumeForEpoch);

}  // namespace
}  // namespace dikto::media_control

BENCHMARK_MAIN();
