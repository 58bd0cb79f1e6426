/*
 * Keeps the main window at or above its minimum logical size and saves its size to the config
 * after the user resizes it. At start, apply_min_size_at_start sizes and centres the window at the
 * minimum, records that as the startup size and turns saving off. A delayed enforce_min_size then
 * applies the size again, records the measured size and turns saving on. On each resize,
 * clamp_to_min_size grows an undersized window and, once saving is on, schedules
 * persist_main_window_size; a generation counter lets only the latest scheduled save run. Delayed
 * work goes through a hotkey::Clock and holds only a weak reference to the rules.
 */
#include "shell/window_min_size.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <boost/asio/awaitable.hpp>

#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"
#include "core/log.hpp"
#include "state/app_state.hpp"

namespace dikto::shell {
namespace {

constexpr std::string_view kTarget = "dikto_voice::window_min_size";
// Half a logical pixel absorbs rounding from the conversion of physical sizes.
constexpr double kTolerance = 0.5;
// Until a size has been saved once, a change under 8 logical units from the startup size in both
// directions is not saved.
constexpr double kFirstSaveChange = 8;

// A failed query counts as "no".
bool maximized_or_fullscreen(const platform::Window& window) {
  return window.is_maximized().value_or(false) || window.is_fullscreen().value_or(false);
}

platform::LogicalSize logical_size(const platform::Window& window, std::uint32_t width, std::uint32_t height) {
  const double scale = main_window_scale_factor(window);
  // Example: 1600 physical pixels at scale 2 give 800 logical.
  return {width / scale, height / scale};
}

bool at_least_minimum(platform::LogicalSize size) {
  // A size up to 0.5 below the minimum still counts as meeting it.
  return size.width + kTolerance >= MIN_MAIN_WIDTH && size.height + kTolerance >= MIN_MAIN_HEIGHT;
}

class RuntimeClock final : public hotkey::Clock {
 public:
  explicit RuntimeClock(platform::AppHandle app) : app_(app) {}
  std::uint64_t now_ms() const override {
    // The steady clock is used so that changes to the wall clock do not move the timestamps.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void run_after(std::uint64_t delay_ms, std::function<void()> task) override {
    // spawn returns at once; the task runs later on the runtime.
    app_->runtime().spawn(later(app_, delay_ms, std::move(task)));
  }

