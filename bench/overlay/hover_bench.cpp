// One tick of the pill's hover tracker on a visible sim overlay window, with
// a count of heap allocations per tick (global operator new is replaced in
// this binary). The goal: under 5 us, and no allocation.
//
// BM_HoverTickSteady is the usual tick: the cursor stays where it is and
// nothing changes. BM_HoverTick moves the cursor on and off the pill, so
// that every tick changes click-through and every other one emits
// "cursor-left-pill"; there the sim window's own record of each request (a
// text for the tests) is the one allocation per tick.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "overlay/hover.hpp"
#include "platform/sim/sim_cursor.hpp"
#include "platform/sim/sim_monitors.hpp"
#include "platform/window_host.hpp"
#include "state/app_state.hpp"
#include "support/counting_new.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace dikto::overlay {
namespace {

struct HoverApp {
  HoverApp() {
    log::set_max_level(log::Level::Error);
    std::ofstream(dir.path() / "config.json") << R"({"onboarding_complete": true})";
    platform::HostServices services;
    services.worker_threads = 1;
    services.monitors = std::make_shared<platform::sim::SimMonitors>(std::vector{platform::sim::SimMonitors::single()});
    services.cursor = cursor;
    platform::AppContext context = platform::minimal_context("io.dikto.bench", {"overlay"});
    context.config.windows.front().visible = true;  // the pill is on screen while the cursor moves
    auto built = platform::AppBuilder{}.build(std::move(context), std::move(services));
    if (!built) std::abort();
    app = std::move(*built);
    (void)app->start();
    auto made = state::AppState::create(*app, {.config_dir = dir.path()});
    if (!made) std::abort();
    state = *made;
    window = app->window(platform::kOverlayWindow);
    (void)window->set_position({700, 800});
    (void)window->set_physical_size({408, 208});
    state->pill_rect->value = state::PillRect{860, 990, 1060, 1020};
  }

  testing::TempDir dir{"dikto-bench"};
  std::shared_ptr<platform::sim::SimCursor> cursor =
      std::make_shared<platform::sim::SimCursor>(platform::PhysicalPosition{960, 1000});
  std::unique_ptr<platform::WindowHost> app;
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<platform::Window> window;
};

void BM_HoverTick(benchmark::State& bench) {
  HoverApp h;
  HoverTracker tracker;
  const platform::PhysicalPosition on{960, 1000};
  const platform::PhysicalPosition near{960, 1050};
  (void)pill_hover_tick(*h.state, tracker);
  bool flip = false;
  std::size_t ticks = 0;
  const std::size_t before = test_alloc::count();
  for (auto _ : bench) {
    h.cursor->move_to(flip ? on : near);
    flip = !flip;
    benchmark::DoNotOptimize(pill_hover_tick(*h.state, tracker));
    ++ticks;
  }
  bench.counters["allocs_per_tick"] =
      static_cast<double>(test_alloc::count() - before) / static_cast<double>(ticks ? ticks : 1);
}
BENCHMARK(BM_HoverTick);

void BM_HoverTickSteady(benchmark::State& bench) {
  HoverApp h;
  HoverTracker tracker;
  (void)pill_hover_tick(*h.state, tracker);
  std::size_t ticks = 0;
  const std::size_t before = test_alloc::count();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(pill_hover_tick(*h.state, tracker));
    ++ticks;
  }
  bench.counters["allocs_per_tick"] =
      static_cast<double>(test_alloc::count() - before) / static_cast<double>(ticks ? ticks : 1);
}
BENCHMARK(BM_HoverTickSteady);

}  // namespace
}  // namespace dikto::overlay

BENCHMARK_MAIN();
