/*
 * Decides whether a typed hotkey may be saved on a given platform and, when it may not, builds the
 * one sentence shown to the user. validate_hotkey splits the text at '+' and builds a display
 * label from the user's own words. It then folds the pieces into four modifier flags and a set of
 * canonical key names. It refuses, in this order: an empty or lone-modifier chord, Caps Lock, more
 * than one key, a plain typing key, an editing shortcut, and a chord listed in the platform's
 * reserved table. The reserved tables are keyed by a canonical chord string whose modifiers always
 * come in the order ctrl, alt, shift, meta.
 */
#include "hotkey/platform_hotkey.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "hotkey/text.hpp"

namespace dikto::hotkey {
namespace {

using hotkey::detail::split_plus_trimmed;
using text::to_ascii_lower;


// Selects which editing rules and which reserved table apply; only profile_for produces a value of
// it.
enum class Platform { Windows, MacOs, Linux };

// Per-platform wording: the name shown for the Meta modifier, the name used for Alt in the
// typing-key message, and the system name used in the reserved message.
struct Profile {
  Platform platform;
  std::string_view meta_name;
  std::string_view alt_name;
  std::string_view os_name;
};

// Matches without regard to case; any name other than "windows", "darwin" or "macos", including an
// empty one, falls to the Linux profile.
Profile profile_for(std::string_view name) {
  std::string lower = to_ascii_lower(name);
  if (lower == "windows") return {Platform::Windows, "Win", "Alt", "Windows"};
  if (lower == "darwin" || lower == "macos") return {Platform::MacOs, "Cmd", "Option", "macOS"};
  return {Platform::Linux, "Super", "Alt", "Linux"};
}

// These take lower-cased words. All five Meta spellings set the same flag on every platform, so
// "cmd" counts as Meta on Windows too.
bool is_meta_word(std::string_view w) {
  return w == "win" || w == "cmd" || w == "meta" || w == "super" || w == "command";
}
bool is_alt_word(std::string_view w) { return w == "alt" || w == "opt" || w == "option"; }
bool is_ctrl_word(std::string_view w) { return w == "ctrl" || w == "control"; }

// Reads digits as an unsigned number of at most 255 (leading zeros allowed).
std::optional<unsigned> parse_small_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    // Stopping once the value passes 255 keeps a long run of digits from overflowing; "007" gives
    // 7 and "256" gives none.
    if (value > 255) return std::nullopt;
  }
  return value;
}

// "meta+" followed by exactly one digit 1..9.
bool is_meta_digit(std::string_view chord) {
  // "meta+1" through "meta+9" match; "meta+0" fails the digit range and "meta+10" fails the length
  // of six.
  return chord.size() == 6 && chord.starts_with("meta+") && chord[5] >= '1' && chord[5] <= '9';
}

bool is_function_key(std::string_view key) {
  // Takes a lower-cased name: "f1" through "f24" pass, while "f", "f0", "f25" and "fx" do not,
  // because an empty or non-digit tail yields no number.
  if (!key.starts_with('f')) return false;
  auto n = parse_small_number(key.substr(1));
  return n && *n >= 1 && *n <= 24;
}

struct Reserved {
  std::string_view chord;
  std::string_view name;
};

// Linear search that returns the name of the first row whose chord matches exactly; the braced
// table each caller passes lives until the call returns.
std::optional<std::string_view> find_in(std::initializer_list<Reserved> table, std::string_view chord) {
  for (const auto& r : table)
    if (r.chord == chord) return r.name;
  return std::nullopt;
}

}  // namespace

// Exact lookup of a token that is already lower-cased. A token with no alias comes back unchanged,
// so an unknown key name is never refused here. The canonical spellings map to themselves, so the
// table lists every accepted name.
std::string canonical_key_name(std::string_view t) {
  struct Alias {
    std::string_view from;
    std::string_view to;
  };
  static constexpr Alias kAliases[] = {
      {"enter", "enter"},         {"return", "enter"},          {"space", "space"},
      {"spacebar", "space"},      {"esc", "esc"},               {"escape", "esc"},
      {"delete", "delete"},       {"del", "delete"},            {"insert", "insert"},
      {"ins", "insert"},          {"backspace", "backspace"},   {"caps", "caps"},
      {"capslock", "caps"},       {"pageup", "pageup"},         {"page_up", "pageup"},
      {"pgup", "pageup"},         {"pagedown", "pagedown"},     {"page_down", "pagedown"},
      {"pgdn", "pagedown"},       {"up", "up"},                 {"arrowup", "up"},
      {"\u2191", "up"},           {"down", "down"},             {"arrowdown", "down"},
      {"\u2193", "down"},         {"left", "left"},             {"arrowleft", "left"},
      {"\u2190", "left"},         {"right", "right"},           {"arrowright", "right"},
      {"\u2192", "right"},        {"print", "printscreen"},     {"prtsc", "printscreen"},
      {"printscreen", "printscreen"}, {"backquote", "backquote"}, {"`", "backquote"},
      {"~", "backquote"},
  };
  for (const auto& a : kAliases)
    if (a.from == t) return std::string(a.to);
  return std::string(t);
}