 private:
  static boost::asio::awaitable<void> later(platform::AppHandle app, std::uint64_t delay_ms,
                                            std::function<void()> task) {
    co_await async::sleep_for(std::chrono::milliseconds(delay_ms));
    (void)co_await app->runtime().spawn_blocking(std::move(task));
  }
  platform::AppHandle app_;
};

}  // namespace

double main_window_scale_factor(const platform::Window& window) {
  // A failed window query counts as scale 1.0.
  const double w = window.query_scale_factor().value_or(1.0);
  auto monitor = window.current_monitor_scale();
  // The monitor's scale is used only when the query succeeds and reports a value; otherwise the
  // window's own scale stands in for it.
  return platform::layout_scale(w, monitor && *monitor ? **monitor : w);
}

std::shared_ptr<hotkey::Clock> runtime_clock(platform::AppHandle app) { return std::make_shared<RuntimeClock>(app); }

WindowSizeRules::WindowSizeRules(std::shared_ptr<hotkey::Clock> clock) : clock_(std::move(clock)) {}

std::optional<platform::LogicalSize> WindowSizeRules::startup_size() const {
  std::lock_guard lock(startup_mu_);
  return startup_size_;
}

void WindowSizeRules::record_startup_size(platform::LogicalSize size) {
  std::lock_guard lock(startup_mu_);
  startup_size_ = size;
}

void WindowSizeRules::apply_min_size_at_start(platform::AppHandle app, platform::Window& window,
                                              std::optional<double>, std::optional<double>) {
  // Only the main window is handled; other windows keep their sizes.
  if (window.label() != platform::kMainWindow) return;
  (void)window.set_min_size(kMinMainSize);
  (void)window.set_inner_size(kMinMainSize);
  (void)window.center();
  record_startup_size(kMinMainSize);
  // Saving stays off until the delayed enforcement has run, so the start-up sizing is not saved.
  persist_armed_.store(false);
  // The weak reference turns the task into a no-op if the rules are destroyed before the delay
  // ends.
  clock_->run_after(kEnforceDelayMs, [weak = weak_from_this(), app] {
    if (auto self = weak.lock()) self->enforce_min_size(app, std::string(platform::kMainWindow), kMinMainSize);
  });
}

void WindowSizeRules::set_main_min_size(platform::Window& window) {
  if (window.label() == platform::kMainWindow) (void)window.set_min_size(kMinMainSize);
  // The startup size is applied whatever the window's label, even though only the main window gets
  // the minimum.
  if (auto size = startup_size()) (void)window.set_inner_size(*size);
}

void WindowSizeRules::clamp_to_min_size(platform::AppHandle app, platform::Window& window, std::uint32_t width,
                                        std::uint32_t height) {
  if (window.label() != platform::kMainWindow) return;
  // A maximised or fullscreen window is never resized here.
  if (!maximized_or_fullscreen(window)) {
    const auto logical = logical_size(window, width, height);
    const platform::LogicalSize target{std::max(logical.width, MIN_MAIN_WIDTH),
                                       std::max(logical.height, MIN_MAIN_HEIGHT)};
    // The window is grown only when it is at least the tolerance too small in some direction.
    if (target.width - logical.width >= kTolerance || target.height - logical.height >= kTolerance) {
      (void)window.set_inner_size(target);
    }
  }
  // Nothing is saved before enforcement has turned saving on, or while the window fills the
  // screen.
  if (!persist_armed_.load() || maximized_or_fullscreen(window)) return;
  const auto logical = logical_size(window, width, height);
  if (!at_least_minimum(logical)) return;  // a size below the minimum is never saved
  // fetch_add returns the old value, so a counter at 4 gives this resize generation 5.
  const std::uint64_t generation = resize_generation_.fetch_add(1) + 1;
  clock_->run_after(kPersistDelayMs, [weak = weak_from_this(), app, generation, logical] {
    if (auto self = weak.lock()) self->persist_main_window_size(app, generation, logical);
  });
}

void WindowSizeRules::enforce_min_size(platform::AppHandle app, std::string label, platform::LogicalSize target) {
  auto window = app->window(label);
  // A missing or maximised window skips resizing but still turns saving on, so later resizes can
  // be saved.
  if (!window || maximized_or_fullscreen(*window)) {
    persist_armed_.store(true);
    return;
  }
  (void)window->set_inner_size(target);
  if (auto inner = window->inner_size()) {
    const auto logical = logical_size(*window, inner->width, inner->height);
    // The measured size replaces the startup size only if it meets the minimum.
    if (at_least_minimum(logical)) record_startup_size(logical);
  }
  persist_armed_.store(true);
}

void WindowSizeRules::persist_main_window_size(platform::AppHandle app, std::uint64_t generation,
                                               platform::LogicalSize size) {
  // Only the newest scheduled save passes; every earlier one returns here.
  if (resize_generation_.load() != generation) return;  // a later resize arrived
  auto state = app->try_state<state::AppState>();
  if (!state) return;
  const auto start = startup_size();
  // Without a startup size there is no reference for the first-save threshold, so nothing is
  // saved.
  if (!start) return;
  // The store stays locked from the clone through the save, so no other write can land in between.
  auto store = state->config->lock_blocking();
  config::AppConfig next = config::clone_app_config(store->config);
  const bool saved_before = next.window_width.has_value() && next.window_height.has_value();
  // Example: with a startup size of 800×600, a first resize to 805×603 is not saved, but 810×600
  // is, because its width moved by 10.
  if (!saved_before && std::abs(size.width - start->width) < kFirstSaveChange &&
      std::abs(size.height - start->height) < kFirstSaveChange) {
    return;
  }
  next.window_width = size.width;
  next.window_height = size.height;
  // A failed save only warns; the window keeps its size.
  if (Status saved = config::save_config(*store, std::move(next), state->prerelease); !saved) {
    log::warn(kTarget, "Failed to persist main window size: {}", saved.error());
  }
}

}  // namespace dikto::shell
