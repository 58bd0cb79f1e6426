#pragma once
// The overlay's diagnostics sink as overlay code calls it: a probe-trace line
// or a topmost re-assertion through the sink installed in the state, nothing
// while none is.

#include <string_view>

#include "state/app_state.hpp"

namespace dikto::overlay {

using ProbeSink = state::ProbeSink;

// Whether trace lines are written: callers skip building a detail when not.
bool probe_trace_enabled(const state::AppState& state);
void write_probe_trace(const state::AppState& state, std::string_view event, std::string_view detail);
// False without a sink.
bool reassert_topmost(const state::AppState& state);

}  // namespace dikto::overlay
