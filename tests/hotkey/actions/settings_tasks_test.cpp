/*
 * Exercises the language-toggle and mode-cycle hotkey tasks against a real settings store,
 * checking what each writes to config.json, which page events and tray and overlay calls follow,
 * and what stays untouched when there is nothing to do or the save fails. SettingsTasks builds on
 * ActionsTest: set() seeds the settings, press_language and press_mode build a task from context()
 * and run it, and stored() and file_text() read the file back. Row-driven tests reseed the store
 * before every press, and page events are either cleared per row or counted once after all rows.
 */
#include "hotkey/actions/settings_tasks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "config/codec/app_config_codec.hpp"
#include "config/store.hpp"
#include "hotkey/actions/fakes.hpp"
#include "state/recording_tray.hpp"

namespace dikto::hotkey::actions::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Languages = std::vector<std::string>;
// The timestamp expected in updated_at and sync_settings_rev after a successful save; mode() seeds
// updated_at with "before", so a stamped mode can be told from an untouched one.
constexpr std::string_view kStamp = "2026-01-01T00:00:00.250+00:00";

// The name is the id plus "-name", so overlay text such as "peek Mode: C-name" traces back to its
// id; an empty languages list is what the rows call a mode without a list of its own.
config::DictationMode mode(std::string id, Languages languages = {}) {
  config::DictationMode m;
  m.id = std::move(id);
  m.name = m.id + "-name";
  m.languages = std::move(languages);
  m.updated_at = "before";
  return m;
}

// Throws instead of returning a dangling reference, so a row naming a mode the save dropped fails
// loudly rather than reading garbage.
const config::DictationMode& mode_of(const config::AppConfig& c, std::string_view id) {
  for (const auto& m : c.modes) {
    if (m.id == id) return m;
  }
  throw std::runtime_error("no mode " + std::string(id));
}

