#pragma once
// The overlay over a sim application: the "overlay" window on one 1920 x 1080
// monitor, a recording probe sink, a virtual clock, and settings in which
// onboarding is done and the active mode can transcribe (a Deepgram key).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/codec/app_config_codec.hpp"
#include "core/async/waits.hpp"
#include "overlay/recording_probe.hpp"
#include "state/session_records.hpp"
#include "state/test_app.hpp"

namespace dikto::overlay::testing {

// A clock that moves only when the test advances it: a pause ends once the
// clock has reached its end (polled every real millisecond).
class SteppedTime final : public async::Waits {
 public:
  explicit SteppedTime(std::uint64_t start_ms) : now_(start_ms) {}
  std::uint64_t now_ms() override { return now_.load(); }
  void sleep_ms(std::uint64_t ms) override { advance(ms); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t,
                  const std::function<bool()>& done) override {
    cv.wait(lock, done);
  }
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override {
    const std::uint64_t due = now_.load() + ms;
    ++pausing_;
    while (now_.load() < due) co_await async::real_waits().pause_ms(1);
    --pausing_;
  }
  void advance(std::uint64_t ms) { now_ += ms; }
  // How many pauses are waiting.
  int pausing() const { return pausing_.load(); }

 private:
  std::atomic<std::uint64_t> now_;
  std::atomic<int> pausing_{0};
};

inline std::string ready_settings_json() {
  config::AppConfig c = config::default_app_config();
  c.onboarding_complete = true;
  c.provider_keys.clear();
  c.command_config.api_keys.clear();
  c.stt_config.api_keys.clear();
  c.provider_keys["deepgram"] = "dg";
  c.voice_model = {"deepgram", ""};
  std::string text;
  config::serialize_app_config_pretty(c, text);
  return text;
}

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    state::CAN_RETRANSCRIBE.store(false);
    t.state->overlay_waits = clock;
    t.state->overlay_probe.install(probe);
    window->set_native_handle({platform::NativeHandleKind::Win32, 0x1234});
  }
  ~OverlayTest() override { state::CAN_RETRANSCRIBE.store(false); }

  // Changes the stored settings in place.
  void settings(const std::function<void(config::AppConfig&)>& change) {
    auto store = t.state->config->lock_blocking();
    change(store->config);
  }
  std::optional<state::OverlayState> remembered() {
    std::lock_guard lock(t.state->last_overlay_state->mu);
    return t.state->last_overlay_state->value;
  }
  std::string remembered_kind() {
    auto s = remembered();
    return s ? std::string(state::overlay_state_kind(*s)) : "none";
  }
  state::PillRect pill_rect() {
    std::lock_guard lock(t.state->pill_rect->mu);
    return t.state->pill_rect->value;
  }
  // The payloads of one event, oldest first.
  std::vector<std::string> payloads(std::string_view event) {
    std::vector<std::string> out;
    for (const auto& e : t.pages->events_named(event)) out.push_back(e.payload);
    return out;
  }
  // Waits (bounded) for a condition that a runtime task makes true.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  std::shared_ptr<SteppedTime> clock = std::make_shared<SteppedTime>(10'000);
  std::shared_ptr<RecordingProbe> probe = std::make_shared<RecordingProbe>();
  state::testing::TestApp t{ready_settings_json()};
  std::shared_ptr<platform::Window> window = t.app->window("overlay");
};

}  // namespace dikto::overlay::testing
