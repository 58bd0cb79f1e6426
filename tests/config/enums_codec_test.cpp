// Every settings enumeration: each accepted name reads (text and parsed value,
// string and object forms) to its variant, each variant writes its one name,
// and an unknown name gets the enumeration's exact list.

#include "config/codec/enums.hpp"
#include "core/json/codecs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace dikto::config {
namespace {

// One row per settings enumeration: the names table under test, every accepted name with the
// variant it reads as, the name written for each variant, and the list text expected in
// unknown-variant errors.
struct EnumCase {
  const char* type;
  // Points at the table whose accepted and written vectors the tests compare entry by entry with
  // the two vectors below.
  const json::EnumNames* names;
  // accepted name -> variant index, in message order
  std::vector<std::pair<std::string, int>> accepted;
  // written[v] is the exact name write_enum must emit for variant v. Several accepted names can
  // share one variant while only one of them is written: WaveformStyle reads Hairline, Line and
  // SiriWave all as 0, but writes only Line.
  std::vector<std::string> written;
  // The text that follows "expected " in an unknown-variant error. Two names are joined as "`A` or
  // `B`"; three or more are prefixed with "one of " and separated by commas.
  std::string message_list;
};

// Function-local static, built on first use, so both tests iterate the same vector.
// OverlayActivePreference maps both Full and Mini to variant 0 and writes only Mini, so reading
// Full yields Mini.
const std::vector<EnumCase>& cases() {
  static const std::vector<EnumCase> all{
      {"RecordingMode", &kRecordingModeNames, {{"Hold", 0}, {"Toggle", 1}}, {"Hold", "Toggle"},
       "`Hold` or `Toggle`"},
      {"WaveformStyle",
       &kWaveformStyleNames,
       {{"Hairline", 0},   {"Line", 0},         {"SiriWave", 0},    {"Bars", 1},         {"RoundedBars", 1},
        {"Atmosphere", 2}, {"Aurora", 2},       {"Bloom", 2},       {"BreathingAura", 2}, {"CenterSplit", 2},
        {"DoubleHelix", 2}, {"EchoRing", 2},    {"Glitch", 2},      {"Grain", 2},        {"Heartbeat", 2},
        {"Lexicon", 2},    {"Liquid", 2},       {"LiquidBlob", 2},  {"NeonPulse", 2},    {"Oscilloscope", 2},
        {"PulsingDots", 2}, {"Ramp", 2},        {"Snake", 2},       {"Spotlight", 2},    {"Symmetric", 2},
        {"Waves", 2}},
       {"Line", "Bars", "Ramp"},
       "one of `Hairline`, `Line`, `SiriWave`, `Bars`, `RoundedBars`, `Atmosphere`, `Aurora`, `Bloom`, "
       "`BreathingAura`, `CenterSplit`, `DoubleHelix`, `EchoRing`, `Glitch`, `Grain`, `Heartbeat`, `Lexicon`, "
       "`Liquid`, `LiquidBlob`, `NeonPulse`, `Oscilloscope`, `PulsingDots`, `Ramp`, `Snake`, `Spotlight`, "
       "`Symmetric`, `Waves`"},
      {"OverlayPosition",
       &kOverlayPositionNames,
       {{"BottomCenter", 0}, {"BottomLeft", 1}, {"BottomRight", 2}, {"TopCenter", 3}, {"TopLeft", 4},
        {"TopRight", 5}, {"CenterLeft", 6}, {"CenterRight", 7}, {"Center", 8}},
       {"BottomCenter", "BottomLeft", "BottomRight", "TopCenter", "TopLeft", "TopRight", "CenterLeft",
        "CenterRight", "Center"},
       "one of `BottomCenter`, `BottomLeft`, `BottomRight`, `TopCenter`, `TopLeft`, `TopRight`, `CenterLeft`, "
       "`CenterRight`, `Center`"},
      {"ExpandDirection", &kExpandDirectionNames, {{"Up", 0}, {"Down", 1}, {"Center", 2}}, {"Up", "Down", "Center"},
       "one of `Up`, `Down`, `Center`"},
      {"OverlayActivePreference", &kOverlayActivePreferenceNames, {{"Full", 0}, {"Mini", 0}}, {"Mini"},
       "`Full` or `Mini`"},
      {"OverlayIdleBehavior", &kOverlayIdleBehaviorNames,
       {{"Visible", 0}, {"Faded", 1}, {"Hidden", 2}, {"HiddenWithPeek", 3}},
       {"Visible", "Faded", "Hidden", "HiddenWithPeek"}, "one of `Visible`, `Faded`, `Hidden`, `HiddenWithPeek`"},
      {"ThemePreference", &kThemePreferenceNames, {{"Light", 0}, {"Dark", 1}, {"Auto", 2}},
       {"Light", "Dark", "Auto"}, "one of `Light`, `Dark`, `Auto`"},
      {"UpdateChannel", &kUpdateChannelNames, {{"stable", 0}, {"beta", 1}}, {"stable", "beta"},
       "`stable` or `beta`"},
      {"VoiceCaptureSearchEngine", &kVoiceCaptureSearchEngineNames,
       {{"duckduckgo", 0}, {"google", 1}, {"bing", 2}, {"yahoo", 3}}, {"duckduckgo", "google", "bing", "yahoo"},
       "one of `duckduckgo`, `google`, `bing`, `yahoo`"},
      {"STTMode", &kSTTModeNames, {{"Cloud", 0}, {"Local", 1}, {"Hybrid", 2}, {"Auto", 3}}, {"Cloud", "Local", "Hybrid", "Auto"},
       "one of `Cloud`, `Local`, `Hybrid`, `Auto`"},
      {"VADPreset", &kVADPresetNames, {{"Fast", 0}, {"Balanced", 1}, {"Accurate", 2}}, {"Fast", "Balanced", "Accurate"},
       "one of `Fast`, `Balanced`, `Accurate`"},
      {"AudioFilterPreset", &kAudioFilterPresetNames, {{"Off", 0}, {"Light", 1}, {"Moderate", 2}, {"Custom", 3}}, {"Off", "Light", "Moderate", "Custom"},
       "one of `Off`, `Light`, `Moderate`, `Custom`"},
      {"InjectionMethod", &kInjectionMethodNames, {{"Keystrokes", 0}, {"Clipboard", 1}, {"AccessibilityAPI", 2}, {"Auto", 3}}, {"Keystrokes", "Clipboard", "AccessibilityAPI", "Auto"},
       "one of `Keystrokes`, `Clipboard`, `AccessibilityAPI`, `Auto`"},
      {"PatternType", &kPatternTypeNames, {{"ProcessName", 0}, {"WindowTitle", 1}, {"BundleId", 2}, {"BrowserUrl", 3}}, {"ProcessName", "WindowTitle", "BundleId", "BrowserUrl"},
       "one of `ProcessName`, `WindowTitle`, `BundleId`, `BrowserUrl`"},
      {"RecordingFormat", &kRecordingFormatNames, {{"opus", 0}, {"flac", 1}}, {"opus", "flac"},
       "`opus` or `flac`"},
      {"LogLevel", &kLogLevelNames, {{"Off", 0}, {"Error", 1}, {"Warn", 2}, {"Info", 3}, {"Debug", 4}}, {"Off", "Error", "Warn", "Info", "Debug"},
       "one of `Off`, `Error`, `Warn`, `Info`, `Debug`"},
      {"AppContentDepth", &kAppContentDepthNames, {{"off", 0}, {"label", 1}, {"focused", 2}, {"extended", 3}}, {"off", "label", "focused", "extended"},
       "one of `off`, `label`, `focused`, `extended`"},
      {"AutoActivateOs", &kAutoActivateOsNames, {{"any", 0}, {"windows", 1}, {"macos", 2}, {"linux", 3}}, {"any", "windows", "macos", "linux"},
       "one of `any`, `windows`, `macos`, `linux`"},
      {"CommandCategory", &kCommandCategoryNames, {{"ai_selection", 0}, {"capture", 1}, {"search_web", 2}, {"dictation_keys", 3}, {"custom", 4}}, {"ai_selection", "capture", "search_web", "dictation_keys", "custom"},
       "one of `ai_selection`, `capture`, `search_web`, `dictation_keys`, `custom`"},
      {"TriggerMatchKind", &kTriggerMatchKindNames, {{"prefix", 0}, {"suffix", 1}, {"exact", 2}, {"inline", 3}, {"selection_intent", 4}}, {"prefix", "suffix", "exact", "inline", "selection_intent"},
       "one of `prefix`, `suffix`, `exact`, `inline`, `selection_intent`"},
      {"SelectionRequirement", &kSelectionRequirementNames, {{"none", 0}, {"optional", 1}, {"required", 2}}, {"none", "optional", "required"},
       "one of `none`, `optional`, `required`"},
      {"CommandDeliveryMode", &kCommandDeliveryModeNames, {{"inherit_global", 0}, {"instant_insert", 1}, {"review_window", 2}, {"clipboard_only", 3}, {"silent", 4}}, {"inherit_global", "instant_insert", "review_window", "clipboard_only", "silent"},
       "one of `inherit_global`, `instant_insert`, `review_window`, `clipboard_only`, `silent`"},
  };
  return all;
}

// For each enumeration, checks that the table accepts exactly the listed names in listed order.
// Each name is read in two JSON forms through both the streaming reader and the parsed-value
// reader, and every variant is written back.
TEST(SettingsEnums, EveryAcceptedNameInBothFormsAndEveryWrittenName) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.type);
    // Fatal on a count mismatch, because the loop below indexes c.names->accepted by the listed
    // names. It also ends the whole test, so later enumerations go unchecked.
    ASSERT_EQ(c.names->accepted.size(), c.accepted.size());
    for (std::size_t i = 0; i < c.accepted.size(); ++i) {
      const auto& [name, variant] = c.accepted[i];
      SCOPED_TRACE(name);
      // The table's accepted order must equal the order the error message lists, so a reordering
      // fails here rather than only in the message test.
      EXPECT_EQ(c.names->accepted[i], name);  // message order
      // Both forms must give the same variant. For Hold the two texts are "Hold" as a bare JSON
      // string and {"Hold": null} as a single-key object with a null value.
      for (const std::string& text : {"\"" + name + "\"", "{\"" + name + "\": null}"}) {
        json::TextReader r(text);
        auto from_text = json::read_enum_text(r, *c.names);
        ASSERT_TRUE(from_text.has_value()) << from_text.error();
        EXPECT_EQ(*from_text, static_cast<std::size_t>(variant));
        // The same text is parsed into a nlohmann value first, so the value reader must agree with
        // the streaming reader on every form.
        auto from_value = json::read_enum_value(nlohmann::json::parse(text), *c.names);
        ASSERT_TRUE(from_value.has_value()) << from_value.error();
        EXPECT_EQ(*from_value, static_cast<std::size_t>(variant));
      }
    }
    // Variants are numbered 0..written.size()-1, so the table's written list must have exactly one
    // entry per variant.
    ASSERT_EQ(c.names->written.size(), c.written.size());
    for (std::size_t v = 0; v < c.written.size(); ++v) {
      std::string out;
      json::Writer w(out, json::Layout::Compact);
      // Compact layout adds no whitespace. WaveformStyle variant 2, for example, must produce
      // exactly "Ramp" with its quotes.
      json::write_enum(w, *c.names, v);
      EXPECT_EQ(out, "\"" + c.written[v] + "\"");
    }
  }
}

