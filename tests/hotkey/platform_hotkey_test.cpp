/*
 * Exercises validate_hotkey, which returns nothing for an acceptable hotkey and otherwise the
 * message to show the user, according to a platform name. The tables cover blank and modifier-only
 * input, rules on the key itself, and the shortcuts each platform reserves. The last test covers
 * the helpers behind these: canonical_key_name and the per-platform lookups of reserved shortcuts
 * on a canonical text. Messages repeat the user's tokens as typed, except that the platform key,
 * and Alt on macOS, take the platform's own name.
 */
#include "hotkey/platform_hotkey.hpp"

#include <gtest/gtest.h>

namespace dikto::hotkey {
namespace {

struct Row {
  std::string_view hotkey;
  std::string_view platform;
  // want holds the exact message expected, or nothing when the hotkey must be accepted.
  std::optional<std::string_view> want;  // none: acceptable
};

void check(const Row& row) {
  SCOPED_TRACE(std::string(row.hotkey) + " on " + std::string(row.platform));
  auto got = validate_hotkey(row.hotkey, row.platform);
  if (row.want) {
    // ASSERT returns only from check, not from the test, so the calling loop still goes on to the
    // next row.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *row.want);
  } else {
    EXPECT_EQ(got, std::nullopt);
  }
}

// Names the empty optional so that accepted rows read as such.
constexpr std::nullopt_t kOk = std::nullopt;

TEST(HotkeyValidation, EmptyAndModifierOnly) {
  // Blank input is accepted, while input of nothing but '+' signs is refused. A lone platform key
  // gets the system-menu message under the platform's name, whatever alias was typed ('darwin' and
  // 'macos' both give Cmd or Option). Any other single modifier, even when repeated as in
  // 'Ctrl+Control', is refused, but two different modifiers pass.
  const Row rows[] = {
      {"", "windows", kOk},
      {" \t ", "windows", kOk},
      {"+", "windows", "Choose a key combination."},
      {" + + ", "windows", "Choose a key combination."},
      {"Win", "windows", "Win opens the system menu. Hold two modifiers or add a key."},
      {"cmd", "windows", "Win opens the system menu. Hold two modifiers or add a key."},
      {"super", "darwin", "Cmd opens the system menu. Hold two modifiers or add a key."},
      {"Meta", "linux", "Super opens the system menu. Hold two modifiers or add a key."},
      {"Shift", "windows", "Shift cannot be used by itself. Hold two modifiers or add a key."},
      {"ctrl+", "windows", "ctrl cannot be used by itself. Hold two modifiers or add a key."},
      {"Ctrl+Control", "windows", "Ctrl+Control cannot be used by itself. Hold two modifiers or add a key."},
      {"opt", "macos", "Option cannot be used by itself. Hold two modifiers or add a key."},
      {"opt", "windows", "opt cannot be used by itself. Hold two modifiers or add a key."},
      {"Ctrl+Win", "windows", kOk},
      {"Ctrl+Alt", "windows", kOk},
      {"Alt+Shift", "windows", kOk},
      {"ctrl + cmd + shift", "windows", kOk},
  };
  for (const Row& r : rows) check(r);
}

TEST(HotkeyValidation, KeyRules) {
  // Caps Lock is refused under any alias and in any position. Two different keys are refused, but
  // aliases or case variants of one key count as one; that is why 'Ctrl+A+a' instead meets the
  // editing rule. A key with no modifier or with Shift alone is a typing key unless it is F1 to
  // F24. Leading zeros in the number are ignored, while F0, F25, F256 and a bare F are typing
  // keys. The editing shortcuts differ by platform: Ctrl+C is refused on Windows but passes on
  // macOS, and Ctrl+C with Shift, Alt or Win added passes.
  const Row rows[] = {
      {"Ctrl+CapsLock", "windows", "Caps Lock cannot be used in a shortcut. Choose another key."},
      {"caps+ctrl+a", "windows", "Caps Lock cannot be used in a shortcut. Choose another key."},
      {"Ctrl+Caps+A", "windows", "Caps Lock cannot be used in a shortcut. Choose another key."},
      {"Ctrl+A+B", "windows", "Use one key with modifiers, or hold two modifiers together."},
      {"Ctrl+Enter+Return", "windows", kOk},  // one distinct canonical key
      {"Alt+K+k", "windows", kOk},
      {"Ctrl+A+a", "windows", "Ctrl+A+a is used for editing and clipboard actions. Choose another shortcut."},
      {"A", "windows", "A is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"A", "macos", "A is used while typing. Add Ctrl, Option, or Cmd, or use F1\u2013F12."},
      {"A", "Linux", "A is used while typing. Add Ctrl, Alt, or Super, or use F1\u2013F12."},
      {"Shift+A", "windows", "Shift+A is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"Shift + space", "windows", "Shift+space is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"F5", "windows", kOk},
      {"Shift+F13", "windows", kOk},
      {"F24", "windows", kOk},
      {"f05", "windows", kOk},
      {"F0005", "windows", kOk},
      {"F25", "windows", "F25 is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"F0", "windows", "F0 is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"F", "windows", "F is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"F256", "windows", "F256 is used while typing. Add Ctrl, Alt, or Win, or use F1\u2013F12."},
      {"F4", "windows", kOk},
      {"Ctrl+C", "windows", "Ctrl+C is used for editing and clipboard actions. Choose another shortcut."},
      {"Ctrl+Y", "windows", "Ctrl+Y is used for editing and clipboard actions. Choose another shortcut."},
      {"Ctrl+Shift+Z", "windows", "Ctrl+Shift+Z is used for editing and clipboard actions. Choose another shortcut."},
      {"control+v", "linux", "control+v is used for editing and clipboard actions. Choose another shortcut."},
      {"Ctrl+Shift+C", "windows", kOk},
      {"Ctrl+Alt+C", "windows", kOk},
      {"Ctrl+Win+C", "windows", kOk},
      {"Cmd+C", "macos", "Cmd+C is used for editing and clipboard actions. Choose another shortcut."},
      {"Cmd+Shift+Z", "macos", "Cmd+Shift+Z is used for editing and clipboard actions. Choose another shortcut."},
      {"Cmd+Y", "macos", kOk},
      {"Ctrl+C", "macos", kOk},
      {"Ctrl+Shift+M", "windows", kOk},
  };
  for (const Row& r : rows) check(r);
}

TEST(HotkeyValidation, ReservedShortcuts) {
  // Platform names match regardless of case, and 'freebsd' gets the Linux rules. Each refusal
  // names the reserved action in parentheses. An extra modifier frees a chord, so Ctrl+Win+5
  // passes though Win+5 is reserved. Win+0 and Win+10 pass. Function-key numbers are read with
  // leading zeros, so F012 counts as F12 while F13 is free. A chord reserved on one platform, such
  // as Ctrl+Alt+F3, passes on another.
  const Row rows[] = {
      {"Alt+Tab", "windows", "Alt+Tab is reserved by Windows (switch windows). Choose another shortcut."},
      {"Alt+Tab", "Windows", "Alt+Tab is reserved by Windows (switch windows). Choose another shortcut."},
      {"Win+Shift+S", "windows", "Win+Shift+S is reserved by Windows (screen capture). Choose another shortcut."},
      {"shift+super+s", "windows", "shift+Win+s is reserved by Windows (screen capture). Choose another shortcut."},
      {"Ctrl+Shift+Escape", "windows",
       "Ctrl+Shift+Escape is reserved by Windows (Task Manager). Choose another shortcut."},
      {"Ctrl+Alt+Del", "windows", "Ctrl+Alt+Del is reserved by Windows (security options). Choose another shortcut."},
      {"Win+5", "windows", "Win+5 is reserved by Windows (taskbar switch). Choose another shortcut."},
      {"Alt+F4", "windows", "Alt+F4 is reserved by Windows (close window). Choose another shortcut."},
      {"Win+\u2191", "windows", "Win+\u2191 is reserved by Windows (window snap). Choose another shortcut."},
      {"Win+ArrowLeft", "windows", "Win+ArrowLeft is reserved by Windows (window snap). Choose another shortcut."},
      {"Win+Spacebar", "windows", "Win+Spacebar is reserved by Windows (input language). Choose another shortcut."},
      {"Ctrl+Esc", "windows", "Ctrl+Esc is reserved by Windows (Start menu). Choose another shortcut."},
      {"Win+H", "windows", "Win+H is reserved by Windows (Windows voice typing). Choose another shortcut."},
      {"Win+0", "windows", kOk},
      {"Win+10", "windows", kOk},
      {"Ctrl+Win+5", "windows", kOk},
      {"Cmd+Q", "macos", "Cmd+Q is reserved by macOS (quit app). Choose another shortcut."},
      {"Option+Cmd+Esc", "darwin", "Option+Cmd+Esc is reserved by macOS (Force Quit). Choose another shortcut."},
      {"alt+cmd+h", "darwin", "Option+Cmd+h is reserved by macOS (hide apps). Choose another shortcut."},
      {"Cmd+`", "macos", "Cmd+` is reserved by macOS (switch windows). Choose another shortcut."},
      {"Cmd+Shift+4", "macos", "Cmd+Shift+4 is reserved by macOS (screen capture). Choose another shortcut."},
      {"Cmd+5", "macos", kOk},
      {"Super+3", "linux", "Super+3 is reserved by Linux (app switch). Choose another shortcut."},
      {"Ctrl+Alt+F3", "linux", "Ctrl+Alt+F3 is reserved by Linux (switch virtual console). Choose another shortcut."},
      {"Ctrl+Alt+F012", "linux",
       "Ctrl+Alt+F012 is reserved by Linux (switch virtual console). Choose another shortcut."},
      {"Ctrl+Alt+F13", "linux", kOk},
      {"Ctrl+Alt+T", "freebsd", "Ctrl+Alt+T is reserved by Linux (open terminal). Choose another shortcut."},
      {"Ctrl+Alt+Delete", "linux", "Ctrl+Alt+Delete is reserved by Linux (log out). Choose another shortcut."},
      {"Alt+Shift+Esc", "linux", "Alt+Shift+Esc is reserved by Linux (switch windows). Choose another shortcut."},
      {"Ctrl+Alt+F3", "windows", kOk},
  };
  for (const Row& r : rows) check(r);
}

TEST(HotkeyValidation, CanonicalKeyNames) {
  // Aliases, including symbols such as the arrow sign and '~', map to one lower-case spelling;
  // names without an alias, such as 'k' and 'f13', come back unchanged.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"return", "enter"},  {"spacebar", "space"},   {"escape", "esc"},     {"del", "delete"},
      {"ins", "insert"},    {"capslock", "caps"},    {"pgup", "pageup"},    {"page_down", "pagedown"},
      {"\u2193", "down"},   {"arrowright", "right"}, {"prtsc", "printscreen"}, {"~", "backquote"},
      {"k", "k"},           {"f13", "f13"},
  };
  for (auto [in, want] : rows) {
    SCOPED_TRACE(std::string(in));
    EXPECT_EQ(canonical_key_name(in), want);
  }
  // The reserved-shortcut lookups take canonical text with lower-case tokens and 'meta' for the
  // platform key, and return the action's label or nothing; f0 matches no console switch.
  EXPECT_EQ(macos_reserved_shortcut("ctrl+meta+space"), "Character Viewer");
  EXPECT_EQ(linux_reserved_shortcut("ctrl+alt+f0"), std::nullopt);
  EXPECT_EQ(windows_reserved_shortcut("meta+1"), "taskbar switch");
}

}  // namespace
}  // namespace dikto::hotkey
