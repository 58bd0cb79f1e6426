/*
 * Builds the test bed for the processing task. TaskTest wires a TestApp state to a sim desktop
 * with a Notepad window in front, a sim keyboard and a recording overlay. It also builds a
 * ProcessingDeps whose clock, attempts, voice measure and local model come from test fields. Tests
 * call script() to queue attempt replies, job() to get a default one-second job aimed at the
 * editor, and run() to await the task to its end. newest() and count() then read the history
 * database. eventually() polls, in real time, for effects that land after run() has returned.
 */
#pragma once
// The processing task over a test application: a sim desktop with an editor in
// the foreground, virtual time, scripted attempts and a recording overlay.

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/waits.hpp"
#include "core/db/sqlite.hpp"
#include "history/database.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/log_capture.hpp"
#include "processing/manual_clock.hpp"
#include "processing/process_dictation.hpp"
#include "processing/scripted_attempts.hpp"
#include "state/test_app.hpp"
#include "state/quiet_overlay.hpp"

namespace dikto::processing::testing {

using dikto::testing::kLevelAndMessage;
using dikto::testing::LogCapture;

// Waits (bounded, real time) until `done` holds.
template <class F>
bool eventually(F done) {
  // Checks up to 500 times, 10 ms apart (about 5 s of real time), then checks once more so the
  // result reflects the final state.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class OverlayRecord final : public state::testing::QuietOverlay {
 public:
  // Records under a mutex because the task may set states from other threads. seen_ keeps kind
  // names, and states_ keeps the full states.
  void set_overlay_state(state::OverlayState s) override {
    std::lock_guard lock(mu_);
    seen_.push_back(std::string(state::overlay_state_kind(s)));
    states_.push_back(std::move(s));
  }
  void reset_overlay_state() override {
    std::lock_guard lock(mu_);
    // A reset adds a marker only to seen_, so last<T>() never sees it.
    seen_.push_back("reset");
  }

  // The kinds set (and "reset"), in order, without the progress updates.
  std::vector<std::string> outcome() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& k : seen_) {
      // Only the "Processing" progress kind is filtered out. Everything else, resets included,
      // keeps its order.
      if (k != "Processing") out.push_back(k);
    }
    return out;
  }
  template <class T>
  std::optional<T> last() const {
    std::lock_guard lock(mu_);
    // Scans from the newest state backwards and returns the most recent state of type T, or none
    // if there is none.
    for (auto it = states_.rbegin(); it != states_.rend(); ++it) {
      if (auto* v = std::get_if<T>(&*it)) return *v;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  std::vector<state::OverlayState> states_;
};

// Shifts the virtual clock while it "brings the target back".
class SlowFocus final : public FocusPreparer {
 public:
  explicit SlowFocus(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  Status prepare_injection_target(std::optional<std::uint64_t>, bool) override {
    // These 250 ms of virtual time appear in the history timing as insert_ms.
    clock_->spend(std::chrono::milliseconds(250));
    return ok();
  }

 private:
  std::shared_ptr<ManualClock> clock_;
};

class TaskTest : public ::testing::Test {
 protected:
  // Members used in this body are initialised before it, in declaration order: kb before desktop,
  // and clock before attempts.
  explicit TaskTest(std::optional<std::string_view> config = std::nullopt) : app(config) {
    s = app.state;
    s->clipboard = desktop->clipboard_ptr();
    s->foreground = desktop;
    s->make_key_synth = [kb = kb]() -> Result<std::shared_ptr<platform::KeySynth>> { return kb->synth(); };
    s->overlay.install(overlay);
    editor_pid = desktop->add_process("C:\\Windows\\notepad.exe");
    editor = desktop->add_window(editor_pid, {"Notepad", "notes.txt - Notepad"});
    desktop->activate(editor);
    deps = std::make_shared<ProcessingDeps>();
    deps->clock = clock;
    // attempts is looked up on every call, so a later script() that replaces it applies to the
    // next run.
    deps->start_attempt = [this](TranscriptionJob job) { return attempts->starter()(std::move(job)); };
    // voiced and local_model are read at call time, so tests can change them between runs.
    deps->measure_voiced = [this](std::span<const float>, std::uint32_t) { return voiced; };
    deps->first_ready_local_model = [this] { return local_model; };
    deps->waits = &vtime;
    deps->wall_clock = &wall;
  }

  void script(std::vector<AttemptScript> scripts) {
    // A fresh ScriptedAttempts counts from zero, so the first attempt of the next run takes the
    // first script.
    attempts = std::make_unique<ScriptedAttempts>(clock, std::move(scripts));
  }

  state::ProcessingJob job() {
    state::ProcessingJob j;
    j.settings = config::clone_app_config(s->config->lock_blocking()->config);
    j.languages = {"en"};
    // 16000 samples at 16000 Hz make one second of audio. The sign flips every 20 samples, giving
    // a square wave with a 40-sample period and an amplitude of 0.2.
    j.samples.assign(16000, 0.0F);
    for (std::size_t i = 0; i < j.samples.size(); ++i) j.samples[i] = (i % 40 < 20) ? 0.2F : -0.2F;
    j.sample_rate = 16000;
    j.target_window = editor;
    j.target_app_name = "notepad.exe";
    return j;
  }

  // Runs the task to its end (the dictation state set to Processing first).
  void run(state::ProcessingJob j) {
    *s->audio_state->lock_blocking() = state::AudioState::Processing;
    // Blocks until the task finishes. get() rethrows any exception the task ends with.
    s->app->runtime().spawn_future(process_dictation(s, deps, std::move(j))).get();
  }

  state::AudioState audio_state() { return *s->audio_state->lock_blocking(); }

  // One text column of the newest history entry (none: NULL or no entry).
  std::optional<std::string> newest(const std::string& column) {
    // Opens a new connection on each call so it sees rows the task has committed.
    auto conn = history::open_db(s->config_dir);
    if (!conn) return std::nullopt;
    // The column is spliced into the SQL text, so callers pass a plain column name.
    auto st = conn->prepare("SELECT " + column + " FROM entries WHERE entry_type = 'history' ORDER BY created_at DESC LIMIT 1");
    // Returns none when there is no row, the step fails, or the value is NULL.
    if (!st || !st->step().value_or(false) || st->column_type(0) == db::ColumnType::Null) return std::nullopt;
    return std::string(st->column_text(0));
  }
  std::int64_t count(const std::string& sql) {
    auto conn = history::open_db(s->config_dir);
    // Returns −1 when the database or statement can't be opened or no row comes back.
    if (!conn) return -1;
    auto st = conn->prepare(sql);
    if (!st || !st->step().value_or(false)) return -1;
    return st->column_int64(0);
  }

  LogCapture logs;
  state::testing::TestApp app;
  std::shared_ptr<state::AppState> s;
  async::VirtualTime vtime;
  std::shared_ptr<platform::sim::SimKeyboard> kb = platform::sim::SimKeyboard::create();
  std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::SimDesktop::create(kb, &vtime);
  std::uint32_t editor_pid = 0;
  platform::WindowHandle editor = 0;
  std::shared_ptr<OverlayRecord> overlay = std::make_shared<OverlayRecord>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // With no scripts, every attempt is silent until script() replaces this object.
  std::unique_ptr<ScriptedAttempts> attempts = std::make_unique<ScriptedAttempts>(clock, std::vector<AttemptScript>{});
  std::shared_ptr<ProcessingDeps> deps;
  // 800 ms of voice by default, so the speech gate lets the default job through.
  std::optional<std::uint32_t> voiced = 800;
  std::optional<std::string> local_model;
  time::FixedClock wall{time::Instant{1772323200, 0}};  // 2026-03-01T00:00:00Z
};

}  // namespace dikto::processing::testing
