/*
 * Builds a dictation-session harness for the tests. The constructor first writes config.json into
 * a temporary folder and points DIKTO_CONFIG_DIR at it. It then makes the sim microphone the
 * default device, scripts the media operations, starts the window host, creates the AppState over
 * those pieces, and finally installs the recording overlay and processing and points the
 * SessionServices at the fakes. Tests drive the session through start, stop and cancel, each of
 * which runs a coroutine on the app runtime and blocks on its future, and then read back what the
 * fakes recorded. Every fake guards its state with its own mutex, because the session calls it
 * from runtime threads while the test thread reads it.
 */
#pragma once
// A dictation session over the sim desktop: a real application state with
// the real media-control worker (over scripted operations) and a sim
// microphone, a scripted desktop, a recording overlay, sound output and
// processing task, and the session's services pointing at them.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sim_app.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"
#include "core/async/waits.hpp"
#include "media_control/scripted_operations.hpp"
#include "session/dictation_session.hpp"
#include "state/app_state.hpp"
#include "state/test_app.hpp"

namespace dikto::session::testing {

using app::testing::eventually;
using app::testing::RecordingOverlay;
using state::AudioState;

// A latch a scripted call can wait on until the test opens it.
class Gate {
 public:
  // Makes later pass() calls block until open(); takes effect only for callers that arrive after
  // it.
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  // The lock is released before notify_all so that woken passers can take the mutex at once.
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Called from the session's thread. It flags itself as waiting and wakes wait_for_waiter, then
  // blocks until the gate is open.
  void pass() {
    std::unique_lock lock(mu_);
    waiting_ = true;
    cv_.notify_all();
    // If the gate is already open, the predicate holds on the first check and the lock is never
    // released, so waiting_ goes true and back to false unseen; wait_for_waiter can only observe a
    // caller stuck at a closed gate.
    cv_.wait(lock, [&] { return open_; });
    waiting_ = false;
  }
  // Someone waits at the gate.
  bool wait_for_waiter() {
    // Returns false if no caller has blocked at the gate within 10 seconds, so a test fails
    // instead of hanging.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  bool waiting_ = false;
};

// Each query answers from the Script under mu_, so a test can change answers between or during
// session calls with edit().
class FakeDesktop final : public DictationDesktop {
 public:
  std::optional<state::ExternalApp> current_external_app() override { return get(&Script::external); }
  std::optional<platform::WindowHandle> foreground_window() override { return get(&Script::foreground); }
  std::optional<platform::WindowHandle> app_window() override { return get(&Script::app_window); }
  std::optional<delivery::ProcessImage> process_image_for_window(platform::WindowHandle window) override {
    std::lock_guard lock(mu_);
    auto it = script_.images.find(window);
    if (it == script_.images.end()) return std::nullopt;
    return it->second;
  }
  // Reports only the window part of the cached foreground entry, or nullopt when nothing is
  // cached.
  std::optional<platform::WindowHandle> cached_window() override {
    std::lock_guard lock(mu_);
    if (!script_.cached) return std::nullopt;
    return script_.cached->window;
  }
  std::optional<state::ExternalForegroundCache> cached_app() override { return get(&Script::cached); }
  // The target is recorded before the gate, and the gate is passed outside mu_. A test can
  // therefore close target_gate, see the logged window, and still call edit() or logged_targets()
  // while the session is held.
  void log_dictation_target(platform::WindowHandle window) override {
    {
      std::lock_guard lock(mu_);
      logged_targets_.push_back(window);
    }
    target_gate.pass();
  }
  std::optional<std::string> clipboard_text() override {
    std::lock_guard lock(mu_);
    ++clipboard_reads_;
    return script_.clipboard;
  }
  // The read is counted first, then the call waits at selection_gate, and only after that is the
  // scripted selection fetched. A selection edited while the call is held is the one returned.
  delivery::SelectionCapture capture_selection(std::optional<platform::WindowHandle>) override {
    {
      std::lock_guard lock(mu_);
      ++selection_reads_;
    }
    selection_gate.pass();
    return get(&Script::selection);
  }
  void restore_after_hotkey_release(std::optional<platform::WindowHandle> target, bool enabled) override {
    std::lock_guard lock(mu_);
    restores_.emplace_back(target, enabled);
  }

