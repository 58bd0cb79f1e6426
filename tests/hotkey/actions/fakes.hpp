#pragma once
// What the hotkey action tests run on: the test application with a recording
// dictation session, a recording overlay, the latency marks and injected
// clocks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/runtime.hpp"
#include "core/time.hpp"
#include "hotkey/actions/services.hpp"
#include "hotkey/clock.hpp"
#include "support/log_capture.hpp"
#include "state/app_state.hpp"
#include "state/test_app.hpp"
#include "state/quiet_overlay.hpp"

namespace dikto::hotkey::actions::testing {

// One call of the session, with what the start read of the state.
struct SessionCall {
  std::string op;  // "start", "stop", "cancel"
  bool acted = false;
  std::uint8_t kind = 0;
  bool ask = false;
  std::optional<Instant> press;
};

inline void PrintTo(const SessionCall& call, std::ostream* os) {
  *os << call.op << (call.acted ? "" : " (ignored)") << " kind " << int(call.kind) << (call.ask ? " ask" : "");
}

// A dictation session that keeps the dictation state as the real one does in
// outline: a start from Idle records, a stop or cancel of a recording goes
// back to Idle, anything else is ignored.
class FakeSession final : public state::DictationService {
 public:
  explicit FakeSession(state::AppState& state) : state_(state) {}

  boost::asio::awaitable<void> start_dictation() override {
    SessionCall call{"start"};
    call.ask = state_.ask_requested->exchange(false);
    {
      auto kind = co_await state_.dictation_kind->lock();
      call.kind = *kind;
    }
    {
      auto press = co_await state_.press_started_at->lock();
      call.press = *press;
    }
    if (!state_.is_recording->load()) {
      auto audio = co_await state_.audio_state->lock();
      if (*audio == state::AudioState::Idle) {
        *audio = state::AudioState::Recording;
        state_.is_recording->store(true);
        call.acted = true;
      }
    }
    note(std::move(call));
  }
  boost::asio::awaitable<void> stop_dictation() override {
    SessionCall call{"stop"};
    if (state_.is_recording->load()) {
      auto audio = co_await state_.audio_state->lock();
      *audio = state::AudioState::Idle;
      state_.is_recording->store(false);
      call.acted = true;
    }
    note(std::move(call));
  }
  boost::asio::awaitable<void> cancel_dictation() override {
    SessionCall call{"cancel"};
    auto audio = co_await state_.audio_state->lock();
    if (*audio == state::AudioState::Starting || *audio == state::AudioState::Recording) {
      *audio = state::AudioState::Idle;
      state_.is_recording->store(false);
      call.acted = true;
    }
    note(std::move(call));
  }

  std::vector<SessionCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.op);
    return out;
  }
  // Waits (bounded) until n calls have been made.
  bool wait_for_calls(std::size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= n; });
  }

 private:
  void note(SessionCall call) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(call));
    }
    cv_.notify_all();
  }
  state::AppState& state_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<SessionCall> calls_;
};

// Every overlay call, in order, as a line ("needs fix dictation_off default",
// "state Status Language: |French", "reset", "peek Mode: Plain").
class RecordingOverlay final : public state::testing::QuietOverlay {
 public:
  void set_overlay_state(state::OverlayState state) override {
    std::string line = "state " + std::string(state::overlay_state_kind(state));
    if (const auto* status = std::get_if<state::overlay_state::Status>(&state)) {
      line += " " + status->message + "|" + status->highlight.value_or("<none>");
    }
    note(std::move(line));
  }
  void reset_overlay_state() override { note("reset"); }
  void peek_status(std::string message) override { note("peek " + message); }
  void show_needs_fix(std::string code, std::string message, std::string mode_id) override {
    note("needs fix " + code + "|" + message + "|" + mode_id);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void note(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

class MarkLog {
 public:
  void add(std::string_view mark) {
    std::lock_guard lock(mu_);
    marks_.emplace_back(mark);
  }
  std::vector<std::string> marks() const {
    std::lock_guard lock(mu_);
    return marks_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    marks_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> marks_;
};

// Polls (bounded) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

inline constexpr std::uint64_t kStartMs = 100'000;

// The test application with the fakes installed. Settings are changed in the
// store directly (set()); `ready` names the modes whose speech recognition
// can run.
struct ActionsTest : ::testing::Test {
  ActionsTest() {
    auto s = std::make_shared<ActionServices>();
    s->clock = clock;
    s->latency_trace = [marks = marks](std::string_view mark) { marks->add(mark); };
    s->wall_clock = &wall;
    s->voice_ready = [this](const config::AppConfig&, const config::DictationMode& mode) {
      return ready.contains(mode.id);
    };
    services = s;
    state().dictation.install(session);
    state().overlay.install(overlay);
  }

  state::AppState& state() { return *t.state; }
  TaskContext context() { return {*t.app, t.state->is_recording, services}; }
  template <class F>
  void set(F edit) {
    auto store = t.state->config->lock_blocking();
    edit(store->config);
  }
  config::AppConfig settings() { return config::clone_app_config(t.state->config->lock_blocking()->config); }
  // Runs one task to its end.
  void run(boost::asio::awaitable<void> task) { t.app->runtime().spawn_future(std::move(task)).get(); }
  void set_audio_state(state::AudioState s) { *t.state->audio_state->lock_blocking() = s; }
  std::optional<Instant> press_started_at() { return *t.state->press_started_at->lock_blocking(); }
  static Instant at_ms(std::uint64_t ms) { return Instant(std::chrono::milliseconds(ms)); }

  dikto::testing::LogCapture logs;
  state::testing::TestApp t;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStartMs);
  time::FixedClock wall{time::Instant{1'767'225'600, 250'000'000}};  // 2026-01-01T00:00:00.25Z
  std::shared_ptr<MarkLog> marks = std::make_shared<MarkLog>();
  std::set<std::string> ready;
  std::shared_ptr<const ActionServices> services;
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(*t.state);
  std::shared_ptr<RecordingOverlay> overlay = std::make_shared<RecordingOverlay>();
};

}  // namespace dikto::hotkey::actions::testing
