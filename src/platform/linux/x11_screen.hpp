#pragma once
// The monitors and the pointer of an X display. Monitors are RandR 1.5's
// (the whole screen as one primary monitor without RandR); each one's work
// area is the part of it inside the window manager's _NET_WORKAREA for the
// current desktop (the whole monitor without one). The scale factor is the
// X resources' Xft.dpi over 96, 1.0 when unset, read anew at each listing.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/cursor.hpp"
#include "platform/monitors.hpp"

namespace dikto::platform::x11 {

class X11Screen : public Monitors, public Cursor {
 public:
  // display_name: empty for $DISPLAY. Fails with a clear error without a server.
  static Result<std::shared_ptr<X11Screen>> open(const std::string& display_name = {});
};

// The scale factor named by X resources text (the RESOURCE_MANAGER
// property): its Xft.dpi over 96; 1.0 when unset or not a positive number.
double xft_scale(std::string_view resources);

}  // namespace dikto::platform::x11