  // Plain values copied out on every read; the defaults give no window, no app, no clipboard text
  // and an Empty selection.
  struct Script {
    std::optional<state::ExternalApp> external;
    std::optional<platform::WindowHandle> foreground;
    std::optional<platform::WindowHandle> app_window;
    std::map<platform::WindowHandle, delivery::ProcessImage> images;
    std::optional<state::ExternalForegroundCache> cached;
    std::optional<std::string> clipboard;
    delivery::SelectionCapture selection{delivery::SelectionKind::Empty, {}};
  };
  // The change runs under mu_, so it must not call back into this desktop's locked methods.
  void edit(const std::function<void(Script&)>& change) {
    std::lock_guard lock(mu_);
    change(script_);
  }
  int clipboard_reads() const {
    std::lock_guard lock(mu_);
    return clipboard_reads_;
  }
  int selection_reads() const {
    std::lock_guard lock(mu_);
    return selection_reads_;
  }
  std::vector<platform::WindowHandle> logged_targets() const {
    std::lock_guard lock(mu_);
    return logged_targets_;
  }

  Gate target_gate;
  Gate selection_gate;

 private:
  // Copies one Script member under the lock; the pointer-to-member lets every simple override
  // share this.
  template <class T>
  T get(T Script::*member) {
    std::lock_guard lock(mu_);
    return script_.*member;
  }
  mutable std::mutex mu_;
  Script script_;
  int clipboard_reads_ = 0;
  int selection_reads_ = 0;
  std::vector<platform::WindowHandle> logged_targets_;
  std::vector<std::pair<std::optional<platform::WindowHandle>, bool>> restores_;
};

// Real time, but every pause lasts 1 ms; the pauses asked for are recorded.
class FastWaits final : public async::Waits {
 public:
  // Time is real; only the length of pauses is shortened.
  std::uint64_t now_ms() override { return async::real_waits().now_ms(); }
  // Records the requested length and then sleeps 1 ms. For example, sleep_ms(300) makes
  // paused_for(300) true after about 1 ms of real time.
  void sleep_ms(std::uint64_t ms) override {
    note(ms);
    async::real_waits().sleep_ms(1);
  }
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override {
    note(ms);
    co_await async::sleep_for(std::chrono::milliseconds(1));
  }
  // Passed through unchanged, so deadline-based waits still take their full real duration.
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t deadline_ms,
                  const std::function<bool()>& done) override {
    async::real_waits().wait_until(lock, cv, deadline_ms, done);
  }
  // Linear scan that answers whether any recorded pause had exactly this length. Because note()
  // drops 50, paused_for(50) is always false.
  bool paused_for(std::uint64_t ms) const {
    std::lock_guard lock(mu_);
    for (std::uint64_t p : pauses_) {
      if (p == ms) return true;
    }
    return false;
  }

