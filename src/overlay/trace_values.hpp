#pragma once
// Process-wide values of the overlay's diagnostics, each computed on first use.

#include <cstdint>
#include <mutex>
#include <string>

namespace dikto::overlay {

// DIKTO_OVERLAY_TRACE is exactly "1"; read once per process.
const bool& OVERLAY_TRACE_ENABLED();

// The overlay state trace's memory: the last traced state name and how many
// "Recording" updates fell in the current second. Hold `mutex` while reading
// or updating the fields, only for one update.
struct OverlayStateTrace {
  std::mutex mutex;
  std::string last_state;
  std::uint64_t recording_second = 0;
  std::uint32_t recording_count = 0;
};

OverlayStateTrace& OVERLAY_STATE_TRACE();

}  // namespace dikto::overlay
