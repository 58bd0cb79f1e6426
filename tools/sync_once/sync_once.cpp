// Runs one sync cycle over a configuration folder, as a scheduled run would:
//
//   sync-once <config-dir>
//
// Prints "ok pulled=<n> pushed=<n> longest_settings_lock_us=<n>" and exits 0,
// or prints the run's error text and exits 1 (2 when the folder cannot be
// used). The tests start it against a fake service and kill it mid-cycle.

#include <chrono>
#include <cstdio>
#include <memory>

#include "core/async/runtime.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "platform/window_host.hpp"
#include "state/app_state.hpp"
#include "sync/cycle.hpp"

int main(int argc, char** argv) {
  using namespace dikto;
  if (argc != 2) {
    std::fprintf(stderr, "usage: sync-once <config-dir>\n");
    return 2;
  }
  platform::HostServices services;
  services.pages = std::make_shared<platform::SimEventSink>();
  services.worker_threads = 2;
  auto app = platform::AppBuilder{}.build(platform::minimal_context("io.dikto.sync-once", {"main"}),
                                          std::move(services));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 2;
  }
  (void)(*app)->start();
  auto state = state::AppState::create(**app, {.config_dir = argv[1]});
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 2;
  }
  (*app)->manage(*state);
  sync::CycleReport report;
  Status done = (*app)->runtime().spawn_future(sync::run_sync(**state, false, &report)).get();
  if (!done) {
    std::printf("%s\n", done.error().c_str());
    return 1;
  }
  std::printf("ok pulled=%zu pushed=%zu longest_settings_lock_us=%lld\n", report.pulled, report.pushed,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::microseconds>(report.longest_settings_lock).count()));
  return 0;
}