// An unknown name must produce an error naming the bad text and the enumeration's full accepted
// list. The streaming reader appends a position and the value reader does not.
TEST(SettingsEnums, UnknownNamesListTheAcceptedNames) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.type);
    // A name that differs from an accepted one only in case is unknown.
    std::string odd = c.accepted.front().first;
    // Flips the case of the first letter, e.g. Hold becomes hold and stable becomes Stable,
    // proving matching is case-sensitive. The cast to unsigned char keeps std::islower defined for
    // any byte value; this relies on every first accepted name being non-empty.
    odd[0] = static_cast<char>(std::islower(static_cast<unsigned char>(odd[0])) ? std::toupper(odd[0])
                                                                                : std::tolower(odd[0]));
    const std::string expected = "unknown variant `" + odd + "`, expected " + c.message_list;
    const std::string text = "\"" + odd + "\"";
    json::TextReader r(text);
    auto from_text = json::read_enum_text(r, *c.names);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error(), expected + " at line 1 column " + std::to_string(text.size()));
    auto from_value = json::read_enum_value(nlohmann::json::parse(text), *c.names);
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error(), expected);
  }
}

// Typed codec wrappers built on the same tables: aliases, the optional wrapper around null, error
// text with positions, and pretty array output.
TEST(SettingsEnums, NamedReadersAndWriters) {
  {
    // Leading whitespace is skipped, and the alias SiriWave reads as the variant written Line.
    json::TextReader r(" \"SiriWave\"");
    EXPECT_EQ(WaveformStyleCodec::read_text(r), WaveformStyle::Line);
  }
  {
    // Full shares a variant with Mini, so the object form yields Mini.
    json::TextReader r("{\"Full\":null}");
    EXPECT_EQ(OverlayActivePreferenceCodec::read_text(r), OverlayActivePreference::Mini);
  }
  {
    // The optional wrapper turns null into success holding an empty optional: the outer result has
    // a value, the inner one does not.
    json::TextReader r("null");
    auto none = json::OptionalCodec<RecordingModeCodec>::read_text(r);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
  {
    // A non-null value goes to the wrapped codec, whose error passes through unchanged. Column 6
    // is the length of the quoted Both.
    json::TextReader r("\"Both\"");
    EXPECT_EQ(json::OptionalCodec<RecordingModeCodec>::read_text(r).error(),
              "unknown variant `Both`, expected `Hold` or `Toggle` at line 1 column 6");
  }
  {
    // Stable differs from stable only in case and is rejected; column 8 is the length of the
    // quoted text.
    json::TextReader r("\"Stable\"");
    EXPECT_EQ(UpdateChannelCodec::read_text(r).error(),
              "unknown variant `Stable`, expected `stable` or `beta` at line 1 column 8");
  }
  EXPECT_FALSE(json::OptionalCodec<RecordingModeCodec>::read_value(nlohmann::json(nullptr), {})->has_value());
  EXPECT_EQ(ThemePreferenceCodec::read_value(nlohmann::json::parse(R"({"Dark":null})"), {}), ThemePreference::Dark);
  // A non-string, non-object value is rejected with a type message quoting the value.
  EXPECT_EQ(ThemePreferenceCodec::read_value(nlohmann::json(5), {}).error(),
            "invalid type: integer `5`, expected string or map");
  // Even with json::kNullWord in the second argument, the non-optional codec rejects null with a
  // type error naming null.
  EXPECT_EQ(ThemePreferenceCodec::read_value(nlohmann::json(nullptr), {json::kNullWord}).error(),
            "invalid type: null, expected string or map");
  std::string out;
  // Pretty layout puts each array element on its own line, indented two spaces, with no trailing
  // newline after the closing bracket.
  json::Writer w(out, json::Layout::Pretty);
  w.begin_array();
  WaveformStyleCodec::write(w, WaveformStyle::Ramp);
  OverlayPositionCodec::write(w, OverlayPosition::CenterRight);
  VoiceCaptureSearchEngineCodec::write(w, VoiceCaptureSearchEngine::yahoo);
  OverlayActivePreferenceCodec::write(w, OverlayActivePreference::Mini);
  w.end_array();
  EXPECT_EQ(out, "[\n  \"Ramp\",\n  \"CenterRight\",\n  \"yahoo\",\n  \"Mini\"\n]");
}

}  // namespace
}  // namespace dikto::config
