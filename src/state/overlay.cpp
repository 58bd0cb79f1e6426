/*
 * Maps an overlay state to its kind name by indexing a table with the variant's index, so the
 * table must list names in the OverlayState alternatives' order.
 */
#include "state/overlay.hpp"

#include <array>

namespace dikto::state {

std::string_view overlay_state_kind(const OverlayState& state) {
  static constexpr std::array<std::string_view, std::variant_size_v<OverlayState>> kinds = {
      "Hidden",     "Dormant", "Listening", "Starting", "ShortPress", "Recording",  "Processing",
      "Success", "ClipboardFallback", "Error", "NeedsFix", "Status", "Cancelling", "SensitiveAppPeek"};
  return kinds[state.index()];
}

}  // namespace dikto::state
