/*
 * Sends one desktop notification per show() call over a freshly opened session bus by calling the
 * Notifications service's Notify method, and turns any bus failure into an error Status.
 */
#include "platform/linux/dbus_notifier.hpp"

#include <memory>

#include "platform/linux/session_bus.hpp"

namespace dikto::platform::linux_backend {
DbusNotifier::DbusNotifier(std::string app_name, std::optional<std::string> bus_address)
    : app_name_(std::move(app_name)), bus_address_(std::move(bus_address)) {}

Status DbusNotifier::show(std::string_view title, std::string_view body) {
  auto bus = open_session_bus(bus_address_);
  if (!bus) return std::unexpected(bus.error());
  const std::string summary(title);
  const std::string text(body);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The arguments in order: app name, replaces-id 0 (a new notification), no icon, summary, body,
  // no actions, no hints, and timeout -1 (the server's default).
  const int r = sd_bus_call_method(bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                                   app_name_.c_str(), 0u, "", summary.c_str(), text.c_str(), 0, 0, -1);
  MessageHandle keep(reply);
  if (r < 0) {
    std::string cause = bus_error_text(error, r);
    sd_bus_error_free(&error);
    return fail("Failed to show notification: ", cause);
  }
  return ok();
}

}  // namespace dikto::platform::linux_backend
