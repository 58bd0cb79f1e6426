#pragma once
// An application with the overlay service installed, on virtual time: the sim
// "overlay" window on one 1920 x 1080 monitor, a recording probe, a
// notifier, and onboarding done with dictation on. Runs and passes are driven
// one at a time by the test; the watchdog's requests are recorded by a fake
// service instead of running (`use_request_recorder`).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/async/waits.hpp"
#include "overlay/overlay_core.hpp"
#include "overlay/recording_probe.hpp"
#include "overlay/recovery.hpp"
#include "overlay/recovery_requests.hpp"
#include "platform/sim/sim_notifier.hpp"
#include "platform/window_host.hpp"
#include "state/test_app.hpp"
#include "support/log_capture.hpp"

namespace dikto::overlay::testing {

// Virtual time for the first `budget` pauses, then pauses that last until the
// application goes: an endless task started on it makes `budget` rounds.
class CountedWaits final : public async::Waits {
 public:
  CountedWaits(std::shared_ptr<async::VirtualTime> clock, int budget) : clock_(std::move(clock)), budget_(budget) {}
  std::uint64_t now_ms() override { return clock_->now_ms(); }
  void sleep_ms(std::uint64_t ms) override { clock_->sleep_ms(ms); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline_ms,
                  const std::function<bool()>& done) override {
    clock_->wait_until(lock, cv, deadline_ms, done);
  }
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override {
    if (take_one(ms)) {
      clock_->advance(ms);
    } else {
      co_await async::real_waits().pause_ms(24 * 3600 * 1000);
    }
  }
  // The pauses asked for, in order.
  std::vector<std::uint64_t> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }

 private:
  bool take_one(std::uint64_t ms) {
    std::lock_guard lock(mu_);
    pauses_.push_back(ms);
    return budget_-- > 0;
  }
  std::shared_ptr<async::VirtualTime> clock_;
  std::mutex mu_;
  int budget_;
  std::vector<std::uint64_t> pauses_;
};

inline constexpr const char* kReadyConfig = R"({"onboarding_complete": true, "dictation_enabled": true})";

class OverlayTasks : public ::testing::Test {
 protected:
  explicit OverlayTasks(const char* config = kReadyConfig) : t(config) {
    s = t.state;
    s->overlay_waits = clock;
    s->recovery_window_start->value = clock->now_ms();
    core = std::make_shared<OverlayCore>(s);
    s->overlay.install(core);
    s->overlay_probe.install(probe);
    t.app->manage<platform::Notifier>(notifier);
    window = t.app->window(platform::kOverlayWindow);
    (void)window->set_physical_size({408, 208});  // the canvas, as the start-up sizes it
  }

  // The watchdog's requests go to a recorder instead of starting runs.
  void use_request_recorder() { s->overlay.install(requests); }

  // One run to its end, as the request that bumped the generation would start it.
  void run(std::string trigger, std::uint64_t delay_ms) {
    const std::uint64_t generation = s->recovery_generation->fetch_add(1) + 1;
    t.app->runtime().spawn_future(overlay_recovery(s, std::move(trigger), delay_ms, generation)).get();
  }
  void run_task(boost::asio::awaitable<void> task) { t.app->runtime().spawn_future(std::move(task)).get(); }

  // The recovery's log lines (Info and above; placement's debug lines share
  // the target), as "LEVEL message".
  std::vector<std::string> recovery_log() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.target == "dikto_voice::overlay_core" && line.level <= log::Level::Info) {
        out.push_back(line.level_and_message());
      }
    }
    return out;
  }
  std::size_t count_requests(std::string_view request) const {
    std::size_t n = 0;
    for (const std::string& r : window->requests()) n += r == request ? 1 : 0;
    return n;
  }
  void heartbeat_at(std::uint64_t time_ms) {
    clock->at(time_ms, [this] {
      std::lock_guard lock(s->last_heartbeat_at->mu);
      s->last_heartbeat_at->value = clock->now_ms();
    });
  }

  dikto::testing::LogCapture log;
  std::shared_ptr<async::VirtualTime> clock = std::make_shared<async::VirtualTime>(100'000);
  state::testing::TestApp t;
  std::shared_ptr<state::AppState> s;
  std::shared_ptr<OverlayCore> core;
  std::shared_ptr<RecordingProbe> probe = std::make_shared<RecordingProbe>();
  std::shared_ptr<platform::SimNotifier> notifier = std::make_shared<platform::SimNotifier>();
  std::shared_ptr<RecoveryRequests> requests = std::make_shared<RecoveryRequests>();
  std::shared_ptr<platform::Window> window;
};

}  // namespace dikto::overlay::testing
