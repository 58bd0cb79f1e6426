// One pass of mode auto-activation over a settings copy: with 20 modes of 5
// rules each and none matching the application in front (the whole rule
// search, every pattern compiled once beforehand), and a pass that has
// nothing to do (no rule, no automatic switch, no decisions: it ends after
// looking at the sensitive-application rules). The first should stay under
// 1 ms; the second should cost at most twice a copy of the settings, which
// every pass takes.
//
//   build/release/bench/modes/bench_auto_activation

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "modes/auto_activation_task.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_event_sink.hpp"
#include "platform/window_host.hpp"
#include "state/app_state.hpp"

namespace {

using namespace dikto;

// The application state over a sim desktop and a fresh configuration folder.
struct SimApp {
  SimApp() {
    char path[] = "/tmp/dikto-bench-XXXXXX";
    if (mkdtemp(path) == nullptr) std::abort();
    dir = path;
    platform::HostServices services;
    services.pages = std::make_shared<platform::SimEventSink>();
    services.worker_threads = 2;
    auto built = platform::AppBuilder{}.build(platform::minimal_context("io.dikto.bench", {"main", "overlay"}),
                                             std::move(services));
    if (!built) std::abort();
    app = std::move(*built);
    (void)app->start();
    auto made = state::AppState::create(*app, {.config_dir = dir, .foreground = desktop});
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().c_str());
      std::abort();
    }
    state = *made;
    app->manage(state);
  }
  ~SimApp() {
    state.reset();
    app.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::shared_ptr<platform::sim::SimDesktop> desktop =
      platform::sim::SimDesktop::create(platform::sim::SimKeyboard::create());
  std::unique_ptr<platform::WindowHost> app;
  std::shared_ptr<state::AppState> state;
};

struct Desk {
  explicit Desk(bool rules) {
    {
      auto store = t.state->config->lock_blocking();
      auto& c = store->config;
      c.dictation_enabled = true;
      if (rules) {
        c.modes.resize(6);
        for (int m = 0; m < 20; ++m) {
          config::DictationMode mode = c.modes[1];
          mode.id = "mode-" + std::to_string(m);
          for (int r = 0; r < 5; ++r) {
            mode.auto_activate_rules.push_back(
                {.app_pattern = "^app" + std::to_string(m) + "_" + std::to_string(r) + "\\.exe$",
                 .pattern_type = r % 2 == 0 ? config::PatternType::ProcessName : config::PatternType::WindowTitle});
          }
          c.modes.push_back(std::move(mode));
        }
      }
    }
    const auto pid = t.desktop->add_process("C:\\Windows\\notepad.exe");
    t.desktop->activate(t.desktop->add_window(pid, {.class_name = "Notepad", .title = "notes.txt - Notepad"}));
    auto services = std::make_shared<modes::AutoActivationServices>();
    services->voice_ready = [](const config::AppConfig&, const config::DictationMode&) { return true; };
    services->local_model_ready = [] { return false; };
    pass.emplace(services);
    run();  // patterns compiled, the application's class considered
  }
  void run() {
    context.restart();
    boost::asio::co_spawn(context, pass->run(*t.state), boost::asio::detached);
    context.run();
  }

  SimApp t;
  std::optional<modes::AutoActivationPass> pass;
  boost::asio::io_context context;
};

void BM_PassOverTwentyModesOfFiveRules(benchmark::State& state) {
  Desk desk(true);
  for (auto _ : state) desk.run();
}
BENCHMARK(BM_PassOverTwentyModesOfFiveRules)->Unit(benchmark::kMicrosecond);

void BM_PassWithNothingToDo(benchmark::State& state) {
  Desk desk(false);
  for (auto _ : state) desk.run();
}
BENCHMARK(BM_PassWithNothingToDo)->Unit(benchmark::kMicrosecond);

void BM_SettingsCopy(benchmark::State& state) {
  Desk desk(false);
  for (auto _ : state) {
    auto copy = config::clone_app_config(desk.t.state->config->lock_blocking()->config);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SettingsCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