std::optional<std::string_view> windows_reserved_shortcut(std::string_view chord) {
  // Meta plus a single digit from 1 to 9 is handled before the table, since all nine chords share
  // one meaning.
  if (is_meta_digit(chord)) return "taskbar switch";
  return find_in({{"alt+f4", "close window"},
                  {"meta+l", "lock screen"},
                  {"meta+d", "minimize windows"},
                  {"meta+m", "minimize windows"},
                  {"meta+e", "File Explorer"},
                  {"meta+r", "Run dialog"},
                  {"meta+i", "Windows Settings"},
                  {"meta+x", "system menu"},
                  {"meta+a", "Quick Settings"},
                  {"meta+n", "notifications"},
                  {"meta+s", "Windows Search"},
                  {"meta+w", "Widgets"},
                  {"meta+v", "clipboard history"},
                  {"meta+g", "Game Bar"},
                  {"meta+p", "display mode"},
                  {"meta+u", "Accessibility"},
                  {"meta+h", "Windows voice typing"},
                  {"meta+z", "window snap"},
                  {"meta+up", "window snap"},
                  {"meta+down", "window snap"},
                  {"meta+left", "window snap"},
                  {"meta+right", "window snap"},
                  {"meta+tab", "Task View"},
                  {"meta+space", "input language"},
                  {"shift+meta+s", "screen capture"},
                  {"alt+tab", "switch windows"},
                  {"alt+shift+tab", "switch windows"},
                  {"alt+space", "window menu"},
                  {"ctrl+esc", "Start menu"},
                  {"ctrl+shift+esc", "Task Manager"},
                  {"ctrl+alt+delete", "security options"}},
                 chord);
}

std::optional<std::string_view> macos_reserved_shortcut(std::string_view chord) {
  // This table has no digit or console rules and matches exact rows only, so "shift+meta+6" is not
  // reserved.
  return find_in({{"meta+q", "quit app"},
                  {"meta+w", "close window"},
                  {"meta+h", "hide app"},
                  {"meta+m", "minimize window"},
                  {"meta+tab", "switch apps"},
                  {"shift+meta+tab", "switch apps"},
                  {"meta+backquote", "switch windows"},
                  {"meta+space", "Spotlight"},
                  {"ctrl+meta+space", "Character Viewer"},
                  {"alt+meta+h", "hide apps"},
                  {"ctrl+meta+q", "lock screen"},
                  {"shift+meta+q", "log out"},
                  {"alt+meta+esc", "Force Quit"},
                  {"shift+meta+3", "screen capture"},
                  {"shift+meta+4", "screen capture"},
                  {"shift+meta+5", "screen capture"}},
                 chord);
}

std::optional<std::string_view> linux_reserved_shortcut(std::string_view chord) {
  if (is_meta_digit(chord)) return "app switch";
  constexpr std::string_view kConsole = "ctrl+alt+f";
  // "ctrl+alt+f1" through "ctrl+alt+f12" are reserved for console switching; "ctrl+alt+f13" gets
  // no number in range and falls through to the table, which does not list it.
  if (chord.starts_with(kConsole)) {
    auto n = parse_small_number(chord.substr(kConsole.size()));
    if (n && *n >= 1 && *n <= 12) return "switch virtual console";
  }
  return find_in({{"alt+f4", "close window"},
                  {"alt+f2", "run command"},
                  {"meta+l", "lock screen"},
                  {"ctrl+alt+l", "lock screen"},
                  {"meta+d", "minimize windows"},
                  {"ctrl+alt+d", "minimize windows"},
                  {"ctrl+meta+d", "minimize windows"},
                  {"meta+h", "minimize window"},
                  {"meta+a", "app launcher"},
                  {"meta+s", "quick settings"},
                  {"meta+v", "notifications"},
                  {"meta+m", "notifications"},
                  {"meta+p", "display mode"},
                  {"alt+tab", "switch windows"},
                  {"alt+esc", "switch windows"},
                  {"alt+shift+tab", "switch windows"},
                  {"alt+shift+esc", "switch windows"},
                  {"meta+tab", "switch windows"},
                  {"shift+meta+tab", "switch windows"},
                  {"meta+up", "window tiling"},
                  {"meta+down", "window tiling"},
                  {"meta+left", "window tiling"},
                  {"meta+right", "window tiling"},
                  {"alt+space", "window menu"},
                  {"ctrl+alt+t", "open terminal"},
                  {"meta+space", "input source"},
                  {"shift+meta+space", "input source"},
                  {"shift+meta+esc", "system escape"},
                  {"ctrl+alt+delete", "log out"}},
                 chord);
}

