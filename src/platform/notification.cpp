/*
 * Shows a desktop notification titled kNotificationTitle: the public overloads copy the text and
 * hand the blocking call to async::run_off_runtime, which runs show_notification_now, and that
 * calls Notifier::show.
 */
#include "platform/notification.hpp"

#include <string>

#include "core/async/runtime_guard.hpp"

namespace dikto::platform {

Status show_notification(platform::Notifier& app, std::string_view message) {
  // The lambda owns copies of the title and message, so it does not depend on how long the
  // caller's `message` view lives.
  std::string title(kNotificationTitle);
  std::string body(message);
  return async::run_off_runtime(
      [&app, title = std::move(title), body = std::move(body)] { return show_notification_now(app, title, body); });
}

Status show_notification(WindowHost& app, std::string_view message) {
  // Uses the Notifier held in the host's state.
  return show_notification(*app.state<Notifier>(), message);
}

Status show_notification_now(platform::Notifier& app, std::string_view title, std::string_view body) {
  return app.show(title, body);
}

}  // namespace dikto::platform
