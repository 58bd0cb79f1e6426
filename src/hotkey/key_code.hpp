#pragma once
// The key vocabulary of the hotkey engine, the parsed form of a hotkey string
// ("Ctrl+Win", "Ctrl+Shift+M") and the tables that turn what a keyboard source
// reports into a key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.hpp"

namespace dikto::hotkey {

// The named keys, in enumeration order. Each name is also how the key prints.
#define DIKTO_HOTKEY_NAMED_KEYS(X)                                                               \
  X(Alt) X(AltGr) X(Backspace) X(CapsLock) X(ControlLeft) X(ControlRight) X(Delete) X(DownArrow) \
  X(End) X(Escape) X(F1) X(F10) X(F11) X(F12) X(F13) X(F14) X(F15) X(F16) X(F17) X(F18) X(F19)  \
  X(F20) X(F21) X(F22) X(F23) X(F24) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(Home)    \
  X(LeftArrow) X(MetaLeft) X(MetaRight) X(PageDown) X(PageUp) X(Return) X(RightArrow)            \
  X(ShiftLeft) X(ShiftRight) X(Space) X(Tab) X(UpArrow) X(PrintScreen) X(ScrollLock) X(Pause)    \
  X(NumLock) X(BackQuote) X(Num1) X(Num2) X(Num3) X(Num4) X(Num5) X(Num6) X(Num7) X(Num8)        \
  X(Num9) X(Num0) X(Minus) X(Equal) X(KeyQ) X(KeyW) X(KeyE) X(KeyR) X(KeyT) X(KeyY) X(KeyU)      \
  X(KeyI) X(KeyO) X(KeyP) X(LeftBracket) X(RightBracket) X(KeyA) X(KeyS) X(KeyD) X(KeyF) X(KeyG) \
  X(KeyH) X(KeyJ) X(KeyK) X(KeyL) X(SemiColon) X(Quote) X(BackSlash) X(IntlBackslash) X(IntlRo)  \
  X(IntlYen) X(KanaMode) X(KeyZ) X(KeyX) X(KeyC) X(KeyV) X(KeyB) X(KeyN) X(KeyM) X(Comma) X(Dot) \
  X(Slash) X(Insert) X(KpReturn) X(KpMinus) X(KpPlus) X(KpMultiply) X(KpDivide) X(KpDecimal)     \
  X(KpEqual) X(KpComma) X(Kp0) X(Kp1) X(Kp2) X(Kp3) X(Kp4) X(Kp5) X(Kp6) X(Kp7) X(Kp8) X(Kp9)    \
  X(VolumeUp) X(VolumeDown) X(VolumeMute) X(Lang1) X(Lang2) X(Lang3) X(Lang4) X(Lang5)           \
  X(Function) X(Apps) X(Cancel) X(Clear) X(Kana) X(Hangul) X(Junja) X(Final) X(Hanja) X(Hanji)   \
  X(Print) X(Select) X(Execute) X(Help) X(Sleep) X(Separator)

enum class Key : std::uint8_t {
#define DIKTO_HOTKEY_ENUM_ENTRY(name) name,
  DIKTO_HOTKEY_NAMED_KEYS(DIKTO_HOTKEY_ENUM_ENTRY)
#undef DIKTO_HOTKEY_ENUM_ENTRY
  // Carrying variants: an unmapped key code, and a platform key code as the
  // callback listener delivers it. Neither the grammar nor the tables produce them.
  Unknown,
  Raw,
};

inline constexpr int kNamedKeyCount = static_cast<int>(Key::Unknown);

// One key: a named key, or Unknown / Raw with their code.
struct KeyCode {
  Key key = Key::Unknown;
  std::uint32_t code = 0;  // only for Unknown and Raw

  constexpr KeyCode() = default;
  constexpr KeyCode(Key k) : key(k) {}  // NOLINT: a named key converts freely
  static constexpr KeyCode unknown(std::uint32_t c) { return KeyCode(Key::Unknown, c); }
  static constexpr KeyCode raw(std::uint32_t c) { return KeyCode(Key::Raw, c); }

  friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;

 private:
  constexpr KeyCode(Key k, std::uint32_t c) : key(k), code(c) {}
};

// "KeyM", "Unknown(7)", "Raw(38)".
std::string key_name(KeyCode key);
// The name of a named key; empty for Unknown and Raw.
std::string_view named_key_name(Key key);
// "Some(KeyM)" for a key, "None" for no key.
std::string optional_key_name(const std::optional<KeyCode>& key);

// Modifier groups. Alt and AltGr count as Alt, the two Control keys as Ctrl, the two
// Shift keys as Shift, the two Meta keys as Meta (the Windows key).
enum class Modifier : std::uint8_t { Ctrl, Alt, Shift, Meta };
std::optional<Modifier> modifier_of(KeyCode key);
inline bool is_modifier(KeyCode key) { return modifier_of(key).has_value(); }

// A parsed hotkey: an optional main key plus the four modifiers. Always has a key
// or at least one modifier.
struct ParsedHotkey {
  std::optional<KeyCode> key;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;

  int modifier_count() const { return int(ctrl) + int(alt) + int(shift) + int(meta); }
  friend bool operator==(const ParsedHotkey&, const ParsedHotkey&) = default;
};

// "Ctrl+Shift+M" -> KeyM with ctrl and shift. Errors: "Unknown key code: <token>",
// "Hotkey must have at least one key or modifier".
Result<ParsedHotkey> parse_hotkey(std::string_view text);
// One key token, matched case-insensitively ("a", "f12", "pageup", "esc"...).
Result<KeyCode> parse_key_name(std::string_view token);

// Windows virtual-key code -> key (table of codes 0x08..0xA5). Allocation-free.
std::optional<KeyCode> key_from_vk(std::uint32_t vk);
// Key ordinal of the queue listener (0..80) -> key. Allocation-free.
std::optional<KeyCode> key_from_listener_ordinal(std::uint32_t ordinal);

}  // namespace dikto::hotkey

template <>
struct fmt::formatter<dikto::hotkey::KeyCode> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const dikto::hotkey::KeyCode& k, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(dikto::hotkey::key_name(k), ctx);
  }
};
