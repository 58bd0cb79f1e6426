/*
 * Converts between hotkey text, printable key names and the codes a keyboard source reports.
 * Parsing lowercases each piece, sorts modifier words into four flags and sends the rest to
 * key_for_lower_token. Virtual-key codes and listener ordinals resolve through two byte tables
 * built at compile time, where 0xFF marks no key. Names and the Key enumeration expand from one
 * list, so a key's value indexes its name.
 */
#include "hotkey/key_code.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "hotkey/text.hpp"

namespace dikto::hotkey {
namespace {

// Same order as Key, so a key's value is its index here; Unknown and Raw lie past the end.
constexpr std::array<std::string_view, kNamedKeyCount> kKeyNames = {
#define DIKTO_HOTKEY_NAME_ENTRY(name) #name,
    DIKTO_HOTKEY_NAMED_KEYS(DIKTO_HOTKEY_NAME_ENTRY)
#undef DIKTO_HOTKEY_NAME_ENTRY
};

constexpr std::uint8_t kNoKey = 0xFF;

constexpr Key kLetters[26] = {Key::KeyA, Key::KeyB, Key::KeyC, Key::KeyD, Key::KeyE, Key::KeyF, Key::KeyG,
                              Key::KeyH, Key::KeyI, Key::KeyJ, Key::KeyK, Key::KeyL, Key::KeyM, Key::KeyN,
                              Key::KeyO, Key::KeyP, Key::KeyQ, Key::KeyR, Key::KeyS, Key::KeyT, Key::KeyU,
                              Key::KeyV, Key::KeyW, Key::KeyX, Key::KeyY, Key::KeyZ};
constexpr Key kDigits[10] = {Key::Num0, Key::Num1, Key::Num2, Key::Num3, Key::Num4,
                             Key::Num5, Key::Num6, Key::Num7, Key::Num8, Key::Num9};
constexpr Key kFunctionKeys[12] = {Key::F1, Key::F2, Key::F3, Key::F4,  Key::F5,  Key::F6,
                                   Key::F7, Key::F8, Key::F9, Key::F10, Key::F11, Key::F12};

constexpr std::uint32_t kVkFirst = 0x08;
constexpr std::uint32_t kVkLast = 0xA5;

// Indexed by vk - kVkFirst. Letters and digits sit at their ASCII codes and F1..F12 at 0x70..0x7B;
// the side-neutral 0x10..0x12 and both Windows keys fold into one key each. Example: vk 0x5C is
// slot 0x54, MetaLeft, while 0x13 keeps kNoKey.
constexpr auto kVkTable = [] {
  std::array<std::uint8_t, kVkLast - kVkFirst + 1> t{};
  for (auto& e : t) e = kNoKey;
  auto set = [&](std::uint32_t vk, Key k) { t[vk - kVkFirst] = static_cast<std::uint8_t>(k); };
  for (std::uint32_t i = 0; i < 26; ++i) set(0x41 + i, kLetters[i]);
  for (std::uint32_t i = 0; i < 10; ++i) set(0x30 + i, kDigits[i]);
  for (std::uint32_t i = 0; i < 12; ++i) set(0x70 + i, kFunctionKeys[i]);
  set(0x08, Key::Backspace);
  set(0x09, Key::Tab);
  set(0x0D, Key::Return);
  set(0x1B, Key::Escape);
  set(0x20, Key::Space);
  set(0x21, Key::PageUp);
  set(0x22, Key::PageDown);
  set(0x23, Key::End);
  set(0x24, Key::Home);
  set(0x25, Key::LeftArrow);
  set(0x26, Key::UpArrow);
  set(0x27, Key::RightArrow);
  set(0x28, Key::DownArrow);
  set(0x2D, Key::Insert);
  set(0x2E, Key::Delete);
  set(0x10, Key::ShiftLeft);
  set(0x11, Key::ControlLeft);
  set(0x12, Key::Alt);
  set(0xA0, Key::ShiftLeft);
  set(0xA1, Key::ShiftRight);
  set(0xA2, Key::ControlLeft);
  set(0xA3, Key::ControlRight);
  set(0xA4, Key::Alt);
  set(0xA5, Key::Alt);      // right Alt gives Alt, not AltGr
  set(0x5B, Key::MetaLeft);
  set(0x5C, Key::MetaLeft);  // right Windows key gives MetaLeft too
  return t;
}();

// Slots: letters 0..25, digits 26..35, modifiers 36..41, F1..F12 at 69..80; 36 and 37 both give
// Alt, and unset slots give no key.
constexpr auto kOrdinalTable = [] {
  std::array<std::uint8_t, 81> t{};
  for (auto& e : t) e = kNoKey;
  auto set = [&](std::uint32_t o, Key k) { t[o] = static_cast<std::uint8_t>(k); };
  for (std::uint32_t i = 0; i < 26; ++i) set(i, kLetters[i]);
  for (std::uint32_t i = 0; i < 10; ++i) set(26 + i, kDigits[i]);
  set(36, Key::Alt);
  set(37, Key::Alt);
  set(38, Key::ShiftLeft);
  set(39, Key::ShiftRight);
  set(40, Key::ControlLeft);
  set(41, Key::ControlRight);
  set(42, Key::Backspace);
  set(43, Key::Tab);
  set(44, Key::Return);
  set(45, Key::Escape);
  set(46, Key::Space);
  set(47, Key::PageUp);
  set(48, Key::PageDown);
  set(49, Key::Home);
  set(50, Key::LeftArrow);
  set(51, Key::UpArrow);
  set(52, Key::RightArrow);
  set(53, Key::DownArrow);
  set(56, Key::Insert);
  set(57, Key::Delete);
  set(58, Key::MetaLeft);
  set(59, Key::MetaRight);
  for (std::uint32_t i = 0; i < 12; ++i) set(69 + i, kFunctionKeys[i]);
  return t;
}();

// The kNoKey sentinel becomes no key.
std::optional<KeyCode> from_entry(std::uint8_t e) {
  if (e == kNoKey) return std::nullopt;
  return KeyCode(static_cast<Key>(e));
}

struct NamedToken {
  std::string_view token;
  Key key;
};
constexpr NamedToken kKeyTokens[] = {
    {"escape", Key::Escape},     {"esc", Key::Escape},         {"tab", Key::Tab},
    {"delete", Key::Delete},     {"del", Key::Delete},         {"insert", Key::Insert},
    {"ins", Key::Insert},        {"end", Key::End},            {"home", Key::Home},
    {"pageup", Key::PageUp},     {"page_up", Key::PageUp},     {"pagedown", Key::PageDown},
    {"page_down", Key::PageDown}, {"up", Key::UpArrow},        {"down", Key::DownArrow},
    {"left", Key::LeftArrow},    {"right", Key::RightArrow},   {"enter", Key::Return},
    {"space", Key::Space},       {"backspace", Key::Backspace},
};

// Takes an already lowercased token. "f1".."f9" index by their digit and "f10".."f12" match
// exactly, so "f13" finds nothing; other words go through a linear scan of kKeyTokens.
std::optional<Key> key_for_lower_token(std::string_view t) {
  if (t.size() == 1) {
    if (t[0] >= 'a' && t[0] <= 'z') return kLetters[t[0] - 'a'];
    if (t[0] >= '0' && t[0] <= '9') return kDigits[t[0] - '0'];
  }
  if (t.size() == 2 && t[0] == 'f' && t[1] >= '1' && t[1] <= '9') return kFunctionKeys[t[1] - '1'];
  if (t == "f10") return Key::F10;
  if (t == "f11") return Key::F11;
  if (t == "f12") return Key::F12;
  for (const auto& e : kKeyTokens)
    if (e.token == t) return e.key;
  return std::nullopt;
}

}  // namespace

// Unknown, Raw or an out-of-range value gives an empty view rather than reading past the array.
std::string_view named_key_name(Key key) {
  auto i = static_cast<std::size_t>(key);
  return i < kKeyNames.size() ? kKeyNames[i] : std::string_view{};
}

// Unknown and Raw print their stored code, other keys their enumerator name.
std::string key_name(KeyCode key) {
  if (key.key == Key::Unknown) return fmt::format("Unknown({})", key.code);
  if (key.key == Key::Raw) return fmt::format("Raw({})", key.code);
  return std::string(named_key_name(key.key));
}

std::string optional_key_name(const std::optional<KeyCode>& key) {
  return key ? fmt::format("Some({})", key_name(*key)) : std::string("None");
}

// Left and right keys share a group and AltGr counts as Alt; Unknown and Raw are never modifiers.
std::optional<Modifier> modifier_of(KeyCode key) {
  switch (key.key) {
    case Key::Alt:
    case Key::AltGr: return Modifier::Alt;
    case Key::ControlLeft:
    case Key::ControlRight: return Modifier::Ctrl;
    case Key::ShiftLeft:
    case Key::ShiftRight: return Modifier::Shift;
    case Key::MetaLeft:
    case Key::MetaRight: return Modifier::Meta;
    default: return std::nullopt;
  }
}

// Lowercasing first makes "PageUp" and "pageup" equal; the error quotes the token as received.
Result<KeyCode> parse_key_name(std::string_view token) {
  std::string lower = text::to_lower(token);
  if (auto k = key_for_lower_token(lower)) return KeyCode(*k);
  return fail("Unknown key code: ", token);
}

// Each piece is either a modifier word, whose repeats just set the flag again, or a key, where the
// last one wins: "Ctrl+Win" gives ctrl and meta with no key, and "a+b" gives KeyB. An unknown
// piece stops parsing, and its error quotes the lowercased piece, since t is what is passed on.
Result<ParsedHotkey> parse_hotkey(std::string_view text) {
  ParsedHotkey out;
  for (std::string_view piece : detail::split_plus_trimmed(text)) {
    std::string t = text::to_lower(piece);
    if (t == "ctrl" || t == "control") {
      out.ctrl = true;
    } else if (t == "alt" || t == "opt" || t == "option") {
      out.alt = true;
    } else if (t == "shift") {
      out.shift = true;
    } else if (t == "meta" || t == "super" || t == "win" || t == "cmd" || t == "command") {
      out.meta = true;
    } else {
      auto key = parse_key_name(t);
      if (!key) return std::unexpected(std::move(key.error()));
      out.key = *key;  // the last key wins
    }
  }
  if (!out.key && out.modifier_count() == 0) return fail("Hotkey must have at least one key or modifier");
  return out;
}

std::optional<KeyCode> key_from_vk(std::uint32_t vk) {
  // vk is unsigned, so without the lower bound vk - kVkFirst would wrap for any vk below 0x08.
  if (vk < kVkFirst || vk > kVkLast) return std::nullopt;
  return from_entry(kVkTable[vk - kVkFirst]);
}

std::optional<KeyCode> key_from_listener_ordinal(std::uint32_t ordinal) {
  // Ordinals from 81 up have no slot; gaps inside the range, such as 54, give no key.
  if (ordinal >= kOrdinalTable.size()) return std::nullopt;
  return from_entry(kOrdinalTable[ordinal]);
}

}  // namespace dikto::hotkey