struct SettingsTasks : ActionsTest {
  SettingsTasks() { state().tray.install(tray); }
  // The settings as config.json now holds them (read as written, without
  // the repairs of a load).
  config::AppConfig stored() {
    auto read = config::parse_app_config_json(file_text());
    EXPECT_TRUE(read.has_value()) << read.error();
    // Falls back to an empty config after the failed expectation so the caller's own checks still
    // run and report.
    return read ? std::move(*read) : config::AppConfig{};
  }
  std::string file_text() {
    // Binary mode keeps the before and after comparisons byte-exact, with no newline translation.
    std::ifstream in(t.dir.path() / "config.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Counts only events since the last t.pages->clear(), so tests that never clear see the total
  // for the whole test.
  std::size_t settings_events() { return t.pages->events_named("settings_updated").size(); }
  // Saving fails: config.json would go below a regular file.
  void break_saving() {
    std::ofstream(t.dir.path() / "plain-file") << "x";
    // Only the path in the shared config state moves; the settings in memory stay as set() left
    // them, so the task still finds work to do and reaches the save.
    set_path(t.dir.path() / "plain-file" / "config.json");
  }
  void set_path(std::filesystem::path path) { t.state->config->lock_blocking()->path = std::move(path); }
  // The checks after each press read config.json directly, so they rely on the task having saved
  // by the time run() returns.
  void press_language() { run(language_toggle_task(context())); }
  void press_mode() { run(mode_cycle_task(context())); }

  // Installed into the shared state by the constructor; its calls() log records refreshes such as
  // "on Idle".
  std::shared_ptr<state::testing::RecordingTray> tray = std::make_shared<state::testing::RecordingTray>();
};

// The save keeps the default mode's list equal to the global list and an
// unknown active id pointing at the default mode; the rows start from such
// records.
TEST_F(SettingsTasks, LanguageToggleSwapsTheFirstTwoEffectiveLanguages) {
  struct Row {
    std::string name;
    Languages global;
    std::vector<config::DictationMode> modes;
    std::string active;
    Languages after;
    std::map<std::string, Languages> mode_lists;  // every mode's list afterwards
    std::string changed_mode;                     // the mode stamped with updated_at
    std::string language;
  };
  // Worked rows: with email active and its own list {de, en}, the swap gives {en, de}, which is
  // also written to the global list and the default mode, and only email is stamped; with email
  // active but no list of its own, the global {en, es} is swapped and the default mode is stamped
  // instead; an unknown active id "gone" falls back to the default mode's {de, fr}.
  const Row rows[] = {
      {"the default mode is active",
       {"en", "fr", "de"},
       {mode("default", {"en", "fr", "de"}), mode("email")},
       "default",
       {"fr", "en", "de"},
       {{"default", {"fr", "en", "de"}}, {"email", {}}},
       "default",
       "French"},
      {"a mode with a list of its own",
       {"ja", "ko"},
       {mode("default", {"ja", "ko"}), mode("email", {"de", "en"})},
       "email",
       {"en", "de"},
       {{"default", {"en", "de"}}, {"email", {"en", "de"}}},
       "email",
       "English"},
      {"a mode without a list of its own",
       {"en", "es"},
       {mode("default", {"en", "es"}), mode("email")},
       "email",
       {"es", "en"},
       {{"default", {"es", "en"}}, {"email", {}}},
       "default",
       "Spanish"},
      {"an active id that names no mode",
       {"de", "fr"},
       {mode("email", {"it", "pt"}), mode("default", {"de", "fr"})},
       "gone",
       {"fr", "de"},
       {{"default", {"fr", "de"}}, {"email", {"it", "pt"}}},
       "default",
       "French"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set([&](config::AppConfig& c) {
      c.languages = row.global;
      c.modes = row.modes;
      c.active_mode_id = row.active;
    });
    // Pages are cleared per row so settings_events() counts just this press; the overlay is not
    // cleared, so its size is taken as a baseline.
    t.pages->clear();
    const std::size_t overlay_calls = overlay->calls().size();
    press_language();
    const config::AppConfig saved = stored();
    EXPECT_EQ(saved.languages, row.after);
    for (const auto& [id, list] : row.mode_lists) {
      EXPECT_EQ(mode_of(saved, id).languages, list) << id;
      // Exactly one mode, the one whose list was written, carries the new stamp; every other mode
      // keeps "before".
      EXPECT_EQ(mode_of(saved, id).updated_at, id == row.changed_mode ? kStamp : "before") << id;
    }
    EXPECT_EQ(settings_events(), 1u);
    EXPECT_EQ(tray->calls().back(), "on Idle");  // the announcement refreshes the tray
    ASSERT_EQ(overlay->calls().size(), overlay_calls + 1);
    // The status text ends with the display name of the new first language, e.g. "fr" shows as
    // "French".
    EXPECT_EQ(overlay->calls().back(), "state Status Language: |" + row.language);
  }
}

// Only positions 0 and 1 ever trade places: two presses restore {en, fr, de} and "de" never moves.
TEST_F(SettingsTasks, LanguageToggleOnlyEverAlternatesTheFirstTwo) {
  set([](config::AppConfig& c) {
    c.languages = {"en", "fr", "de"};
    c.modes = {mode("default")};
    c.active_mode_id = "default";
  });
  press_language();
  EXPECT_EQ(stored().languages, (Languages{"fr", "en", "de"}));
  press_language();
  EXPECT_EQ(stored().languages, (Languages{"en", "fr", "de"}));
  EXPECT_THAT(overlay->calls(), ElementsAre("state Status Language: |French", "state Status Language: |English"));
}

TEST_F(SettingsTasks, LanguageToggleWithNothingToDo) {
  struct Row {
    std::string name;
    bool enabled;
    Languages global;
    std::vector<config::DictationMode> modes;
    std::string active;
  };
  // Each row leaves no effective pair to swap: one language only, dictation disabled, or an active
  // id naming no mode while no mode has the id "default" (the email list is not used because email
  // is not active).
  const Row rows[] = {
      {"a single language", true, {"de"}, {mode("default"), mode("email")}, "email"},
      {"dictation off", false, {"en", "fr"}, {mode("default")}, "default"},
      {"no mode and no default mode", true, {"en", "fr"}, {mode("email", {"en", "fr"})}, "gone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set([&](config::AppConfig& c) {
      c.dictation_enabled = row.enabled;
      c.languages = row.global;
      c.modes = row.modes;
      c.active_mode_id = row.active;
    });
    // The whole file is compared byte for byte, so even a rewrite with identical content would
    // fail the row.
    const std::string before = file_text();
    press_language();
    EXPECT_EQ(file_text(), before);
    // The in-memory settings are unchanged as well, not only the file.
    EXPECT_EQ(settings().languages, row.global);
  }
  // Checked once after all rows, since pages are never cleared here; an event from any row would
  // show in the total.
  EXPECT_EQ(settings_events(), 0u);
  EXPECT_THAT(overlay->calls(), IsEmpty());
}

TEST_F(SettingsTasks, FailedSavesAreLoggedAndAnnounceNothing) {
  set([](config::AppConfig& c) {
    c.languages = {"en", "fr"};
    c.modes = {mode("default"), mode("B")};
    c.active_mode_id = "default";
  });
  // Both modes are marked ready so the mode cycle also has a target and reaches its own save.
  ready = {"default", "B"};
  break_saving();
  press_language();
  press_mode();
  std::vector<std::string> warnings;
  for (const auto& line : logs.lines()) {
    // Only warnings from this log target are counted, so unrelated log lines do not change the
    // total of two.
    if (line.level == log::Level::Warn && line.target == "dikto_voice::registrations") warnings.push_back(line.message);
  }
  ASSERT_EQ(warnings.size(), 2u);
  // Each message names the action and then carries the save error's own text after the colon.
  EXPECT_TRUE(warnings[0].starts_with("Failed to save language toggle: Failed to ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("Failed to save mode cycle: Failed to ")) << warnings[1];
  // A failed save emits no page event and shows nothing on the overlay, for either action.
  EXPECT_THAT(t.pages->events(), IsEmpty());
  EXPECT_THAT(overlay->calls(), IsEmpty());
}

TEST_F(SettingsTasks, ModeCycleWalksTheReadyModes) {
  set([](config::AppConfig& c) {
    c.modes = {mode("A"), mode("B"), mode("C"), mode("default")};
    c.active_mode_id = "A";
    c.default_mode_id = "A";
    // Starting from false shows that a manual mode change marks the config for sync.
    c.sync_config_dirty = false;
  });
  // From A, B is skipped as not ready, so the next ready mode is C; "default" is not ready either,
  // which matters for the wrap-around below.
  ready = {"A", "C"};
  *state().auto_activate_active = true;
  state().auto_activate_restore_mode->value = "B";

  press_mode();
  config::AppConfig saved = stored();
  EXPECT_EQ(saved.active_mode_id, "C");
  // The default mode id follows the newly active mode rather than staying on A.
  EXPECT_EQ(saved.default_mode_id, "C");
  EXPECT_TRUE(saved.sync_config_dirty);
  EXPECT_EQ(saved.sync_settings_rev, kStamp);
  EXPECT_EQ(settings_events(), 1u);
  EXPECT_THAT(tray->calls(), ElementsAre("on Idle"));
  ASSERT_EQ(t.pages->events_named("mode-changed").size(), 1u);
  // The payload is the new mode id as a JSON string, and the event carries no label.
  EXPECT_EQ(t.pages->events_named("mode-changed")[0].payload, "\"C\"");
  EXPECT_EQ(t.pages->events_named("mode-changed")[0].label, std::nullopt);
  // A mode chosen by hand ends the automatic switch.
  EXPECT_FALSE(state().auto_activate_active->load());
  EXPECT_EQ(state().auto_activate_restore_mode->value, std::nullopt);
  // When not recording the overlay is reset first and the mode name is peeked.
  EXPECT_THAT(overlay->calls(), ElementsAre("reset", "peek Mode: C-name"));

  // Wrapping round to the first; during a recording the message is a Status.
  state().is_recording->store(true);
  // From C the walk wraps past the unready "default" back to A, the first ready mode.
  press_mode();
  EXPECT_EQ(stored().active_mode_id, "A");
  EXPECT_EQ(t.pages->events_named("mode-changed")[1].payload, "\"A\"");
  EXPECT_EQ(overlay->calls().back(), "state Status Mode: |A-name");
}

TEST_F(SettingsTasks, ModeCycleShowsPlainForTheDefaultMode) {
  set([](config::AppConfig& c) {
    c.modes = {mode("A"), mode("default")};
    c.active_mode_id = "A";
  });
  ready = {"A", "default"};
  press_mode();
  EXPECT_EQ(stored().active_mode_id, "default");
  // The mode with id "default" is shown as "Plain" instead of its "default-name".
  EXPECT_THAT(overlay->calls(), ElementsAre("reset", "peek Mode: Plain"));
}

TEST_F(SettingsTasks, ModeCycleWithNothingToSwitchTo) {
  struct Row {
    std::string name;
    bool enabled;
    std::vector<config::DictationMode> modes;
    std::set<std::string> ready;
    bool recording;
    std::vector<std::string> overlay;
  };
  // Only the first row touches the overlay: with no ready mode and no recording the overlay is
  // still reset, while every other row leaves it alone and nothing is saved.
  const Row rows[] = {
      {"no mode can run", true, {mode("A"), mode("default")}, {}, false, {"reset"}},
      {"no mode can run, while recording", true, {mode("A"), mode("default")}, {}, true, {}},
      {"only the active mode can run", true, {mode("A"), mode("default")}, {"A"}, false, {}},
      {"a single mode", true, {mode("default")}, {"default"}, false, {}},
      {"dictation off", false, {mode("A"), mode("default")}, {"A", "default"}, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh overlay per row keeps each row's expected calls independent of earlier rows.
    auto fresh = std::make_shared<RecordingOverlay>();
    state().overlay.install(fresh);
    set([&](config::AppConfig& c) {
      c.dictation_enabled = row.enabled;
      c.modes = row.modes;
      // The first listed mode is active in every row, so "only the active mode can run" leaves no
      // other target.
      c.active_mode_id = row.modes[0].id;
    });
    ready = row.ready;
    state().is_recording->store(row.recording);
    *state().auto_activate_active = true;
    const std::string before = file_text();
    press_mode();
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(settings().active_mode_id, row.modes[0].id);
    EXPECT_EQ(fresh->calls(), row.overlay);
    // With no switch made, the automatic activation stays on; compare the manual switch above,
    // which ends it.
    EXPECT_TRUE(state().auto_activate_active->load());
  }
  EXPECT_THAT(t.pages->events(), IsEmpty());
}

// The mode-changed event delivery fails, yet the save and the overlay peek still happen.
TEST_F(SettingsTasks, AFailedModeChangedEventStopsNothing) {
  set([](config::AppConfig& c) {
    c.modes = {mode("A"), mode("B")};
    c.active_mode_id = "A";
  });
  ready = {"A", "B"};
  t.pages->fail_with("window gone");
  press_mode();
  EXPECT_EQ(stored().active_mode_id, "B");
  EXPECT_THAT(overlay->calls(), ElementsAre("reset", "peek Mode: B-name"));
}

}  // namespace
}  // namespace dikto::hotkey::actions::testing

namespace dikto::hotkey::actions::testing {
namespace {

// The application's own readiness check: a cloud provider without its key
// cannot run, the maker's cloud can.
TEST_F(SettingsTasks, ModeCycleSkipsModesWhoseSpeechRecognitionCannotRun) {
  // Copies the fixture's services and swaps in only the voice_ready check from the default
  // services, built here with empty paths.
  auto with_real_check = std::make_shared<ActionServices>(*services);
  with_real_check->voice_ready = default_action_services(std::filesystem::path(), std::filesystem::path())->voice_ready;
  services = with_real_check;
  auto on = [](std::string id, std::string provider) {
    config::DictationMode m = mode(std::move(id));
    m.voice_model = {std::move(provider), ""};
    return m;
  };
  set([&](config::AppConfig& c) {
    // All three key stores are emptied, so the provider on mode B has no key anywhere.
    c.provider_keys.clear();
    c.stt_config.api_keys.clear();
    c.command_config.api_keys.clear();
    // A and C share the provider that needs no key of its own, B uses one that does; "default" has
    // no voice model set.
    c.modes = {on("A", "dikto_cloud"), on("B", "groq"), on("C", "dikto_cloud"), mode("default")};
    c.active_mode_id = "A";
  });
  // B is skipped for lack of a key, so the cycle from A lands on C.
  press_mode();
  EXPECT_EQ(stored().active_mode_id, "C");
  set([](config::AppConfig& c) { c.provider_keys["groq"] = "gsk-test-key"; });
  set([](config::AppConfig& c) { c.active_mode_id = "A"; });
  // Once a key for B's provider is stored and A is active again, B becomes ready and is chosen.
  press_mode();
  EXPECT_EQ(stored().active_mode_id, "B");
}

}  // namespace
}  // namespace dikto::hotkey::actions::testing
