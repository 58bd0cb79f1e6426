#pragma once
// Other applications' accessibility trees over the session's AT-SPI bus.
//
// A window handle is matched to the tree by the window's process and title
// (as the foreground tells them); the focused element is searched in the
// foreground window, else in the active windows. Elements that hold a
// password are never read: every read of their text, value or selection
// fails. Without an accessibility bus the factory fails and says why.

#include <memory>

#include "platform/foreground.hpp"
#include "platform/ui_automation.hpp"

namespace dikto::platform::linux_backend {

// foreground: the windows of the desktop; may be null (then no element is
// found for a window, and the focus is searched in the active windows).
UiAutomationFactory make_atspi_ui_automation(std::shared_ptr<Foreground> foreground);

}  // namespace dikto::platform::linux_backend
