/*
 * Implements the shell's entry points for window events, second starts, deep-link payloads,
 * autostart and background notifications. Sign-in links from second starts and from deep-link
 * events both go through hand_over_sign_in_link. It drops anything parse_deep_link_code rejects,
 * and it does nothing until AppState and its sign-in are registered. Notifications run on the
 * runtime's blocking pool through notify_task, so no caller waits for the notifier. The
 * close-to-tray notice depends on the shared close_notice_shown flag kept in AppState.
 */
#include "app/window_events.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/deep_link.hpp"
#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "platform/autostart.hpp"
#include "platform/notification.hpp"
#include "shell/window_min_size.hpp"
#include "state/app_state.hpp"

namespace dikto::app {
namespace {

// Hands a sign-in link to the sign-in, when the state and a sign-in exist.
void hand_over_sign_in_link(platform::AppHandle app, const std::string& link) {
  if (!account::parse_deep_link_code(link)) return;
  auto state = app->try_state<state::AppState>();
  if (!state) return;
  if (auto sign_in = state->sign_in.get()) sign_in->handle_sign_in_deep_link(link);
}

boost::asio::awaitable<void> notify_task(async::Runtime& runtime, std::shared_ptr<platform::Notifier> notifier,
                                         std::string message, std::string what) {
  auto show = [notifier, message] { return platform::show_notification(*notifier, message); };
  auto shown = co_await runtime.spawn_blocking(std::move(show));
  // The spawn gives a nested result: an outer error means the blocking task failed, and an inner
  // error means the notifier failed. Only one message is logged, the outer one first.
  const std::string error = !shown ? shown.error() : !*shown ? shown->error() : std::string();
  if (!error.empty()) log::warn(kTarget, "{}: {}", what, error);
}

}  // namespace

void on_window_event(platform::WindowHost& app, platform::Window& window, platform::WindowEvent& event) {
  if (auto* close = std::get_if<platform::CloseRequested>(&event)) {
    if (window.label() != platform::kMainWindow) return;
    // exchange returns the old value, so only the first close in the process sees false and shows
    // the notice. Without a registered state nothing is shown, and the flag stays unset for a
    // later close.
    if (auto state = app.try_state<state::AppState>(); state && !state->close_notice_shown->exchange(true)) {
      notify_in_background(app, std::string(kCloseToTrayNotice), "Close-to-tray notice failed");
    }
    if (Status hidden = window.hide(); !hidden) log::warn(kTarget, "Failed to hide main window: {}", hidden.error());
    // This runs even when hiding failed, so closing "main" never destroys it and the tray can show
    // it again.
    close->prevent_close();
  } else if (auto* resized = std::get_if<platform::Resized>(&event)) {
    if (auto rules = app.try_state<shell::WindowSizeRules>()) {
      rules->clamp_to_min_size(app, window, resized->size.width, resized->size.height);
    }
  } else if (std::holds_alternative<platform::ScaleFactorChanged>(event)) {
    // The window is looked up again by its label through the app; only "main" gets its minimum
    // size back, and a failure is ignored.
    auto web_view = app.window(window.label());
    if (web_view && web_view->label() == platform::kMainWindow) (void)web_view->set_min_size(kMainMinSize);
  }
}

void on_second_instance(platform::AppHandle app, const std::vector<std::string>& args, const std::string&) {
  for (const auto& arg : args) hand_over_sign_in_link(app, arg);
  auto main = app->window(platform::kMainWindow);
  if (!main) return;
  if (Status s = main->show(); !s) log::warn(kTarget, "Single-instance: failed to show main window: {}", s.error());
  if (main->label() == platform::kMainWindow) (void)main->set_min_size(kMainMinSize);
  if (Status s = main->set_focus(); !s)
    log::warn(kTarget, "Single-instance: failed to focus main window: {}", s.error());
}

void on_deep_link_event(platform::AppHandle app, std::string_view payload) {
  // With exceptions off, malformed JSON gives a discarded value that is not an array, so the check
  // below also covers parse errors.
  const auto value = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : value) {
    // One bad item ends the handler before anything is handed over, because every item is checked
    // before any link is used.
    if (!item.is_string()) return;
    const auto& text = item.get_ref<const std::string&>();
    if (!account::is_absolute_url(text)) return;
    urls.push_back(text);
  }
  for (const auto& url : urls) hand_over_sign_in_link(app, url);
}

void sync_autostart(platform::AppHandle app, bool enabled) {
  auto autostart = app->state<platform::Autostart>();
  // Runs whatever the current autostart state is, so the entry is rewritten or removed on every
  // call.
  Status done = enabled ? autostart->enable() : autostart->disable();
  if (done) {
    log::info(kTarget, "Autostart {}.", enabled ? "enabled" : "disabled");
  } else {
    log::error(kTarget, "Failed to sync autostart: {}", done.error());
  }
}

void notify_in_background(platform::AppHandle app, std::string message, std::string what) {
  auto notifier = app->try_state<platform::Notifier>();
  if (!notifier) return;
  // The notifier's shared pointer travels into the coroutine and keeps the notifier alive until
  // the task ends.
  app->runtime().spawn(notify_task(app->runtime(), std::move(notifier), std::move(message), std::move(what)));
}

}  // namespace dikto::app
