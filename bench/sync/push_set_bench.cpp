// The push set of a cycle on a real data.db: building it from N pending notes
// and marking it pushed chunk by chunk. The cost per note should stay flat
// from 1,000 to 10,000 notes (at most 1.3 times):
//
//   DIKTO_BENCH_DIR=/dev/shm build/release/bench/sync/bench_sync_push
//
// Both sizes run 9 times, interleaved, and the last lines give the median
// cost per note of each and their ratio (a shared machine's load moves single
// runs a lot; the median of interleaved runs much less). Afterwards one whole
// cycle of 1,000 and of 10,000 pending notes runs against a loopback stand-in
// of the service, and the longest time it held the settings lock is printed.
// DIKTO_BENCH_DIR chooses the folder of the database.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <httplib.h>

#include "config/app_config.hpp"
#include "bench_dir.hpp"
#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "core/async/runtime.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "platform/window_host.hpp"
#include "state/app_state.hpp"
#include "sync/cycle.hpp"
#include "sync/diff.hpp"

namespace {

using namespace dikto;

using bench::BenchDir;

history::Entry pending_note(int i) {
  history::Entry e;
  e.id = "note-" + std::to_string(i);
  e.entry_type = "note";
  e.created_at = {1735689600, 0};
  e.updated_at = {1735689600 + i, 0};
  e.sync_status = "pending";
  e.title = "Note " + std::to_string(i);
  e.content = std::string(300, 'w');
  e.tags = {"work"};
  return e;
}

void fill(const std::filesystem::path& dir, int n) {
  auto conn = history::open_db(dir).value();
  (void)history::in_transaction(conn, [&]() -> Status {
    for (int i = 0; i < n; ++i) {
      if (Status s = history::insert_entry(conn, pending_note(i)); !s) return s;
    }
    return ok();
  });
}

void BM_BuildAndMarkPushSet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchDir dir;
  fill(dir.path, n);
  auto conn = history::open_db(dir.path).value();
  config::AppConfig settings;
  for (auto _ : state) {
    state.PauseTiming();
    (void)conn.exec("UPDATE entries SET sync_status = 'pending'");
    state.ResumeTiming();
    auto set = sync::diff::build_push_items(conn, settings, "secret").value();
    for (std::size_t first = 0; first < set.items.size(); first += sync::kPushChunkSize) {
      const std::size_t count = std::min(sync::kPushChunkSize, set.items.size() - first);
      if (!sync::diff::mark_pushed(conn, settings, set, first, count)) state.SkipWithError("marking failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BuildAndMarkPushSet)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The console report, keeping each size's median times per note.
class PerNote : public benchmark::ConsoleReporter {
 public:
  struct Cost {
    double real_us = 0;
    double cpu_us = 0;
  };
  std::map<int, Cost> median;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const int n = std::stoi(run.run_name.args);
      // Times are in milliseconds (the benchmark's unit).
      median[n] = {run.GetAdjustedRealTime() * 1000.0 / n, run.GetAdjustedCPUTime() * 1000.0 / n};
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// A whole cycle of `n` pending notes against a loopback stand-in that
// accepts every push; answers the longest settings-lock hold.
std::chrono::nanoseconds longest_lock_hold(int n) {
  httplib::Server server;
  const std::string time = R"("server_time":"2025-01-01T00:00:00+00:00")";
  server.Get("/api/sync/pull", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[],"has_more":false,)" + time + "}", "application/json");
  });
  server.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"accepted":0,"conflicts":0,)" + time + "}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  BenchDir dir;
  fill(dir.path, n);
  platform::HostServices services;
  services.pages = std::make_shared<platform::SimEventSink>();
  services.worker_threads = 2;
  auto app = platform::AppBuilder{}.build(platform::minimal_context("io.dikto.bench", {"main"}),
                                          std::move(services));
  sync::CycleReport report;
  if (app) {
    (void)(*app)->start();
    if (auto state = state::AppState::create(**app, {.config_dir = dir.path})) {
      (*app)->manage(*state);
      {
        // Switched on in memory (a config.json missing most settings would be
        // repaired to the defaults, sync off); the cycle saves it as it goes.
        auto store = (*state)->config->lock_blocking();
        store->config.sync_enabled = true;
        store->config.device_token = "tok";
        store->config.sync_encryption_secret = "secret";
        store->config.recipe_library_url = "http://127.0.0.1:" + std::to_string(port);
      }
      Status done = (*app)->runtime().spawn_future(sync::run_sync(**state, true, &report)).get();
      if (!done) std::fprintf(stderr, "cycle failed: %s\n", done.error().c_str());
      if (report.pushed != static_cast<std::size_t>(n)) std::fprintf(stderr, "cycle pushed %zu of %d\n", report.pushed, n);
    }
  }
  server.stop();
  listener.join();
  return report.longest_settings_lock;
}

}  // namespace

int main(int argc, char** argv) {
  // The two sizes take turns, so a change of the machine's load hits both.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(args.begin(), args.end(), [](const char* a) { return std::strstr(a, "interleaving"); })) {
    args.push_back(interleave);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  PerNote report;
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();
  if (report.median.contains(1000) && report.median.contains(10000)) {
    const PerNote::Cost small = report.median[1000];
    const PerNote::Cost large = report.median[10000];
    std::printf("per note, median: 1,000 notes %.2f us, 10,000 notes %.2f us: %.2fx (cpu %.2f us, %.2f us: %.2fx)\n",
                small.real_us, large.real_us, large.real_us / small.real_us, small.cpu_us, large.cpu_us,
                large.cpu_us / small.cpu_us);
  }
  for (int n : {1000, 10000}) {
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(longest_lock_hold(n));
    std::printf("cycle of %d pending notes: longest settings-lock hold %.1f ms\n", n, held.count() / 1000.0);
  }
  return 0;
}
