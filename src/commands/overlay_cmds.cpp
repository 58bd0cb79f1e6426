// The overlay page's commands: its window, its state, its liveness reports,
// the window-message log, and the three that reach the main window and the
// voice-command notch.

#include "commands/overlay_cmds.hpp"

#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/all_commands.hpp"
#include "core/env.hpp"
#include "core/json/writer.hpp"
#include "hotkey/engine.hpp"
#include "overlay/liveness.hpp"
#include "overlay/menu_shape_rect.hpp"
#include "overlay/message_log.hpp"
#include "overlay/overlay_core.hpp"
#include "overlay/placement.hpp"
#include "overlay/probe_trace.hpp"
#include "overlay/state_json.hpp"
#include "platform/event_json.hpp"
#include "platform/window_messages.hpp"
#include "shell/window_min_size.hpp"
#include "state/app_state.hpp"
#include "state/settings_access.hpp"

namespace dikto::commands {
namespace {

using state::OverlaySize;

// Every delayed step of these commands waits on this clock: the state's own waits when one is set,
// otherwise the shared real clock.
std::shared_ptr<async::Waits> overlay_clock(const state::AppState& state) {
  return state.overlay_waits ? state.overlay_waits : async::shared_real_waits();
}

// The three commands only the overlay's own page may call.
Status check_overlay_caller(const platform::Window& caller, std::string_view command) {
  // Only the window label is compared, so a call from any other window fails with an error that
  // names the command.
  if (caller.label() == platform::kOverlayWindow) return {};
  return fail(std::string(command) + " is only valid from the overlay webview");
}

// Names are matched exactly and are case sensitive: "mini" gives nullopt, and resize_overlay_to
// then fails with "Unknown overlay size: mini".
std::optional<OverlaySize> parse_overlay_size(std::string_view size) {
  if (size == "Dormant") return OverlaySize::Dormant;
  if (size == "Mini") return OverlaySize::Mini;
  if (size == "Full") return OverlaySize::Full;
  return std::nullopt;
}

Status resize(state::AppState& state, OverlaySize size) {
  auto overlay = state.overlay.get();
  // With no overlay core the resize does nothing and still succeeds; show_overlay and
  // reset_overlay below follow the same rule.
  return overlay ? overlay->resize_overlay(size) : Status{};
}

Status show_overlay(state::AppState& state) {
  auto overlay = state.overlay.get();
  return overlay ? overlay->show_overlay_inner(false) : Status{};
}

void reset_overlay(state::AppState& state) {
  if (auto overlay = state.overlay.get()) overlay->reset_overlay_state();
}

// Shows the main window, gives it its minimum size and the focus; each step
// runs whatever the one before answered.
void bring_main_forward(platform::AppHandle app) {
  auto main = app->window(platform::kMainWindow);
  // A missing main window is not an error: the command succeeds and does nothing.
  if (!main) return;
  (void)main->show();
  (void)main->set_min_size(shell::kMinMainSize);
  (void)main->set_focus();
}

// The state the page shows when it loads; shows the window when the page is
// ready and the idle behaviour keeps the pill in view.
state::OverlayState initial_overlay_state(state::AppState& state) {
  // The last state is copied under its own mutex, and that lock is released before the settings
  // lock is tried, so the two are never held together.
  std::optional<state::OverlayState> last;
  {
    std::lock_guard lock(state.last_overlay_state->mu);
    last = state.last_overlay_state->value;
  }
  // try_lock does not wait: if the settings are busy at that moment the page is told Hidden and
  // the window is not shown.
  auto settings = state.config->try_lock();
  if (!settings) return state::overlay_state::Hidden{};
  const config::AppConfig& snapshot = (*settings)->config;
  state::OverlayState result = state::overlay_state::Hidden{};
  // Only after onboarding, and with dictation on, does the page get a visible state: the last
  // non-Hidden one if there is one, so a reloaded page resumes what it showed, otherwise the idle
  // state built from the settings and whether the target is sensitive.
  if (snapshot.onboarding_complete && snapshot.dictation_enabled) {
    if (last && !std::holds_alternative<state::overlay_state::Hidden>(*last)) {
      result = std::move(*last);
    } else {
      result = overlay::build_idle_overlay_state(state, snapshot, state.target_is_sensitive->load());
    }
  }
  // Read before the lock is released, because snapshot refers into the locked settings and must
  // not be used afterwards.
  const bool hidden_when_idle = snapshot.overlay_idle_behavior == config::OverlayIdleBehavior::Hidden ||
                                snapshot.overlay_idle_behavior == config::OverlayIdleBehavior::HiddenWithPeek;
  // The settings lock is dropped before show_overlay, so showing the window never runs with it
  // held.
  settings.reset();
  // The window is shown only when the page has reported ready, the idle behaviour is neither
  // Hidden nor HiddenWithPeek, and the state sent is not Hidden; the show's own error is
  // discarded.
  if (state.overlay_frontend_ready->load() && !hidden_when_idle &&
      !std::holds_alternative<state::overlay_state::Hidden>(result)) {
    (void)show_overlay(state);
  }
  return result;
}

// What the page is told of its scaling, keys in the page's order.
JsonText visual_metrics_json(const overlay::VisualMetrics& m) {
  // The writer appends into reply.text, so the object is complete once end_object has run.
  JsonText reply;
  json::Writer w(reply.text, json::Layout::Compact);
  w.begin_object();
  w.key("overlayScale");
  w.f64(m.scales.window);
  w.key("monitorScale");
  w.f64(m.scales.monitor);
  w.key("layoutScale");
  w.f64(m.scales.layout);
  w.key("innerWidth");
  w.unsigned_integer(m.inner_width);
  w.key("innerHeight");
  w.unsigned_integer(m.inner_height);
  w.key("canvasWidth");
  w.f64(m.canvas_width);
  w.key("canvasHeight");
  w.f64(m.canvas_height);
  w.key("gdkBackend");
  // With GDK_BACKEND unset the page gets a JSON null rather than an empty string.
  if (m.gdk_backend) {
    w.string(*m.gdk_backend);
  } else {
    w.null();
  }
  w.key("pageZoomApplied");
  w.boolean(m.page_zoom_applied);
  w.end_object();
  return reply;
}

boost::asio::awaitable<Status> open_health_fix_in_main(state::AppState& state, std::string code, std::string mode_id) {
  // "dictation_off" is handled in place: dictation is switched on through the settings commit and
  // the overlay reset, with no event sent and the main window left as it is; every other code goes
  // to the main window.
  if (code == "dictation_off") {
    // Named: temporaries inside co_await are destroyed twice by g++ 12.
    config::SettingsAccess access = state::settings_access(state);
    // The edit always reports Changed, so the commit is made even when dictation was already on.
    config::SettingsEdit turn_on = [](config::AppConfig& copy) -> Result<config::Edit> {
      copy.dictation_enabled = true;
      return config::Edit::Changed;
    };
    auto saved = co_await config::commit_settings_change(access, std::move(turn_on));
    // A failed save returns its error before the overlay is reset.
    if (!saved) co_return fail(std::move(saved.error()));
    reset_overlay(state);
    co_return Status{};
  }
  bring_main_forward(state.app);
  // ordered_json keeps "code" ahead of "mode_id" in the payload; the emit's result is discarded,
  // so the command succeeds even if nothing hears it.
  nlohmann::ordered_json payload{{"code", std::move(code)}, {"mode_id", std::move(mode_id)}};
  (void)platform::emit_json(*state.app, "open-health-fix", payload);
  co_return Status{};
}

boost::asio::awaitable<void> dismiss_command_review(state::AppState& state) {
  // The notch flag and escape-to-cancel are cleared first; the review and the pending injection
  // are then each reset under their own lock, the first released before the second is taken.
  state.command_notch_open->store(false);
  hotkey::set_escape_cancel_armed(false);
  {
    auto review = co_await state.command_review->lock();
    review->reset();
  }
  {
    auto pending = co_await state.pending_injection->lock();
    pending->reset();
  }
  // Once through the application and once through the overlay window: each
  // listener hears it twice while the overlay exists.
  (void)state.app->emit("command-notch-dismissed", "null");
  if (state.app->window(platform::kOverlayWindow)) (void)state.app->emit("command-notch-dismissed", "null");
  reset_overlay(state);
}

}  // namespace

boost::asio::awaitable<void> reset_overlay_later(platform::AppHandle app) {
  // The state is held by shared pointer, so it stays alive across the waits below.
  const std::shared_ptr<state::AppState> state = state::app_state(app);
  const std::shared_ptr<async::Waits> waits = overlay_clock(*state);
  // The two pauses add up to 1600 ms before the pill is reset.
  co_await waits->pause_ms(1000);
  co_await waits->pause_ms(600);
  reset_overlay(*state);
}

boost::asio::awaitable<void> stop_message_log_later(std::uint64_t seconds, std::shared_ptr<async::Waits> waits) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // Example: 5 seconds waits 5000 ms; any count above max/1000 would overflow when multiplied, so
  // it waits the largest count instead.
  const std::uint64_t ms = seconds > kMost / 1000 ? kMost : seconds * 1000;
  co_await waits->pause_ms(ms);
  overlay::stop_message_log();
}