 private:
  void note(std::uint64_t ms) {
    std::lock_guard lock(mu_);
    if (ms != 50) pauses_.push_back(ms);  // not the level task's beat
  }
  mutable std::mutex mu_;
  std::vector<std::uint64_t> pauses_;
};

// Nothing is processed; each job is stored for the test to inspect.
class RecordingProcessing final : public state::ProcessingService {
 public:
  // finish runs while mu_ is still held, so it must not call jobs() on this object.
  void spawn_process_dictation(state::ProcessingJob job) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (finish) finish();
  }
  // Runs at each job (for example: ends the run).
  std::function<void()> finish;
  std::vector<state::ProcessingJob> jobs() const {
    std::lock_guard lock(mu_);
    return jobs_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<state::ProcessingJob> jobs_;
};

// Sounds played, and a failure to script.
class SoundLog {
 public:
  // The returned player captures this, so the SoundLog must outlive whatever holds the player; the
  // fixture keeps it as a member. Every call is logged, even one that fails.
  std::function<Status(std::string_view, audio::playback::OnFinished)> player() {
    return [this](std::string_view name, audio::playback::OnFinished done) -> Status {
      std::lock_guard lock(mu_);
      played_.emplace_back(name);
      // With a scripted failure the completion callback is never called, neither now nor later.
      if (failure_) return fail(*failure_);
      if (hold_ && done) {
        held_.push_back(std::move(done));
      } else if (done) {
        done();
      }
      return ok();
    };
  }
  // Sounds stay "playing" until finish_held().
  void hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // The callbacks are swapped out under the lock and run after it is released, so a callback may
  // play another sound without deadlocking.
  void finish_held() {
    std::vector<audio::playback::OnFinished> done;
    {
      std::lock_guard lock(mu_);
      done.swap(held_);
    }
    for (auto& d : done) d();
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mu_);
    failure_ = std::move(error);
  }
  std::vector<std::string> played() const {
    std::lock_guard lock(mu_);
    return played_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> played_;
  std::optional<std::string> failure_;
  bool hold_ = false;
  std::vector<audio::playback::OnFinished> held_;
};

// One second of a steady tone's level at 16 kHz.
inline std::vector<float> loud_signal(std::size_t n = 16000, float level = 0.2F) {
  return std::vector<float>(n, level);
}

// Builds a mono F32 device at 16 kHz, matching the sample rate loud_signal assumes; the signal's
// speed field is set to 0.
inline platform::sim::SimDeviceSpec mic(std::string name, std::vector<float> signal = loud_signal()) {
  platform::sim::SimDeviceSpec spec;
  spec.name = std::move(name);
  spec.config.sample_format = platform::SampleFormat::F32;
  spec.config.sample_rate = 16000;
  spec.config.channels = 1;
  spec.signal.samples = std::move(signal);
  spec.signal.speed = 0;
  return spec;
}

// Written verbatim as config.json by the default constructor.
inline constexpr std::string_view kDefaultConfig = "{}";

// Media are paused at every start; sounds are on.
inline void pause_media_with_sounds(config::AppConfig& c) {
  c.pause_media_during_dictation = true;
  c.notifications.sound_enabled = true;
}

struct SessionFixture {
  // The order matters: DIKTO_CONFIG_DIR and config.json must exist before AppState::create reads
  // them, and the device and media script must be set before the state starts using them.
  explicit SessionFixture(std::string_view config_json = kDefaultConfig,
                          std::optional<platform::sim::SimDeviceSpec> device = mic("Mic"),
                          const std::function<void(config::AppConfig&)>& adjust = pause_media_with_sounds) {
    ::setenv("DIKTO_CONFIG_DIR", dir.path().c_str(), 1);
    std::ofstream(dir.path() / "config.json") << config_json;
    if (device) devices->set_default(devices->add_device(std::move(*device)));
    media->set_script({.players_to_pause = {"player"}});
    app = state::testing::build_app(pages);
    (void)app->start();
    auto built = state::AppState::create(*app, {.config_dir = dir.path(),
                                                .audio_devices = devices,
                                                .logger = state::testing::test_logger(),
                                                .media_operations = media,
                                                .prerelease = false,
                                                .clipboard = sim_desktop->clipboard_ptr(),
                                                .foreground = sim_desktop});
    EXPECT_TRUE(built.has_value()) << built.error();
    state = *built;
    app->manage(state);
    // adjust edits the live configuration under its lock, after creation, so its settings never
    // pass through config.json.
    if (adjust) adjust(state->config->lock_blocking()->config);
    state->overlay.install(overlay);
    state->processing.install(processing);
    services->desktop = desktop;
    services->waits = waits;
    services->play_sound = sounds.player();
    // The service callbacks run on runtime threads and read or append fixture fields under mu;
    // tests must also take mu when they set mode_notice or local_model_ready.
    services->needs_fix_for_active_mode = [this](const config::AppConfig&) {
      std::lock_guard lock(mu);
      return mode_notice;
    };
    services->has_ready_local_model = [this] {
      std::lock_guard lock(mu);
      return local_model_ready;
    };
    services->refresh_tray = [this](bool, AudioState s) {
      std::lock_guard lock(mu);
      tray.push_back(s);
    };
    services->latency_mark = [this](std::string_view m) {
      std::lock_guard lock(mu);
      marks.emplace_back(m);
    };
    // This flag is global state, so it is reset for each fixture to stop one test's value from
    // leaking into the next.
    state::CAN_RETRANSCRIBE.store(false);
  }
  ~SessionFixture() {
    app.reset();  // ends the tasks before the fakes go
    ::unsetenv("DIKTO_CONFIG_DIR");
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine finishes on the app runtime.
    return app->runtime().spawn_future(std::move(task)).get();
  }
  void start() { run(start_dictation(state, services)); }
  void stop() { run(stop_dictation(state, services)); }
  void cancel() { run(cancel_dictation(state, services)); }
  // Copies the state under its lock; the lock is released before the value is returned.
  AudioState audio_state() { return *state->audio_state->lock_blocking(); }
  void set_audio_state(AudioState s) { *state->audio_state->lock_blocking() = s; }

