#pragma once
// A connection to the D-Bus session bus through sd-bus, for the Linux backends
// only (this header brings in sd-bus).

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace dikto::platform::linux_backend {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusHandle = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessageHandle = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotHandle = std::unique_ptr<sd_bus_slot, SlotUnref>;

// The session bus of $DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus), or
// the bus at `address`. Error: "Failed to connect to the session bus: " + cause.
Result<BusHandle> open_session_bus(const std::optional<std::string>& address);

// The bus's error message when it has one, else the text of the errno `r`.
std::string bus_error_text(const sd_bus_error& error, int r);

}  // namespace dikto::platform::linux_backend
