/*
 * Opens an sd-bus connection to the user's session bus or to a given address, and turns the
 * negative errno results of sd-bus into text.
 */
#include "platform/linux/session_bus.hpp"

#include <cstring>

namespace dikto::platform::linux_backend {

Result<BusHandle> open_session_bus(const std::optional<std::string>& address) {
  sd_bus* raw = nullptr;
  int r = 0;
  if (!address) {
    r = sd_bus_open_user(&raw);
  } else {
    // A custom address needs a bus built by hand: the address is set, the bus is marked as a
    // client so it sends Hello, and then it is started.
    r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, address->c_str());
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  // The handle takes the bus even on failure, so a half-built bus is released.
  BusHandle bus(raw);
  if (r < 0) return fail("Failed to connect to the session bus: ", std::strerror(-r));
  return bus;
}

std::string bus_error_text(const sd_bus_error& error, int r) {
  if (sd_bus_error_is_set(&error) && error.message != nullptr) return error.message;
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace dikto::platform::linux_backend