void register_overlay_commands(CommandSet& set) {
  // The forceCanvas argument is still parsed, so a value of the wrong type fails the call even
  // though it is never used.
  set.sync("resize_overlay_to", args(arg::state(), arg::text("size"), arg::optional_boolean("forceCanvas")),
           [](state::AppState& state, std::string size, std::optional<bool>) -> Status {
             // The window always keeps the whole canvas: forceCanvas changes nothing.
             const std::optional<OverlaySize> tier = parse_overlay_size(size);
             // Any size but the three exact names fails here before the overlay is touched.
             if (!tier) return fail("Unknown overlay size: " + size);
             return resize(state, *tier);
           });
  set.sync("show_overlay_window", args(arg::state()), [](state::AppState& state) { return show_overlay(state); });
  set.sync("hide_overlay_window", args(arg::state()), [](state::AppState& state) -> Status {
    // Any idle peek is cancelled first, even when the window then proves missing and the call
    // fails.
    if (auto overlay = state.overlay.get()) overlay->cancel_idle_peek();
    auto window = state.app->window(platform::kOverlayWindow);
    if (!window) return fail("Overlay window not found");
    return window->hide();
  });
  set.sync("set_overlay_menu_open",
           args(arg::state(), arg::boolean("open"), arg::optional_value<overlay::MenuShapeRectCodec>("rect")),
           [](state::AppState& state, bool open, std::optional<overlay::OverlayMenuShapeRect>) -> Status {
             // The menu's rectangle is read for its errors only.
             if (state.overlay_menu_open->exchange(open) == open) return {};
             // exchange returns the previous flag, so repeating the current value does nothing; on
             // a real change the overlay is resized to its current stored size tier.
             return resize(state, static_cast<OverlaySize>(state.overlay_size->load()));
           });
  set.sync("set_overlay_cursor_ignore", args(arg::state(), arg::boolean("ignore")),
           [](state::AppState& state, bool ignore) {
             auto overlay = state.overlay.get();
             // The cursor setting is applied only when both the overlay core and its window exist;
             // otherwise the call succeeds doing nothing.
             if (overlay && state.app->window(platform::kOverlayWindow)) overlay->apply_cursor_ignore(ignore);
           });
  set.sync("get_overlay_initial_state", args(arg::state()), [](state::AppState& state) {
    return JsonText{overlay::serialize_overlay_state_json(initial_overlay_state(state))};
  });
  set.sync("overlay_heartbeat", args(arg::window(), arg::state(), arg::optional_boolean("pillPresent")),
           [](platform::Window& caller, state::AppState& state, std::optional<bool> pill_present) -> Status {
             if (auto ok = check_overlay_caller(caller, "overlay_heartbeat"); !ok) return ok;
             overlay::record_heartbeat(state);
             // The pill's presence is passed on as an optional, so a heartbeat that omits it still
             // counts as a heartbeat.
             overlay::record_pill_presence(state, pill_present);
             return {};
           });
  set.sync("overlay_frontend_ready", args(arg::window(), arg::state()),
           [](platform::Window& caller, state::AppState& state) -> Status {
             if (auto ok = check_overlay_caller(caller, "overlay_frontend_ready"); !ok) return ok;
             // Of this report and the start-up's fallback, only the first shows the window.
             if (state.overlay_frontend_ready->exchange(true)) return {};
             return show_overlay(state);
           });
  set.sync("report_overlay_visual_metrics", args(arg::window(), arg::app(), arg::number("devicePixelRatio")),
           [](platform::Window& caller, platform::AppHandle app, double) -> Result<JsonText> {
             // The page's own pixel ratio is read for its errors only.
             if (auto ok = check_overlay_caller(caller, "report_overlay_visual_metrics"); !ok) {
               return std::unexpected(std::move(ok.error()));
             }
             const std::optional<std::string> gdk_backend = env::read("GDK_BACKEND");
             // GDK_BACKEND is read at each call, and the metrics are measured from the calling
             // window and the app's current monitors.
             return visual_metrics_json(overlay::collect_visual_metrics(caller, app->monitors().get(), gdk_backend));
           });
  set.sync("start_overlay_message_log", args(arg::app(), arg::state()),
           [](platform::AppHandle app, state::AppState& state) {
             // try_state may find no window-message source; start_message_log receives whatever it
             // returns.
             return overlay::start_message_log(app, state.config_dir,
                                               {app->try_state<platform::WindowMessages>()});
           });
  set.sync("stop_overlay_message_log", [] { overlay::stop_message_log(); });
  // The page's own probe-trace lines, written only while the trace is on.
  set.sync("overlay_trace_js", args(arg::text("event"), arg::text("detail")),
           [](std::string event, std::string detail) { overlay::write_probe_trace(event, detail); });
  set.sync("focus_main_window", args(arg::app()), [](platform::AppHandle app) { bring_main_forward(app); });
  set.async("start_overlay_message_log_for_seconds",
            args(arg::app(), arg::state(), arg::value<json::IntCodec<std::uint64_t>>("seconds")),
            [](platform::AppHandle app, state::AppState& state, std::uint64_t seconds) -> Status {
              // If the log fails to start, its error is the reply and no stop task is scheduled.
              auto started =
                  overlay::start_message_log(app, state.config_dir, {app->try_state<platform::WindowMessages>()});
              if (!started) return started;
              // The stop task is spawned and not awaited, so the command replies as soon as the
              // log has started.
              app->runtime().spawn(stop_message_log_later(seconds, overlay_clock(state)));
              return {};
            });
  set.async("open_health_fix_in_main", args(arg::state(), arg::text("code"), arg::text("modeId")),
            open_health_fix_in_main);
  set.async("dismiss_command_review", args(arg::state()), dismiss_command_review);
}

}  // namespace dikto::commands
