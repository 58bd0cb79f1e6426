#pragma once
// The main window's size rules: never smaller than 1075 x 725 logical pixels,
// that size (centred) at start, a too-small window corrected after every
// resize, the start size applied again 750 ms after start, and the size the
// user gives it saved (debounced by 400 ms) into `window_width` and
// `window_height`, without a settings event. Sizes handed to the window are
// logical; the scale factor turns physical sizes into logical ones.
//
// One WindowSizeRules per application: the start-up routine makes it and
// registers it with the framework; the window-event handler and the tray find
// it there.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hotkey/clock.hpp"
#include "platform/window_host.hpp"

namespace dikto::shell {

inline constexpr double MIN_MAIN_WIDTH = 1075;
inline constexpr double MIN_MAIN_HEIGHT = 725;
inline constexpr platform::LogicalSize kMinMainSize{MIN_MAIN_WIDTH, MIN_MAIN_HEIGHT};
inline constexpr std::uint64_t kEnforceDelayMs = 750;
inline constexpr std::uint64_t kPersistDelayMs = 400;

// The window's scale factor, or its monitor's when the window still reports
// about 1.0 on a monitor scaled clearly higher.
double main_window_scale_factor(const platform::Window& window);

// Delayed work on the application's runtime (cancelled when it shuts down);
// the work runs on the blocking pool, so it may wait for locks.
std::shared_ptr<hotkey::Clock> runtime_clock(platform::AppHandle app);

class WindowSizeRules : public std::enable_shared_from_this<WindowSizeRules> {
 public:
  explicit WindowSizeRules(std::shared_ptr<hotkey::Clock> clock);

  // At start, once "main" is found: minimum and size 1075 x 725, centred;
  // saving disarmed until the enforcement step 750 ms later. The saved size is
  // not used.
  void apply_min_size_at_start(platform::AppHandle app, platform::Window& window,
                               std::optional<double> saved_width, std::optional<double> saved_height);
  // The minimum again, and the recorded start size (showing "main" at start).
  void set_main_min_size(platform::Window& window);
  // Every resize of "main" (physical pixels): corrects a too-small window and,
  // once armed, asks for a debounced save.
  void clamp_to_min_size(platform::AppHandle app, platform::Window& window, std::uint32_t width,
                         std::uint32_t height);

  std::optional<platform::LogicalSize> startup_size() const;
  bool persist_armed() const { return persist_armed_.load(); }
  std::uint64_t resize_generation() const { return resize_generation_.load(); }

 private:
  void enforce_min_size(platform::AppHandle app, std::string label, platform::LogicalSize target);
  void persist_main_window_size(platform::AppHandle app, std::uint64_t generation, platform::LogicalSize size);
  void record_startup_size(platform::LogicalSize size);

  std::shared_ptr<hotkey::Clock> clock_;
  mutable std::mutex startup_mu_;
  std::optional<platform::LogicalSize> startup_size_;
  std::atomic<bool> persist_armed_{false};
  std::atomic<std::uint64_t> resize_generation_{0};
};

}  // namespace dikto::shell
