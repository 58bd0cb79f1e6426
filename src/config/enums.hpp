#pragma once
// The data-less enumerations of the settings record that have no record of
// their own: overlay look and place, theme, update channel, web-search engine
// and the hotkey recording mode. Variants stand in declaration order (the
// index of each is its position). Their JSON codecs are in config/codec/enums.hpp.

#include <cstdint>

namespace dikto::config {

// Settings member `recording_mode` (an optional field).
enum class RecordingMode : std::uint8_t { Hold, Toggle };

// Settings member `waveform_style`; older style names read as one of these.
enum class WaveformStyle : std::uint8_t { Line, Bars, Ramp };

// Settings member `overlay_position`.
enum class OverlayPosition : std::uint8_t {
  BottomCenter,
  BottomLeft,
  BottomRight,
  TopCenter,
  TopLeft,
  TopRight,
  CenterLeft,
  CenterRight,
  Center,
};

// Settings member `overlay_expand_direction`.
enum class ExpandDirection : std::uint8_t { Up, Down, Center };

// Settings member `overlay_active_preference`: one variant, read from "Full"
// or "Mini" and always written as "Mini".
enum class OverlayActivePreference : std::uint8_t { Mini };

// Settings member `overlay_idle_behavior`.
enum class OverlayIdleBehavior : std::uint8_t { Visible, Faded, Hidden, HiddenWithPeek };

// Settings member `theme_preference`.
enum class ThemePreference : std::uint8_t { Light, Dark, Auto };

// Settings member `update_channel`; the names are lower case.
enum class UpdateChannel : std::uint8_t { stable, beta };

// Settings member `voice_capture_search_engine`; the names are lower case.
enum class VoiceCaptureSearchEngine : std::uint8_t { duckduckgo, google, bing, yahoo };

}  // namespace dikto::config
