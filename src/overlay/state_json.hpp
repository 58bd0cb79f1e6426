#pragma once
// The overlay state's JSON form (the payload of "overlay-state" and
// "overlay-state-broadcast") and its screen-reader text.

#include <optional>
#include <string>

#include "state/overlay.hpp"

namespace dikto::overlay {

// One compact object: "kind" with the variant's name, then its fields in
// declaration order. Optional texts are always written (null when unset); the
// one key ever left out is Success's word_count when unset; a level that is
// not finite is written as null.
std::string serialize_overlay_state_json(const state::OverlayState& state);
// The same, appended to `out`.
void append_overlay_state_json(std::string& out, const state::OverlayState& state);

// What a screen reader announces for the state; none for Hidden and
// ShortPress.
std::optional<std::string> overlay_announce_text(const state::OverlayState& state);

}  // namespace dikto::overlay
