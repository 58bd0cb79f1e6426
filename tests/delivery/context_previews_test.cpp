/*
 * Tests get_context_previews, the JSON writers and build_context_preview. previews() writes the
 * given settings into the config store, then runs get_context_previews on the fixture's runtime
 * and waits for the result. PreviewState ties together the store, an ExternalForeground built on
 * the simulated desktop, time and a cache, the simulated clipboard, and the stored selection text.
 * The previews show what a mode would read; for the app label that is the process stem, a
 * separator and the window title.
 */
#include "delivery/context_previews.hpp"

#include <gtest/gtest.h>

#include "context_fixture.hpp"
#include "core/async/runtime.hpp"

namespace dikto::delivery::testing {
namespace {

using config::AppContentDepth;
using std::nullopt;

const std::string kPreviewEllipsis = "\xE2\x80\xA6";

// Builds one active mode. Sensitive-app detection is on but its pattern list is cleared, so
// nothing counts as sensitive until a test adds a pattern. Passing improve = false turns all
// context off.
config::AppConfig settings_with(config::ModeContextConfig context, bool improve = true) {
  config::AppConfig settings;
  config::DictationMode mode;
  mode.id = "writing";
  mode.name = "Writing";
  mode.improve_enabled = improve;
  mode.context = context;
  settings.modes.push_back(mode);
  settings.active_mode_id = "writing";
  settings.privacy.sensitive_app_detection = true;
  settings.privacy.sensitive_app_patterns.clear();
  return settings;
}

// Arguments follow ModeContextConfig's member order: enabled, read_app, depth, clipboard,
// selection, system.
config::ModeContextConfig context(std::optional<AppContentDepth> depth, bool read_app, bool clipboard, bool selection,
                                  bool system) {
  return {true, read_app, depth, clipboard, selection, system};
}

class ContextPreviewsTest : public ContextDesktopTest {
 protected:
  // The config is replaced before the future starts, so each call sees only the settings passed
  // in.
  ContextPreviews previews(const config::AppConfig& settings) {
    store.lock_blocking()->config = settings;
    return runtime.spawn_future(get_context_previews(state)).get();
  }

