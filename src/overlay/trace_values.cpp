/*
 * Lazily built process-wide trace values: the environment flag, read once, and one shared
 * state-trace record.
 */
#include "overlay/trace_values.hpp"

#include "core/env.hpp"

namespace dikto::overlay {

const bool& OVERLAY_TRACE_ENABLED() {
  static const bool enabled = env::flag("DIKTO_OVERLAY_TRACE", {"1"});
  return enabled;
}

OverlayStateTrace& OVERLAY_STATE_TRACE() {
  static OverlayStateTrace trace;
  return trace;
}

}  // namespace dikto::overlay
