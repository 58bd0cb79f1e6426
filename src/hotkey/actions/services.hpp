#pragma once
// What the hotkey actions take from their surroundings besides the
// application: the monotonic clock that dates key presses, the latency trace,
// the wall clock of settings stamps and the test whether a mode's speech
// recognition can run. Start-up uses the real ones; tests inject their own.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "config/effective.hpp"
#include "hotkey/clock.hpp"
#include "platform/window_host.hpp"

namespace dikto::time {
class Clock;
}

namespace dikto::hotkey::actions {

// The monotonic instant of a key press, as the dictation start reads it.
using Instant = std::chrono::steady_clock::time_point;

struct ActionServices {
  // Dates key presses and measures how long a chord was held.
  std::shared_ptr<Clock> clock;
  // One latency mark per call ("T0", "hold_callback_invoked"...).
  std::function<void(std::string_view)> latency_trace;
  // Stamps of the language and mode changes (`updated_at`, `sync_settings_rev`).
  const time::Clock* wall_clock = nullptr;
  // Whether speech recognition can run for a mode (the mode cycle skips the
  // modes that cannot).
  config::ModeReadiness voice_ready;

  Instant now() const { return Instant(std::chrono::milliseconds(clock->now_ms())); }
  void trace(std::string_view mark) const {
    if (latency_trace) latency_trace(mark);
  }
};

// The steady clock, the latency trace in the configuration folder
// `config_dir`, the system's wall clock and the speech-readiness check (local
// models in the local data folder `data_dir`).
std::shared_ptr<const ActionServices> default_action_services(const std::filesystem::path& config_dir,
                                                              const std::filesystem::path& data_dir);

// The press instant a hold or voice-edit press callback leaves for the task
// it spawns (one per registration; a blocking lock, as the callback runs on
// the key listener's thread).
struct PressInstantCell {
  std::mutex mu;
  std::optional<Instant> instant;
};

// What a callback hands to the task it spawns.
struct TaskContext {
  platform::AppHandle app;
  std::shared_ptr<std::atomic<bool>> is_recording;
  std::shared_ptr<const ActionServices> services;
};

}  // namespace dikto::hotkey::actions
