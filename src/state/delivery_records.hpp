#pragma once
// Records of text delivery that the application state holds.

#include <optional>
#include <string>

#include "platform/foreground.hpp"

namespace dikto::state {

// A text left on the clipboard (or in the command review) that waits to be
// pasted into its target later.
struct PendingInjection {
  std::optional<platform::WindowHandle> target_window;  // the window focused when the dictation started
  std::string text;
  std::optional<std::string> process_name;  // executable of the target application
  std::optional<std::string> app_label;     // the target as the overlay names it
  friend bool operator==(const PendingInjection&, const PendingInjection&) = default;
};

}  // namespace dikto::state