  async::AsyncMutex<config::ConfigStore> store;
  state::Guarded<std::optional<state::ExternalForegroundCache>> cache;
  // The cache keeps the last external foreground, which is used when this program's own window
  // comes to the front.
  ExternalForeground external{*desktop, *time, cache};
  // The stored selection has surrounding spaces that the preview trims away.
  async::AsyncMutex<std::optional<std::string>> selection{std::optional<std::string>("  the chosen words  ")};
  PreviewState state{store, external, desktop->clipboard(), selection};
  async::Runtime runtime{async::Runtime::Options{1, 1}};
};

TEST_F(ContextPreviewsTest, WhatWouldBeRead) {
  desktop->clipboard().put_text(std::string(250, 'c'));
  // A 250-character clipboard previews as its first 100 characters plus kPreviewEllipsis.
  const ContextPreviews all{"notepad" " \xE2\x80\x94 " "notes.txt - Notepad", std::string(100, 'c') + kPreviewEllipsis,
                            "the chosen words"};
  EXPECT_EQ(previews(settings_with(context(nullopt, true, true, true, false))), all);
  // Without read_app and without a depth, no app label is shown.
  EXPECT_EQ(previews(settings_with(context(nullopt, false, true, true, false))),
            (ContextPreviews{nullopt, all.clipboard_preview, all.selection_preview}));
  EXPECT_EQ(previews(settings_with(context(AppContentDepth::label, false, false, false, false))),
            (ContextPreviews{all.app_label, nullopt, nullopt}));
  // Improve turned off empties every preview even though all sources are enabled.
  EXPECT_EQ(previews(settings_with(context(nullopt, true, true, true, false), false)), ContextPreviews{});
  config::ModeContextConfig off = context(nullopt, true, true, true, false);
  off.enabled = false;
  EXPECT_EQ(previews(settings_with(off)), ContextPreviews{});
}

TEST_F(ContextPreviewsTest, SensitiveApplicationsShowNothing) {
  desktop->clipboard().put_text("copied");
  config::AppConfig settings = settings_with(context(nullopt, true, true, true, false));
  EXPECT_EQ(previews(settings).app_label, "notepad \xE2\x80\x94 notes.txt - Notepad");  // detection on, no patterns
  settings.privacy.sensitive_app_patterns = {{"notes\\.txt", config::PatternType::WindowTitle}};
  // A matching window-title pattern hides every preview, not just the app label.
  EXPECT_EQ(previews(settings), ContextPreviews{});
  settings.privacy.sensitive_app_detection = false;
  EXPECT_EQ(previews(settings).clipboard_preview, "copied");
}

TEST_F(ContextPreviewsTest, OwnWindowShowsTheLastExternalApplication) {
  const config::AppConfig settings = settings_with(context(nullopt, true, false, false, false));
  EXPECT_EQ(previews(settings).app_label, "notepad \xE2\x80\x94 notes.txt - Notepad");
  desktop->activate(desktop->add_window(desktop->own_process(), {"DiktoMain", "Dikto"}));
  // This program's window comes to the front, yet the label still names the last external app,
  // taken from the cache.
  EXPECT_EQ(previews(settings).app_label, "notepad \xE2\x80\x94 notes.txt - Notepad");
}

TEST_F(ContextPreviewsTest, PlatformSupportReply) {
  EXPECT_EQ(context_platform_support(),
            R"({"readApp":"partial","readClipboard":"supported","readSelection":"partial",)"
            R"("includeSystemInfo":"supported","readAppTiming":"Read when you finish speaking",)"
            R"("readClipboardTiming":"Read when you start speaking","readSelectionTiming":"Read when you start speaking",)"
            R"("includeSystemInfoTiming":"Read when you finish speaking",)"
            R"("selectionPlatformNote":"Unavailable in terminals or administrator windows.",)"
            R"("appContentDepthNote":"Some apps share only the window title."})");
  // An absent member is written as null.
  EXPECT_EQ(context_previews_json({"a", nullopt, "s"}),
            R"({"appLabel":"a","clipboardPreview":null,"selectionPreview":"s"})");
}

TEST(ContextPreviewsJson, EveryMemberWrittenAndTextEscaped) {
  const std::string nasty = "a\"b\\c\n\x01/é";
  const std::string escaped = R"("a\"b\\c\n\u0001/é")";
  EXPECT_EQ(context_previews_json({}), R"({"appLabel":null,"clipboardPreview":null,"selectionPreview":null})");
  EXPECT_EQ(context_previews_json({.app_label = "Notes", .selection_preview = nasty}),
            R"({"appLabel":"Notes","clipboardPreview":null,"selectionPreview":)" + escaped + "}");
}

TEST(ContextPreview, SourcesAndLabel) {
  struct Case {
    config::ModeContextConfig context;
    std::optional<std::string> app;
    ContextPreview want;
  } cases[] = {
      {context(nullopt, true, false, false, false), "notepad.exe",
       {"Reading notepad", true, {"app + field (extended)"}}},
      {context(AppContentDepth::focused, false, true, false, true), nullopt,
       {"Reading Active app", true, {"app + field", "clipboard", "system"}}},
      {context(AppContentDepth::label, false, false, false, false), "x.exe", {"Reading x", true, {"app"}}},
      {context(nullopt, false, true, false, false), nullopt, {"Clipboard context", true, {"clipboard"}}},
      {context(nullopt, false, true, false, true), nullopt, {"Clipboard context", true, {"clipboard", "system"}}},
      {context(nullopt, false, false, false, true), nullopt, {"Context active", true, {"system"}}},
      {context(nullopt, false, true, true, false), nullopt, {"Context active", true, {"clipboard", "selection"}}},
      {context(nullopt, false, false, false, false), "x.exe", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(build_context_preview(settings_with(c.context), c.app), c.want);
  // Improve turned off empties the preview even with every source on.
  EXPECT_EQ(build_context_preview(settings_with(context(nullopt, true, true, true, true), false), "x.exe"),
            ContextPreview{});
}

}  // namespace
}  // namespace dikto::delivery::testing