  // Collapses consecutive repeats of the same kind. For example, the states A, A, B, A give [A, B,
  // A].
  std::vector<std::string> overlay_kinds() const {
    std::vector<std::string> out;
    for (const auto& s : overlay->states()) {
      const std::string kind(state::overlay_state_kind(s));
      if (out.empty() || out.back() != kind) out.push_back(kind);
    }
    return out;
  }
  // Returns the latest overlay state holding alternative T, or nullopt if none was ever shown.
  template <class T>
  std::optional<T> last_overlay() const {
    std::optional<T> found;
    for (const auto& s : overlay->states()) {
      if (const T* t = std::get_if<T>(&s)) found = *t;
    }
    return found;
  }
  // Waits until the media worker has run its commands; true when every pause
  // was followed by a resume of the paused player.
  bool media_resumed() const {
    // This is a running balance, not an order check. Pause, resume, pause leaves 1, so it keeps
    // polling until eventually gives up; no calls at all count as resumed at once.
    return eventually([&] {
      int open = 0;
      for (const auto& c : media->calls()) {
        if (c == "pause_media") ++open;
        if (c == "resume_media player") --open;
      }
      return open == 0;
    });
  }
  // The pauses the media worker has made, once it has made as many as were
  // requested (each request advances the worker's epoch) or gave up waiting.
  int media_pauses() const {
    const auto made = [&] {
      int n = 0;
      for (const auto& c : media->calls()) n += c == "pause_media" ? 1 : 0;
      return n;
    };
    // Without a media worker, nothing is treated as requested and the current count is returned
    // straight away.
    const std::uint64_t requested = state->media_worker ? state->media_worker->epoch() : 0;
    (void)eventually([&] { return static_cast<std::uint64_t>(made()) >= requested; });
    return made();
  }
  // change runs while the configuration lock is held; the lock is released when store goes out of
  // scope.
  void edit_settings(const std::function<void(config::AppConfig&)>& change) {
    auto store = state->config->lock_blocking();
    change(store->config);
  }
  // True when any recorded overlay call equals call exactly.
  bool overlay_called(std::string_view call) const {
    for (const auto& c : overlay->calls()) {
      if (c == call) return true;
    }
    return false;
  }

  // Declared first, so it is destroyed last and keeps capturing through the teardown of everything
  // else.
  dikto::testing::LogCapture logs;
  // Must stay declared before media, because members are built in declaration order and media's
  // constructor uses dir.path().
  state::testing::TempDir dir;
  std::shared_ptr<platform::SimEventSink> pages = std::make_shared<platform::SimEventSink>();
  std::shared_ptr<platform::sim::SimAudioDevices> devices = std::make_shared<platform::sim::SimAudioDevices>();
  std::shared_ptr<platform::sim::SimDesktop> sim_desktop =
      platform::sim::SimDesktop::create(platform::sim::SimKeyboard::create());
  std::shared_ptr<media_control::testing::ScriptedOperations> media =
      std::make_shared<media_control::testing::ScriptedOperations>(dir.path());
  std::shared_ptr<RecordingOverlay> overlay = std::make_shared<RecordingOverlay>();
  std::shared_ptr<RecordingProcessing> processing = std::make_shared<RecordingProcessing>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  SoundLog sounds;
  std::shared_ptr<FastWaits> waits = std::make_shared<FastWaits>();
  std::shared_ptr<SessionServices> services = std::make_shared<SessionServices>();
  // Guards mode_notice, local_model_ready, tray and marks, which are shared between the test
  // thread and the service callbacks.
  std::mutex mu;
  std::optional<state::overlay_state::NeedsFix> mode_notice;
  bool local_model_ready = false;
  std::vector<AudioState> tray;
  std::vector<std::string> marks;
  // app and state are declared last, so they are destroyed before the fakes they use, even apart
  // from the explicit reset in the destructor.
  std::unique_ptr<platform::WindowHost> app;
  std::shared_ptr<state::AppState> state;
};

}  // namespace dikto::session::testing
