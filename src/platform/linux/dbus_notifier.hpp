#pragma once
// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications), with sd-bus.

#include <optional>
#include <string>

#include "platform/notifier.hpp"

namespace dikto::platform::linux_backend {

class DbusNotifier final : public Notifier {
 public:
  // `app_name` names the sender; `bus_address` (tests) replaces the session
  // bus of $DBUS_SESSION_BUS_ADDRESS.
  explicit DbusNotifier(std::string app_name, std::optional<std::string> bus_address = std::nullopt);
  // One Notify call on a connection of its own. Errors: "Failed to connect to
  // the session bus: ...", "Failed to show notification: " + the bus's error.
  Status show(std::string_view title, std::string_view body) override;

 private:
  std::string app_name_;
  std::optional<std::string> bus_address_;
};

}  // namespace dikto::platform::linux_backend
