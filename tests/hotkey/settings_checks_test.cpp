// The hotkey checks a saved settings record goes through: which hotkeys are
// validated and which may not equal which.

#include "hotkey/settings_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace dikto::hotkey {
namespace {

using config::AppConfig;
using OptText = std::optional<std::string>;
using Edit = std::function<void(AppConfig&)>;

// A record with no hotkey at all; rows add theirs.
AppConfig bare() {
  // Only the hold and mode-cycle hotkeys are reset here; the rows expect the other hotkey fields
  // of a default AppConfig to add no refusal and no conflict.
  AppConfig c;
  c.hotkey.reset();
  c.mode_cycle_hotkey.reset();
  return c;
}

// The empty result, meaning the records were accepted.
constexpr std::nullopt_t kPasses = std::nullopt;

// The rows show how validate_changed_hotkeys works. A hotkey is skipped when it is unset, blank,
// or equal to the previous record's value once both are trimmed; the comparison is case-sensitive,
// so 'ctrl+y' against 'Ctrl+Y' is validated. The first refusal is returned in a fixed order that
// the rows pin in parts: toggle before mode cycle before language toggle, voice edit before ask,
// and command mode last, only while it is enabled.
TEST(ValidateChangedHotkeys, OnlyChangedHotkeysAreValidatedInOrder) {
  // The message repeats the trimmed text, so the blanks around '  Ctrl+Y ' never appear in it.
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
         // The order of these assignments does not matter; which refusal comes back depends only
         // on the order in which the function visits the fields.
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
         // Without enabled set to true, command_config.hotkey is not validated at all, as the row
         // before this one shows.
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
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both records start bare, so the only differences between them are the row's edits.
    AppConfig incoming = bare();
    AppConfig previous = bare();
    r.incoming(incoming);
    r.previous(previous);
    EXPECT_EQ(validate_changed_hotkeys(incoming, previous, r.platform), r.expected);
  }
}

// check_hotkey_conflicts compares parsed chords, so modifier order and case do not matter, and a
// blank or unparsable hotkey takes no part. Only some pairs are compared: voice edit and mode
// cycle may equal hold, and command mode is never compared with ask. The wording for the other
// hotkey differs between messages ('hold to dictate' against 'hold dictation'), so each row gives
// the full text.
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
         // 'Bogus' is no key, so this toggle fails to parse and is left out of the comparison
         // instead of being reported.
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
         // All three hold the same chord, and the message names hold because hold is compared with
         // ask before mode cycle is.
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
         // enabled is left at its default, which this row expects to be off, so the equal values
         // pass.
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
         // Command mode is compared with hold and toggle only, so equal values here pass.
         c.ask_dikto_hotkey = "Alt+C";
         c.command_config.enabled = true;
         c.command_config.hotkey = "Alt+C";
       },
       kPasses},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppConfig c = bare();
    r.edit(c);
    EXPECT_EQ(check_hotkey_conflicts(c), r.expected);
  }
}

TEST(HotkeysEqual, KeysOfDifferentSortsNeverMatch) {
  // Aggregate initialisation follows the field order key, ctrl, alt, shift, meta, so {key, true}
  // sets only ctrl.
  ParsedHotkey a{KeyCode::unknown(7), true};
  ParsedHotkey b{KeyCode::raw(7), true};
  // The keys have the same number but different kinds, so they match in neither argument order.
  EXPECT_FALSE(hotkeys_equal(a, b));
  EXPECT_FALSE(hotkeys_equal(b, a));
  EXPECT_TRUE(hotkeys_equal(a, ParsedHotkey{KeyCode::unknown(7), true}));
  EXPECT_FALSE(hotkeys_equal(a, ParsedHotkey{KeyCode::unknown(8), true}));
  // Chords of modifiers only still differ when one extra flag is set: ctrl alone against ctrl with
  // alt.
  EXPECT_FALSE(hotkeys_equal(ParsedHotkey{std::nullopt, true}, ParsedHotkey{std::nullopt, true, true}));
}

}  // namespace
}  // namespace dikto::hotkey
