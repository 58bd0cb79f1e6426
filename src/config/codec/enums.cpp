/*
 * Builds the name tables that map each settings enumeration to and from its JSON strings. Most
 * enumerations read and write one name per variant, so a small helper numbers the names in order
 * and uses the same list for reading and writing. WaveformStyle and OverlayActivePreference
 * instead accept several names per variant and write one chosen name back. All tables are
 * constexpr, and the exported ones sit outside the anonymous namespace so the codec aliases in
 * enums.hpp can refer to them by address.
 */
#include "config/codec/enums.hpp"

#include "core/json/codecs.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace dikto::config {
namespace {

using namespace std::string_view_literals;

// Enumerations whose names are exactly their variants, in declaration order.
template <std::size_t N>
struct PlainNames {
  std::array<std::string_view, N> names;
  std::array<std::uint8_t, N> variants;
  // Variant i is the i-th name, so for kRecordingMode "Hold" reads as 0 and "Toggle" as 1, and
  // moving a name in any list changes which stored variant its text means. Indices are stored as
  // uint8_t, so a list can number at most 256 names.
  constexpr explicit PlainNames(std::array<std::string_view, N> n) : names(n), variants{} {
    for (std::size_t i = 0; i < N; ++i) variants[i] = static_cast<std::uint8_t>(i);
  }
  // The same list serves as the accepted names and the written names, so reading a name and
  // writing its variant give back the same text.
  constexpr json::EnumNames table() const { return {names, variants, names}; }
};

constexpr PlainNames<2> kRecordingMode({"Hold"sv, "Toggle"sv});
constexpr PlainNames<9> kOverlayPosition({"BottomCenter"sv, "BottomLeft"sv, "BottomRight"sv, "TopCenter"sv,
                                          "TopLeft"sv, "TopRight"sv, "CenterLeft"sv, "CenterRight"sv,
                                          "Center"sv});
constexpr PlainNames<3> kExpandDirection({"Up"sv, "Down"sv, "Center"sv});
constexpr PlainNames<4> kOverlayIdleBehavior({"Visible"sv, "Faded"sv, "Hidden"sv, "HiddenWithPeek"sv});
constexpr PlainNames<3> kThemePreference({"Light"sv, "Dark"sv, "Auto"sv});
constexpr PlainNames<2> kUpdateChannel({"stable"sv, "beta"sv});
constexpr PlainNames<4> kVoiceCaptureSearchEngine({"duckduckgo"sv, "google"sv, "bing"sv, "yahoo"sv});
constexpr PlainNames<4> kSTTMode({"Cloud"sv, "Local"sv, "Hybrid"sv, "Auto"sv});
constexpr PlainNames<3> kVADPreset({"Fast"sv, "Balanced"sv, "Accurate"sv});
constexpr PlainNames<4> kAudioFilterPreset({"Off"sv, "Light"sv, "Moderate"sv, "Custom"sv});
constexpr PlainNames<4> kInjectionMethod({"Keystrokes"sv, "Clipboard"sv, "AccessibilityAPI"sv, "Auto"sv});
constexpr PlainNames<4> kPatternType({"ProcessName"sv, "WindowTitle"sv, "BundleId"sv, "BrowserUrl"sv});
constexpr PlainNames<2> kRecordingFormat({"opus"sv, "flac"sv});
constexpr PlainNames<5> kLogLevel({"Off"sv, "Error"sv, "Warn"sv, "Info"sv, "Debug"sv});
constexpr PlainNames<4> kAppContentDepth({"off"sv, "label"sv, "focused"sv, "extended"sv});
constexpr PlainNames<4> kAutoActivateOs({"any"sv, "windows"sv, "macos"sv, "linux"sv});
constexpr PlainNames<5> kCommandCategory({"ai_selection"sv, "capture"sv, "search_web"sv, "dictation_keys"sv,
                                          "custom"sv});
constexpr PlainNames<5> kTriggerMatchKind({"prefix"sv, "suffix"sv, "exact"sv, "inline"sv, "selection_intent"sv});
constexpr PlainNames<3> kSelectionRequirement({"none"sv, "optional"sv, "required"sv});
constexpr PlainNames<5> kCommandDeliveryMode({"inherit_global"sv, "instant_insert"sv, "review_window"sv,
                                             "clipboard_only"sv, "silent"sv});

// WaveformStyle: the variants in declaration order, each with its accepted
// names sorted by byte value.
constexpr std::array<std::string_view, 26> kWaveformAccepted{
    "Hairline"sv,   "Line"sv,        "SiriWave"sv,  "Bars"sv,      "RoundedBars"sv,  "Atmosphere"sv,
    "Aurora"sv,     "Bloom"sv,       "BreathingAura"sv, "CenterSplit"sv, "DoubleHelix"sv, "EchoRing"sv,
    "Glitch"sv,     "Grain"sv,       "Heartbeat"sv, "Lexicon"sv,   "Liquid"sv,       "LiquidBlob"sv,
    "NeonPulse"sv,  "Oscilloscope"sv, "PulsingDots"sv, "Ramp"sv,   "Snake"sv,        "Spotlight"sv,
    "Symmetric"sv,  "Waves"sv};
// Maps each accepted name, by position, to its variant: the first three names read as variant 0,
// the next two as 1 and the remaining 21 as 2, so "SiriWave" and "Hairline" both load as the
// variant written back as "Line".
constexpr std::array<std::uint8_t, 26> kWaveformVariant{0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                                        2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
// One written name per variant, indexed by variant number: 0 writes "Line", 1 "Bars" and 2 "Ramp";
// each also appears among the accepted names, so written text reads back to the same variant.
constexpr std::array<std::string_view, 3> kWaveformWritten{"Line"sv, "Bars"sv, "Ramp"sv};

constexpr std::array<std::string_view, 2> kActiveAccepted{"Full"sv, "Mini"sv};
// Both "Full" and "Mini" read as variant 0, which is written as "Mini", so a stored "Full" comes
// back as "Mini" after one load and save.
constexpr std::array<std::uint8_t, 2> kActiveVariant{0, 0};
constexpr std::array<std::string_view, 1> kActiveWritten{"Mini"sv};

}  // namespace

// enums.hpp declares these names extern and is included above, so these constexpr definitions keep
// external linkage instead of the internal linkage a namespace-scope const would otherwise get,
// and the codec aliases in other files can use their addresses.
constexpr json::EnumNames kRecordingModeNames = kRecordingMode.table();
constexpr json::EnumNames kWaveformStyleNames{kWaveformAccepted, kWaveformVariant, kWaveformWritten};
constexpr json::EnumNames kOverlayPositionNames = kOverlayPosition.table();
constexpr json::EnumNames kExpandDirectionNames = kExpandDirection.table();
constexpr json::EnumNames kOverlayActivePreferenceNames{kActiveAccepted, kActiveVariant, kActiveWritten};
constexpr json::EnumNames kOverlayIdleBehaviorNames = kOverlayIdleBehavior.table();
constexpr json::EnumNames kThemePreferenceNames = kThemePreference.table();
constexpr json::EnumNames kUpdateChannelNames = kUpdateChannel.table();
constexpr json::EnumNames kVoiceCaptureSearchEngineNames = kVoiceCaptureSearchEngine.table();
constexpr json::EnumNames kSTTModeNames = kSTTMode.table();
constexpr json::EnumNames kVADPresetNames = kVADPreset.table();
constexpr json::EnumNames kAudioFilterPresetNames = kAudioFilterPreset.table();
constexpr json::EnumNames kInjectionMethodNames = kInjectionMethod.table();
constexpr json::EnumNames kPatternTypeNames = kPatternType.table();
constexpr json::EnumNames kRecordingFormatNames = kRecordingFormat.table();
constexpr json::EnumNames kLogLevelNames = kLogLevel.table();
constexpr json::EnumNames kAppContentDepthNames = kAppContentDepth.table();
constexpr json::EnumNames kAutoActivateOsNames = kAutoActivateOs.table();
constexpr json::EnumNames kCommandCategoryNames = kCommandCategory.table();
constexpr json::EnumNames kTriggerMatchKindNames = kTriggerMatchKind.table();
constexpr json::EnumNames kSelectionRequirementNames = kSelectionRequirement.table();
constexpr json::EnumNames kCommandDeliveryModeNames = kCommandDeliveryMode.table();

}  // namespace dikto::config
