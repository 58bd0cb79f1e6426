// The decisions of the start and the stop that depend on the settings and on
// what was captured.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/effective.hpp"
#include "session/dictation_session.hpp"

namespace dikto::session {
namespace {

using namespace std::chrono_literals;

// Default settings with every command removed, so that nothing but the mode can make
// clipboard_needed or selection_needed true; the first checks below rely on that.
config::AppConfig bare_settings() {
  config::AppConfig settings = config::default_app_config();
  settings.commands.clear();
  return settings;
}

// Returns a reference into settings.modes so tests can edit the mode in place. It falls back to
// the first mode when no id matches, so settings.modes must not be empty.
config::DictationMode& active_mode(config::AppConfig& settings) {
  const std::string id = config::resolve_active_mode(settings).id;
  for (auto& mode : settings.modes) {
    if (mode.id == id) return mode;
  }
  return settings.modes.front();
}

// The test below expects kVault to match a default sensitive pattern and kEditor not to.
const std::optional<state::ExternalApp> kVault = state::ExternalApp{"keepass.exe", "Vault"};
const std::optional<state::ExternalApp> kEditor = state::ExternalApp{"notepad.exe", "Notes"};

// A sensitive verdict needs all three of an app, detection switched on, and a non-empty pattern
// list that matches it; dropping any one of them gives false.
TEST(SessionRules, TheSensitiveTestNeedsAnAppTheSwitchAndAMatchingPattern) {
  config::AppConfig settings = bare_settings();
  EXPECT_TRUE(is_sensitive_app(settings, kVault));
  EXPECT_FALSE(is_sensitive_app(settings, kEditor));
  EXPECT_FALSE(is_sensitive_app(settings, std::nullopt));
  settings.privacy.sensitive_app_detection = false;
  EXPECT_FALSE(is_sensitive_app(settings, kVault));
  settings.privacy.sensitive_app_detection = true;
  settings.privacy.sensitive_app_patterns.clear();
  EXPECT_FALSE(is_sensitive_app(settings, kVault));
}

// The rows fix the precedence. Dictation off wins even when the mode needs fixing. The mode's own
// notice comes next. A sensitive app without a ready local model comes last, and sensitivity alone
// blocks nothing.
TEST(SessionRules, BlockNoticeOrderDictationOffThenModeThenSensitiveWithoutLocalEngine) {
  struct Row {
    bool enabled;
    bool mode_ready;
    bool sensitive;
    bool local_ready;
    std::optional<std::string> code;
  };
  const std::vector<Row> rows = {
      {false, false, true, false, "dictation_off"},
      {false, true, false, true, "dictation_off"},
      {true, false, true, false, "cloud_key_missing"},
      {true, true, true, false, "sensitive_no_local"},
      {true, true, true, true, std::nullopt},
      {true, true, false, false, std::nullopt},
  };
  for (const Row& row : rows) {
    config::AppConfig settings = bare_settings();
    settings.dictation_enabled = row.enabled;
    SessionServices services;
    // The notice carries the mode id it was given, so the check on mode_id holds for the mode's
    // notice too.
    services.needs_fix_for_active_mode = [&](const config::AppConfig& s) -> std::optional<state::overlay_state::NeedsFix> {
      if (row.mode_ready) return std::nullopt;
      return state::overlay_state::NeedsFix{"cloud_key_missing", "Add API key", s.active_mode_id};
    };
    services.has_ready_local_model = [&] { return row.local_ready; };
    const auto notice = dictation_block_notice(settings, row.sensitive, services);
    ASSERT_EQ(notice.has_value(), row.code.has_value());
    if (!notice) continue;
    EXPECT_EQ(notice->code, *row.code);
    // Every notice, whichever rule produced it, is expected to name the active mode.
    EXPECT_EQ(notice->mode_id, settings.active_mode_id);
    if (notice->code == "dictation_off") {
      EXPECT_EQ(notice->message, "Dictation is off");
    }
    if (notice->code == "sensitive_no_local") {
      EXPECT_EQ(notice->message, "Sensitive app \xE2\x80\x94 install local");
    }
  }
}

TEST(SessionRules, ClipboardAndSelectionAreReadOnlyWhenACommandOrTheModeNeedsThem) {
  config::AppConfig settings = bare_settings();
  EXPECT_FALSE(clipboard_needed(settings, false, false));
  EXPECT_FALSE(selection_needed(settings, false));

  config::VoiceCommandItem command;
  command.action = config::NoteAction{};
  settings.commands = {command};
  // A command that neither includes the clipboard nor has another reason to read it leaves
  // clipboard_needed false.
  EXPECT_FALSE(clipboard_needed(settings, false, false));

  settings.commands[0].context.include_clipboard = true;
  settings.commands[0].selection_requirement = config::SelectionRequirement::optional;
  EXPECT_TRUE(clipboard_needed(settings, false, false));
  EXPECT_TRUE(selection_needed(settings, false));
  // A voice edit suppresses only the clipboard read; selection_needed takes no voice-edit
  // argument.
  EXPECT_FALSE(clipboard_needed(settings, /*voice_edit=*/true, false));
  EXPECT_FALSE(clipboard_needed(settings, false, /*sensitive=*/true));
  EXPECT_FALSE(selection_needed(settings, /*sensitive=*/true));
  settings.commands[0].enabled = false;
  EXPECT_FALSE(clipboard_needed(settings, false, false));
  EXPECT_FALSE(selection_needed(settings, false));

  // An enabled AI-prompt command reads the clipboard.
  settings.commands[0] = config::VoiceCommandItem{};
  EXPECT_TRUE(clipboard_needed(settings, false, false));
  settings.commands.clear();

  // The mode: improve on, context on, and the source switched on.
  config::DictationMode& mode = active_mode(settings);
  // Both sources are switched on, but with improvement off the mode reads neither.
  mode.context.read_clipboard = mode.context.read_selection = true;
  mode.context.enabled = true;
  mode.improve_enabled = false;
  EXPECT_FALSE(clipboard_needed(settings, false, false));
  EXPECT_FALSE(selection_needed(settings, false));
  active_mode(settings).improve_enabled = true;
  EXPECT_TRUE(clipboard_needed(settings, false, false));
  EXPECT_TRUE(selection_needed(settings, false));
  // Turning context off stops the clipboard read even though improvement and the source switch
  // stay on.
  active_mode(settings).context.enabled = false;
  EXPECT_FALSE(clipboard_needed(settings, false, false));
}

// An absent value, an empty value, the literal text null and whitespace-only text all mean the
// default device; any other name is used trimmed.
TEST(SessionRules, NullEmptyAndBlankDevicesOpenTheDefault) {
  config::AppConfig settings = bare_settings();
  for (const std::optional<std::string>& setting :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("null"),
        std::optional<std::string>("   ")}) {
    settings.audio_device = setting;
    EXPECT_EQ(capture_device_name(settings), "default");
  }
  settings.audio_device = " device_1 ";
  EXPECT_EQ(capture_device_name(settings), "device_1");
}

// The silence threshold lies between 0.00009 and 0.0001. A zero count, a true first argument, NaN
// or infinity are each treated as silent regardless of the level.
TEST(SessionRules, CaptureSilenceAndMicrophoneOpenTime) {
  EXPECT_FALSE(capture_silent(false, 0.0001F, 10));
  EXPECT_TRUE(capture_silent(false, 0.00009F, 10));
  EXPECT_TRUE(capture_silent(false, 0.5F, 0));
  EXPECT_TRUE(capture_silent(true, 0.5F, 10));
  EXPECT_TRUE(capture_silent(false, std::numeric_limits<float>::quiet_NaN(), 10));
  EXPECT_TRUE(capture_silent(false, std::numeric_limits<float>::infinity(), 10));

  // The expected result is the gap between the first two instants. It is absent when that gap is 0
  // or when no samples arrived. With samples but no second instant, now is used instead: t0 to t0
  // + 1 s gives 1000.
  const SteadyInstant t0{std::chrono::seconds(100)};
  EXPECT_EQ(mic_open_ms(t0, t0 + 250ms, 5, t0 + 1s), 250U);
  EXPECT_EQ(mic_open_ms(t0, t0, 5, t0 + 1s), std::nullopt);  // 0 ms is absent
  EXPECT_EQ(mic_open_ms(t0, std::nullopt, 0, t0 + 1s), std::nullopt);
  EXPECT_EQ(mic_open_ms(t0, std::nullopt, 5, t0 + 1s), 1000U);  // samples came: now stands in
  EXPECT_EQ(mic_open_ms(std::nullopt, t0, 5, t0), std::nullopt);
  // 60 days is 5,184,000,000 ms, which is above the 32-bit maximum of 4,294,967,295, so no value
  // is reported.
  EXPECT_EQ(mic_open_ms(t0, t0 + std::chrono::hours(24 * 60), 5, t0), std::nullopt);  // beyond 32 bits
}

TEST(SessionRules, SelectionLabelsAndTheProcessingContext) {
  // Matching is exact and case-sensitive, and the first match wins: index 1 rather than 2, and
  // "Selection" is not found.
  EXPECT_EQ(selection_source_index({"app", "selection", "selection"}), 1U);
  EXPECT_EQ(selection_source_index({"app", "Selection"}), std::nullopt);
  EXPECT_EQ(selection_capture_label(std::nullopt), "none");
  EXPECT_EQ(selection_capture_label(" \n"), "none");
  EXPECT_EQ(selection_capture_label("x"), "captured");

  config::AppConfig settings = bare_settings();
  // A voice edit shows the selection alone.
  EXPECT_EQ(processing_context(settings, true, "text", false, std::nullopt), (OverlayContext{true, {}, {"selection"}}));
  EXPECT_EQ(processing_context(settings, true, "   ", false, std::nullopt), OverlayContext{});

  config::DictationMode& mode = active_mode(settings);
  mode.improve_enabled = true;
  mode.context.enabled = true;
  mode.context.read_selection = true;
  // The mode asks for the selection but none was captured, so the sources are expected to flag it
  // as unavailable rather than omit it.
  const OverlayContext wanted = processing_context(settings, false, std::nullopt, false, "notepad.exe");
  EXPECT_TRUE(wanted.active);
  EXPECT_NE(std::find(wanted.sources.begin(), wanted.sources.end(), "selection_unavailable"), wanted.sources.end());
  const OverlayContext captured = processing_context(settings, false, "picked", false, "notepad.exe");
  EXPECT_NE(std::find(captured.sources.begin(), captured.sources.end(), "selection"), captured.sources.end());
  // A sensitive target reads no context.
  EXPECT_EQ(processing_context(settings, false, "picked", true, "notepad.exe"), OverlayContext{});
}

}  // namespace
}  // namespace dikto::session
