#include "platform/foreground.hpp"

namespace dikto::platform {

std::optional<ForegroundWindow> Foreground::window() {
  const WindowHandle w = foreground_window();
  if (w == 0 || !is_window(w)) return std::nullopt;
  return ForegroundWindow{class_name(w), window_owner(w).process_id};
}

}  // namespace dikto::platform
