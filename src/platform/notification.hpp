#pragma once
// Showing a notification with the product name as its title, from any thread:
// on a runtime worker the blocking service call moves to a side thread
// (async::run_off_runtime).
//
//   if (auto s = platform::show_notification(*state.notification_app, "Saved"); !s) ...
//
// The application's notifier is the one its notification plugin manages.

#include <string_view>

#include "core/result.hpp"
#include "platform/notifier.hpp"
#include "platform/window_host.hpp"

namespace dikto::platform {

inline constexpr std::string_view kNotificationTitle = "Dikto";

// Shows `message` under the title "Dikto"; returns the service's result.
Status show_notification(platform::Notifier& app, std::string_view message);

// Through the application's notifier.
Status show_notification(WindowHost& app, std::string_view message);

// The work itself: shows one notification on the calling thread.
Status show_notification_now(platform::Notifier& app, std::string_view title, std::string_view body);

}  // namespace dikto::platform
