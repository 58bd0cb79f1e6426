/*
 * Builds Foreground's non-virtual window() and default shuts_out_input_to() from the backend's
 * virtual queries.
 */
#include "platform/foreground.hpp"

namespace dikto::platform {

std::optional<ForegroundWindow> Foreground::window() {
  const WindowHandle w = foreground_window();
  // A stale handle yields none rather than an empty class.
  if (w == 0 || !is_window(w)) return std::nullopt;
  return ForegroundWindow{class_name(w), window_owner(w).process_id};
}

bool Foreground::shuts_out_input_to(std::uint32_t pid) {
  return pid != 0 && is_process_elevated(pid) && !is_process_elevated(current_process_id());
}

}  // namespace dikto::platform
