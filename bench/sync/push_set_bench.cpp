// The push set of a cycle on a real data.db: building it from N pending notes
// and marking it pushed chunk by chunk. The cost per note should stay flat
// from 1,000 to 10,000 notes (at most 1.3 times):
//
//   build/release/bench/sync/bench_sync_push
//
// Afterwards one whole cycle of 10,000 pending notes runs against a loopback
// stand-in of the service, and the longest time it held the settings lock is
// printed. DIKTO_BENCH_DIR chooses the folder of the database.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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
BENCHMARK(BM_BuildAndMarkPushSet)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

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
  std::ofstream(dir.path / "config.json")
      << R"({"sync_enabled":true,"device_token":"tok","sync_encryption_secret":"secret","recipe_library_url":"http://127.0.0.1:)"
      << port << R"("})";
  platform::HostServices services;
  services.pages = std::make_shared<platform::SimEventSink>();
  services.worker_threads = 2;
  auto app = platform::AppBuilder{}.build({"Dikto", "io.dikto.bench", {{"main", false}}, {"dikto"}},
                                          std::move(services));
  sync::CycleReport report;
  if (app) {
    (void)(*app)->start();
    if (auto state = state::AppState::create(**app, {.config_dir = dir.path})) {
      (*app)->manage(*state);
      Status done = (*app)->runtime().spawn_future(sync::run_sync(**state, true, &report)).get();
      if (!done) std::fprintf(stderr, "cycle failed: %s\n", done.error().c_str());
    }
  }
  server.stop();
  listener.join();
  return report.longest_settings_lock;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int n : {1000, 10000}) {
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(longest_lock_hold(n));
    std::printf("cycle of %d pending notes: longest settings-lock hold %.1f ms\n", n, held.count() / 1000.0);
  }
  return 0;
}
