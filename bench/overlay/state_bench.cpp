// One Recording update of the pill, as the level meter sends twenty a second:
// the state remembered, the visibility checked on a shown sim window, the hit
// rectangle refreshed, three events sent and the window nudged. The settings
// lock is only tried: a second run holds it the whole time. Nothing is
// written to the configuration folder.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "overlay/overlay_core.hpp"
#include "overlay/visibility.hpp"
#include "platform/sim/sim_cursor.hpp"
#include "platform/sim/sim_monitors.hpp"
#include "platform/window_host.hpp"
#include "state/app_state.hpp"

namespace {

using namespace dikto;

// Pages that count what they receive.
class CountingPages final : public platform::EventSink {
 public:
  // Both emit paths only add the payload length. Because bytes is atomic, the count stays exact
  // even if the host emits from a worker thread.
  Status emit(std::string_view, std::string_view payload) override {
    bytes += payload.size();
    return ok();
  }
  Status emit_to(std::string_view, std::string_view, std::string_view payload) override {
    bytes += payload.size();
    return ok();
  }
  std::atomic<std::size_t> bytes{0};
};

// The probe trace switched off, as it is unless asked for.
class QuietProbe final : public state::ProbeSink {
 public:
  // Reports the trace as off, counts each overlay-state trace in states, and answers every topmost
  // reassertion with success without touching a window.
  bool probe_trace_enabled() const override { return false; }
  void write_probe_trace(std::string_view, std::string_view) override {}
  void trace_overlay_state(std::string_view) override { ++states; }
  bool reassert_topmost() override { return true; }
  std::atomic<std::size_t> states{0};
};

struct World {
  World() {
    // Cleared so that a value in the calling shell cannot change what the measured updates do.
    unsetenv("DIKTO_LATENCY_DEBUG");
    // The process id in the name keeps two benchmark processes from sharing one configuration
    // folder.
    dir = std::filesystem::temp_directory_path() / ("dikto-bench-overlay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    platform::HostServices services;
    services.worker_threads = 1;
    services.pages = pages;
    services.monitors = std::make_shared<platform::sim::SimMonitors>(std::vector{platform::sim::SimMonitors::single()});
    services.cursor = std::make_shared<platform::sim::SimCursor>(platform::PhysicalPosition{960, 540});
    host = std::move(*platform::AppBuilder().build(platform::minimal_context("io.dikto.bench", {"overlay"}),
                                                   std::move(services)));
    (void)host->start();
    state = *state::AppState::create(*host, {.config_dir = dir});
    host->manage(state);
    // The probe is installed before the overlay is shown, so every call that follows goes to the
    // quiet probe.
    state->overlay_probe.install(probe);
    {
      // The braces drop the settings guard before the overlay is shown.
      auto store = state->config->lock_blocking();
      store->config.onboarding_complete = true;
    }
    auto window = host->window("overlay");
    window->set_native_handle({platform::NativeHandleKind::Win32, 0x1234});
    (void)overlay::show_overlay_inner(*state, true);
    state->is_recording->store(true);
    // Taken after all setup, so files written while the world is built do not count. Only a write
    // during the updates makes the final check fail.
    files_before = count_files();
  }
  ~World() {
    host.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::size_t count_files() const {
    std::size_t n = 0;
    // Counts regular files at any depth, so a write inside a subfolder is caught too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  std::filesystem::path dir;
  std::shared_ptr<CountingPages> pages = std::make_shared<CountingPages>();
  std::shared_ptr<QuietProbe> probe = std::make_shared<QuietProbe>();
  std::unique_ptr<platform::WindowHost> host;
  std::shared_ptr<state::AppState> state;
  std::size_t files_before = 0;
};

void recording_updates(benchmark::State& st, bool settings_held) {
  World w;
  // When settings_held is true, this guard keeps the settings lock for the whole loop, so each
  // update meets a lock that is already taken.
  std::optional<async::AsyncMutex<config::ConfigStore>::Guard> held;
  if (settings_held) held = w.state->config->lock_blocking();
  state::overlay_state::Recording recording;
  recording.context_label = "Slack";
  recording.context_sources = {"app", "selection"};
  float level = 0;
  for (auto _ : st) {
    recording.level = level;
    // Successive updates carry different levels: 0, 0.01, 0.02 and so on, up to just past 1, then
    // back to 0.
    level = level > 1 ? 0 : level + 0.01F;
    overlay::set_overlay_state(*w.state, recording);
  }
  // The lock is released before the files are counted and the world is torn down.
  held.reset();
  if (w.count_files() != w.files_before) st.SkipWithError("a file was written");
  // Divides every payload byte received by the number of updates. The total includes whatever the
  // setup's show emitted, spread over all iterations.
  st.counters["bytes_per_update"] =
      benchmark::Counter(static_cast<double>(w.pages->bytes.load()) / static_cast<double>(st.iterations()));
}

void BM_RecordingUpdate(benchmark::State& st) { recording_updates(st, false); }
void BM_RecordingUpdateSettingsLocked(benchmark::State& st) { recording_updates(st, true); }

BENCHMARK(BM_RecordingUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordingUpdateSettingsLocked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
