/*
 * Forwards trace and topmost calls to the sink in AppState::overlay_probe. Each call fetches the
 * sink anew, so without a sink a call does nothing or returns false.
 */
#include "overlay/probe.hpp"

namespace dikto::overlay {

bool probe_trace_enabled(const state::AppState& state) {
  auto sink = state.overlay_probe.get();
  return sink && sink->probe_trace_enabled();
}

void write_probe_trace(const state::AppState& state, std::string_view event, std::string_view detail) {
  if (auto sink = state.overlay_probe.get()) sink->write_probe_trace(event, detail);
}

bool reassert_topmost(const state::AppState& state) {
  auto sink = state.overlay_probe.get();
  return sink && sink->reassert_topmost();
}

}  // namespace dikto::overlay
