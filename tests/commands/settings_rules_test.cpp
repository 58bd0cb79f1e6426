// The rules a saved settings record goes through: which hotkeys are
// validated, which may not equal which, the record prepared for storing and
// what it takes over from the stored settings.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "commands/settings_cmds.hpp"
#include "config/app_config.hpp"

namespace dikto::commands::settings_cmds {
namespace {

using config::AppConfig;
using OptText = std::optional<std::string>;
using Edit = std::function<void(AppConfig&)>;

// A record with no hotkey at all; rows add theirs.
AppConfig bare() {
  // Clears the two hotkeys a default record has set, so every row starts from nothing.
  AppConfig c;
  c.hotkey.reset();
  c.mode_cycle_hotkey.reset();
  return c;
}

// No message, meaning the record passes.
constexpr std::nullopt_t kPasses = std::nullopt;

// validate_changed_hotkeys returns the first refusal or nullopt. A value is skipped when unset,
// blank, or equal after trimming to the stored one; the comparison keeps case, so "ctrl+y" counts
// as changed. Refusals quote the trimmed input, and the rows fix the order toggle, mode cycle,
// language toggle, and voice edit before ask, with command mode last and only when enabled.
TEST(ValidateChangedHotkeys, OnlyChangedHotkeysAreValidatedInOrder) {
  const std::string kCtrlY = "Ctrl+Y is used for editing and clipboard actions. Choose another shortcut.";
  const struct Row {
    const char* name;
    Edit incoming;
    Edit previous;
    std::string platform;
    OptText expected;
  } rows[] = {
      {"unset is skipped", [](AppConfig&) {}, [](AppConfig&) {}, "windows", kPasses},
      {"blank is skipped", [](AppConfig& c) { c.hotkey = "  \t"; }, [](AppConfig&) {}, "windows", kPasses},
      {"changed hold is validated trimmed", [](AppConfig& c) { c.hotkey = "  Ctrl+Y "; }, [](AppConfig&) {}, "windows",
       kCtrlY},
      {"stored hotkey sent back with spaces is not validated again",
       [](AppConfig& c) { c.hotkey = " Ctrl+Y  "; }, [](AppConfig& c) { c.hotkey = "Ctrl+Y"; }, "windows", kPasses},
      {"a stored hotkey differing in case is validated", [](AppConfig& c) { c.hotkey = "ctrl+y"; },
       [](AppConfig& c) { c.hotkey = "Ctrl+Y"; }, "windows",
       "ctrl+y is used for editing and clipboard actions. Choose another shortcut."},
      {"first refusal in visiting order wins (toggle before mode cycle)",
       [](AppConfig& c) {
         c.mode_cycle_hotkey = "A";
         c.toggle_dictation_hotkey = "Alt+Tab";
         c.ask_dikto_hotkey = "Shift";
       },
       [](AppConfig&) {}, "windows",
       "Alt+Tab is reserved by Windows (switch windows). Choose another shortcut."},
      {"mode cycle before language toggle",
       [](AppConfig& c) {
         c.language_toggle_hotkey = "Ctrl+C";
         c.mode_cycle_hotkey = "A";
       },
       [](AppConfig&) {}, "windows", "A is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"voice edit before ask",
       [](AppConfig& c) {
         c.ask_dikto_hotkey = "Ctrl+C";
         c.voice_edit_hotkey = "Shift";
       },
       [](AppConfig&) {}, "windows", "Shift cannot be used by itself. Hold two modifiers or add a key."},
      {"ask is validated", [](AppConfig& c) { c.ask_dikto_hotkey = "Win"; }, [](AppConfig&) {}, "windows",
       "Win opens the system menu. Hold two modifiers or add a key."},
      {"command mode off: its hotkey is not validated", [](AppConfig& c) { c.command_config.hotkey = "A"; },
       [](AppConfig&) {}, "windows", kPasses},
      {"command mode on: its hotkey is validated last",
       [](AppConfig& c) {
         c.command_config.enabled = true;
         c.command_config.hotkey = "A";
       },
       [](AppConfig&) {}, "windows", "A is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"the platform selects the rules", [](AppConfig& c) { c.hotkey = "Meta"; }, [](AppConfig&) {}, "linux",
       "Super opens the system menu. Hold two modifiers or add a key."},
      {"valid changed hotkeys pass",
       [](AppConfig& c) {
         c.hotkey = "Ctrl+Win";
         c.toggle_dictation_hotkey = "Ctrl+Alt";
       },
       [](AppConfig&) {}, "windows", kPasses},
  };
  // Each row edits two bare records and compares validation of the incoming one against the stored
  // one.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppConfig incoming = bare();
    AppConfig previous = bare();
    r.incoming(incoming);
    r.previous(previous);
    EXPECT_EQ(validate_changed_hotkeys(incoming, previous, r.platform), r.expected);
  }
}

// Hotkeys are compared as parsed chords, so modifier order and case do not matter. A blank or
// unparsable hotkey never conflicts, and voice edit and mode cycle may equal hold. Ask is checked
// against hold, toggle, mode cycle, language toggle and voice edit, naming hold first when several
// match; command mode is checked against hold and toggle only while enabled.
TEST(CheckHotkeyConflicts, PairsAndMessages) {
  const struct Row {
    const char* name;
    Edit edit;
    OptText expected;
  } rows[] = {
      {"hold equals toggle",
       [](AppConfig& c) {
         c.hotkey = "Ctrl+Shift+D";
         c.toggle_dictation_hotkey = "shift+ctrl+d";
       },
       "Toggle dictation hotkey cannot be the same as the hold to dictate hotkey."},
      {"Ctrl+Win and Win+Ctrl are the same modifier-only chord",
       [](AppConfig& c) {
         c.hotkey = "Ctrl+Win";
         c.toggle_dictation_hotkey = "Win+Ctrl";
       },
       "Toggle dictation hotkey cannot be the same as the hold to dictate hotkey."},
      {"a toggle that does not parse never conflicts",
       [](AppConfig& c) {
         c.hotkey = "Ctrl+Win";
         c.toggle_dictation_hotkey = "Ctrl+Win+Bogus";
       },
       kPasses},
      {"blank toggle is left out",
       [](AppConfig& c) {
         c.hotkey = "Ctrl+Win";
         c.toggle_dictation_hotkey = " ";
       },
       kPasses},
      {"language equals hold",
       [](AppConfig& c) {
         c.hotkey = "Alt+L";
         c.language_toggle_hotkey = "Alt+L";
       },
       "Language toggle hotkey cannot be the same as the hold dictation hotkey."},
      {"language equals toggle",
       [](AppConfig& c) {
         c.toggle_dictation_hotkey = "Alt+L";
         c.language_toggle_hotkey = "Alt+L";
       },
       "Language toggle hotkey cannot be the same as the toggle dictation hotkey."},
      {"voice edit equal to hold is accepted",
       [](AppConfig& c) {
         c.hotkey = "Ctrl+Win";
         c.voice_edit_hotkey = "Ctrl+Win";
       },
       kPasses},
      {"mode cycle equal to hold is accepted",
       [](AppConfig& c) {
         c.hotkey = "Ctrl+Shift+M";
         c.mode_cycle_hotkey = "Ctrl+Shift+M";
       },
       kPasses},
      {"ask equal to voice edit",
       [](AppConfig& c) {
         c.voice_edit_hotkey = "Alt+E";
         c.ask_dikto_hotkey = "Alt+E";
       },
       "Ask Dikto hotkey cannot be the same as the voice edit hotkey."},
      {"ask equal to hold and mode cycle names the hold",
       [](AppConfig& c) {
         c.hotkey = "Alt+A";
         c.mode_cycle_hotkey = "Alt+A";
         c.ask_dikto_hotkey = "Alt+A";
       },
       "Ask Dikto hotkey cannot be the same as the hold to dictate hotkey."},
      {"ask equal to toggle",
       [](AppConfig& c) {
         c.toggle_dictation_hotkey = "Alt+A";
         c.ask_dikto_hotkey = "Alt+A";
       },
       "Ask Dikto hotkey cannot be the same as the toggle dictation hotkey."},
      {"ask equal to mode cycle",
       [](AppConfig& c) {
         c.mode_cycle_hotkey = "Alt+A";
         c.ask_dikto_hotkey = "Alt+A";
       },
       "Ask Dikto hotkey cannot be the same as the cycle modes hotkey."},
      {"ask equal to language toggle",
       [](AppConfig& c) {
         c.language_toggle_hotkey = "Alt+A";
         c.ask_dikto_hotkey = "Alt+A";
       },
       "Ask Dikto hotkey cannot be the same as the language toggle hotkey."},
      {"command mode off is not compared",
       [](AppConfig& c) {
         c.hotkey = "Alt+C";
         c.command_config.hotkey = "Alt+C";
       },
       kPasses},
      {"command mode equal to hold",
       [](AppConfig& c) {
         c.hotkey = "Alt+C";
         c.command_config.enabled = true;
         c.command_config.hotkey = "Alt+C";
       },
       "Command mode hotkey cannot be the same as the hold dictation hotkey."},
      {"command mode equal to toggle",
       [](AppConfig& c) {
         c.toggle_dictation_hotkey = "Alt+C";
         c.command_config.enabled = true;
         c.command_config.hotkey = "Alt+C";
       },
       "Command mode hotkey cannot be the same as the toggle dictation hotkey."},
      {"command mode equal to ask is not compared",
       [](AppConfig& c) {
         c.ask_dikto_hotkey = "Alt+C";
         c.command_config.enabled = true;
         c.command_config.hotkey = "Alt+C";
       },
       kPasses},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from a bare record, so only the hotkeys the row sets take part.
    AppConfig c = bare();
    r.edit(c);
    EXPECT_EQ(check_hotkey_conflicts(c), r.expected);
  }
}

TEST(HotkeysEqual, KeysOfDifferentSortsNeverMatch) {
  using hotkey::KeyCode;
  // Both keys carry 7, but an unknown key and a raw key are different sorts and never compare
  // equal, in either order.
  hotkey::ParsedHotkey a{KeyCode::unknown(7), true};
  hotkey::ParsedHotkey b{KeyCode::raw(7), true};
  EXPECT_FALSE(hotkeys_equal(a, b));
  EXPECT_FALSE(hotkeys_equal(b, a));
  EXPECT_TRUE(hotkeys_equal(a, hotkey::ParsedHotkey{KeyCode::unknown(7), true}));
  EXPECT_FALSE(hotkeys_equal(a, hotkey::ParsedHotkey{KeyCode::unknown(8), true}));
  // Two hotkeys with no key still differ when their third field differs.
  EXPECT_FALSE(hotkeys_equal(hotkey::ParsedHotkey{std::nullopt, true}, hotkey::ParsedHotkey{std::nullopt, true, true}));
}

TEST(PrepareSettingsRecord, DeviceRevisionDirtyFlagAndPillScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in, out;
  } scales[] = {{nan, 1.0}, {inf, 1.0}, {-inf, 1.0}, {2.0, 1.5}, {0.5, 0.75}, {1.2, 1.2}, {0.75, 0.75}};
  for (const auto& s : scales) {
    AppConfig in;
    in.pill_scale = s.in;
    EXPECT_EQ(prepare_settings_record(in, std::nullopt, {}).pill_scale, s.out) << s.in;
  }