std::optional<std::string> validate_hotkey(std::string_view hotkey, std::string_view platform) {
  std::string_view trimmed = text::trim(hotkey);
  // A blank hotkey is accepted, so leaving a shortcut unset is never refused here.
  if (trimmed.empty()) return std::nullopt;
  const Profile profile = profile_for(platform);

  std::vector<std::string_view> pieces = split_plus_trimmed(trimmed);
  // Empty pieces from a doubled, leading or trailing '+' are dropped, so "ctrl++" reads as Ctrl
  // alone and '+' itself cannot be the key.
  std::erase_if(pieces, [](std::string_view p) { return p.empty(); });

  // The label keeps the user's wording, except for the Meta (and on macOS Alt) words.
  std::string label;
  for (std::string_view piece : pieces) {
    std::string lower = to_ascii_lower(piece);
    if (!label.empty()) label += '+';
    if (is_meta_word(lower)) {
      // Any Meta spelling is shown under the platform's name, so "super+k" is labelled "Win+k" on
      // Windows.
      label += profile.meta_name;
    } else if (profile.platform == Platform::MacOs && is_alt_word(lower)) {
      label += "Option";
    } else {
      label += piece;
    }
  }

  bool ctrl = false, alt = false, shift = false, meta = false;
  std::vector<std::string> keys;
  for (std::string_view piece : pieces) {
    std::string lower = to_ascii_lower(piece);
    if (is_ctrl_word(lower)) {
      ctrl = true;
    } else if (is_alt_word(lower)) {
      alt = true;
    } else if (lower == "shift") {
      shift = true;
    } else if (is_meta_word(lower)) {
      meta = true;
    } else {
      // Keys are compared by canonical name and kept once, so "a+a" and "return+enter" each count
      // as a single key.
      std::string key = canonical_key_name(lower);
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    }
  }

  const int flags = int(ctrl) + int(alt) + int(shift) + int(meta);
  // With no key, two or more modifiers held together are accepted, so "ctrl+shift" passes; a
  // single modifier alone is refused, and Meta alone gets its own message.
  if (keys.empty()) {
    if (flags == 0) return "Choose a key combination.";
    if (flags == 1 && meta) return label + " opens the system menu. Hold two modifiers or add a key.";
    if (flags == 1) return label + " cannot be used by itself. Hold two modifiers or add a key.";
    return std::nullopt;
  }
  // Caps Lock is checked before the key count, so "caps+a" gets the Caps Lock message rather than
  // the one-key message.
  if (std::find(keys.begin(), keys.end(), "caps") != keys.end())
    return "Caps Lock cannot be used in a shortcut. Choose another key.";
  if (keys.size() > 1) return "Use one key with modifiers, or hold two modifiers together.";

  const std::string& key = keys.front();
  // Shift does not lift a key out of typing: "Shift+A" gets "Shift+A is used while typing…". Only
  // Ctrl, Alt or Meta, or a function key from F1 to F24, passes this check.
  if (!ctrl && !alt && !meta && !is_function_key(key)) {
    return label + " is used while typing. Add Ctrl, " + std::string(profile.alt_name) + ", or " +
           std::string(profile.meta_name) + ", or use F1\u2013F12.";
  }

  auto is_one_of = [&](std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), key) != set.end();
  };
  bool editing = false;
  if (profile.platform == Platform::MacOs) {
    // On macOS only Cmd without Ctrl or Alt counts as editing, so Ctrl+C passes there; elsewhere
    // only Ctrl without Alt or Meta counts. With Shift the only editing key is z, so Ctrl+Shift+Z
    // is refused but Ctrl+Shift+C is not.
    if (meta && !ctrl && !alt) editing = shift ? key == "z" : is_one_of({"a", "c", "v", "x", "z"});
  } else if (ctrl && !alt && !meta) {
    editing = shift ? key == "z" : is_one_of({"a", "c", "v", "x", "y", "z"});
  }
  if (editing) return label + " is used for editing and clipboard actions. Choose another shortcut.";

  std::string chord;
  // Builds the chord in the fixed order the reserved tables use; "Win+Shift+S" becomes
  // "shift+meta+s" and is reported as reserved by Windows (screen capture).
  for (auto [on, word] : {std::pair{ctrl, "ctrl"}, {alt, "alt"}, {shift, "shift"}, {meta, "meta"}}) {
    if (on) chord.append(word).append("+");
  }
  chord += key;
  std::optional<std::string_view> reserved;
  switch (profile.platform) {
    case Platform::Windows: reserved = windows_reserved_shortcut(chord); break;
    case Platform::MacOs: reserved = macos_reserved_shortcut(chord); break;
    case Platform::Linux: reserved = linux_reserved_shortcut(chord); break;
  }
  if (reserved) {
    return label + " is reserved by " + std::string(profile.os_name) + " (" + std::string(*reserved) +
           "). Choose another shortcut.";
  }
  return std::nullopt;
}

}  // namespace dikto::hotkey
