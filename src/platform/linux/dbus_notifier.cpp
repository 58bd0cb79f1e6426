#include "platform/linux/dbus_notifier.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace dikto::platform::linux_backend {
namespace {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusHandle = std::unique_ptr<sd_bus, BusUnref>;

Result<BusHandle> connect(const std::optional<std::string>& address) {
  sd_bus* raw = nullptr;
  int r = 0;
  if (!address) {
    r = sd_bus_open_user(&raw);
  } else {
    r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, address->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  BusHandle bus(raw);
  if (r < 0) return fail("Failed to connect to the session bus: ", std::strerror(-r));
  return bus;
}

}  // namespace

DbusNotifier::DbusNotifier(std::string app_name, std::optional<std::string> bus_address)
    : app_name_(std::move(app_name)), bus_address_(std::move(bus_address)) {}

Status DbusNotifier::show(std::string_view title, std::string_view body) {
  auto bus = connect(bus_address_);
  if (!bus) return std::unexpected(bus.error());
  const std::string summary(title);
  const std::string text(body);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                                   app_name_.c_str(), 0u, "", summary.c_str(), text.c_str(), 0, 0, -1);
  std::unique_ptr<sd_bus_message, MessageUnref> keep(reply);
  if (r < 0) {
    std::string cause = error.message ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    return fail("Failed to show notification: ", cause);
  }
  return ok();
}

}  // namespace dikto::platform::linux_backend