  AppConfig in;
  in.audio_device = " device_1 ";
  in.user_email = "kept@example.org";
  in.config_version = 3;
  // " device_1 " is trimmed and kept when the second argument names that device. The dirty flag is
  // set, and the revision is written from the instant, while email and config version pass through
  // unchanged.
  const AppConfig out = prepare_settings_record(in, "device_1", time::Instant{1'700'000'000, 0});
  EXPECT_EQ(out.audio_device, "device_1");
  EXPECT_TRUE(out.sync_config_dirty);
  EXPECT_EQ(out.sync_settings_rev, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(out.user_email, "kept@example.org");
  EXPECT_EQ(out.config_version, 3u);
  // 120'000'000 nanoseconds are written as the fraction .120; a zero fraction is left out
  // entirely.
  EXPECT_EQ(prepare_settings_record(in, std::nullopt, time::Instant{1'700'000'000, 120'000'000}).sync_settings_rev,
            "2023-11-14T22:13:20.120+00:00");
  // With nullopt as the second argument the audio device comes out unset.
  EXPECT_FALSE(prepare_settings_record(in, std::nullopt, {}).audio_device.has_value());
}

config::VoiceCommandItem command(std::string id, bool enabled) {
  config::VoiceCommandItem item;
  item.id = std::move(id);
  item.enabled = enabled;
  return item;
}

// Stored keys the record lacks are added, the record's own value wins (dg-new), and a stored key
// of only blanks is dropped. Window size comes from the stored record and overrides the 10 sent
// in.
TEST(MergePreviousSettings, TakesOverWhatTheFrontEndCannotChange) {
  AppConfig previous;
  previous.provider_keys = {{"groq", "gsk-1"}, {"openai", "sk-2"}, {"blank", "  "}, {"deepgram", "dg"}};
  previous.window_width = 1200.5;
  previous.window_height = 800;
  previous.last_update_check_ms = 42;
  AppConfig record;
  record.provider_keys = {{"deepgram", "dg-new"}};
  record.window_width = 10;
  merge_previous_settings(record, previous);
  EXPECT_EQ(record.provider_keys, (config::StringMap{{"deepgram", "dg-new"}, {"groq", "gsk-1"}, {"openai", "sk-2"}}));
  EXPECT_EQ(record.window_width, 1200.5);
  EXPECT_EQ(record.window_height, 800);
  EXPECT_EQ(record.last_update_check_ms, 42u);
  record.last_update_check_ms = 7;
  merge_previous_settings(record, previous);
  // Once the record carries its own value (7), the stored 42 no longer replaces it.
  EXPECT_EQ(record.last_update_check_ms, 7u);
}

TEST(MergePreviousSettings, CommandListCarryOver) {
  AppConfig previous;
  previous.commands = {command("cmd-1", true)};
  previous.removed_builtin_command_ids = {"builtin-x"};
  previous.sync_pending_command_deletes = {"cmd-0"};

  // A record with no commands and no removed ids takes over the stored commands, removed builtin
  // ids and pending deletes.
  AppConfig empty;
  merge_previous_settings(empty, previous);
  EXPECT_EQ(empty.commands.size(), 1u);
  EXPECT_EQ(empty.removed_builtin_command_ids, previous.removed_builtin_command_ids);
  EXPECT_EQ(empty.sync_pending_command_deletes, previous.sync_pending_command_deletes);

  AppConfig removed;
  removed.removed_builtin_command_ids = {"builtin-y"};
  // A record with its own removed ids keeps them and does not receive the stored commands.
  merge_previous_settings(removed, previous);
  EXPECT_TRUE(removed.commands.empty());
  EXPECT_EQ(removed.removed_builtin_command_ids, std::vector<std::string>{"builtin-y"});
}

// Each builtin command is tied to a setting: a changed setting overrides the command, and a
// changed command or one new to the stored list sets the setting. When the record lacks the
// command, the setting stays as received; both ids follow the same rules.
TEST(MergePreviousSettings, BuiltinCommandSwitchesFollowTheirSettings) {
  const struct Row {
    const char* name;
    std::optional<bool> stored_command;    // none: absent from the stored list
    bool stored_setting;
    std::optional<bool> incoming_command;  // none: absent from the incoming list
    bool incoming_setting;
    bool want_command, want_setting;
  } rows[] = {
      {"setting turned off, command kept: command follows", true, true, true, false, false, false},
      {"setting turned on, command kept: command follows", false, false, false, true, true, true},
      {"both turned off: setting follows command", true, true, false, false, false, false},
      {"only the command changed: setting follows", true, true, false, true, false, false},
      {"nothing changed", true, true, true, true, true, true},
      {"command new to the stored list: setting follows", std::nullopt, true, false, true, false, false},
      {"command absent from the record: setting as received", true, true, std::nullopt, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* id : {"builtin-press-enter", "builtin-quick-edits"}) {
      SCOPED_TRACE(id);
      const bool press_enter = std::string_view(id) == "builtin-press-enter";
      // The conditional picks which field is tied to the id, and it is assigned through as an
      // lvalue.
      const auto set = [press_enter](AppConfig& c, bool v) {
        (press_enter ? c.voice_capture_press_enter : c.formatting.voice_commands) = v;
      };
      const auto get = [press_enter](const AppConfig& c) {
        return press_enter ? c.voice_capture_press_enter : c.formatting.voice_commands;
      };
      AppConfig previous, record;
      // cmd-1 goes first so the builtin, when present, is the last entry, which back() reads.
      previous.commands = {command("cmd-1", true)};
      record.commands = {command("cmd-1", true)};
      if (r.stored_command) previous.commands.push_back(command(id, *r.stored_command));
      if (r.incoming_command) record.commands.push_back(command(id, *r.incoming_command));
      set(previous, r.stored_setting);
      set(record, r.incoming_setting);
      merge_previous_settings(record, previous);
      EXPECT_EQ(get(record), r.want_setting);
      if (r.incoming_command) EXPECT_EQ(record.commands.back().enabled, r.want_command);
    }
  }
}

TEST(MergePreviousSettings, PendingUpdateAndInterfaceLanguage) {
  AppConfig previous;
  previous.pending_update_version = "1.2.0";
  previous.update_channel = config::UpdateChannel::stable;

  AppConfig changed;
  changed.update_channel = config::UpdateChannel::beta;
  changed.pending_update_version = "1.3.0-beta.1";
  // A changed update channel drops the pending update version; with the channel unchanged, the
  // stored version is kept.
  merge_previous_settings(changed, previous);
  EXPECT_FALSE(changed.pending_update_version.has_value());

  AppConfig same;
  merge_previous_settings(same, previous);
  EXPECT_EQ(same.pending_update_version, "1.2.0");

  const struct {
    // nullopt and an engaged empty optional are different values here and lead to different
    // outcomes. " FR " with nothing stored becomes "fr"; a stored "es" wins over an incoming "de";
    // an incoming empty value wins over a stored "es".
    config::OptionalUiLocale incoming, stored, want;
  } locales[] = {
      {std::optional<std::string>(" FR "), std::nullopt, std::optional<std::string>("fr")},
      {std::optional<std::string>("de"), std::optional<std::string>("es"), std::optional<std::string>("es")},
      {std::optional<std::string>("de"), std::nullopt, std::nullopt},
      {std::optional<std::string>("de"), std::optional<std::string>(), std::optional<std::string>()},
      {std::optional<std::string>(), std::optional<std::string>("es"), std::optional<std::string>()},
      {std::nullopt, std::optional<std::string>("es"), std::nullopt},
  };
  for (const auto& l : locales) {
    AppConfig record, stored;
    record.ui_locale = l.incoming;
    stored.ui_locale = l.stored;
    merge_previous_settings(record, stored);
    EXPECT_EQ(record.ui_locale, l.want);
  }
}

}  // namespace
}  // namespace dikto::commands::settings_cmds
