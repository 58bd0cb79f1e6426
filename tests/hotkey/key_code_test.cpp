/*
 * Checks the key-code layer of the hotkey module through table-driven cases. parse_hotkey turns a
 * '+'-separated text into a ParsedHotkey, which holds an optional key and four modifier flags, or
 * returns an error text naming the first unknown token in lower case; parse_key_name keeps that
 * token as it was given. Further tables pin the size and names of the key enumeration, how
 * modifier_of groups keys into Ctrl, Alt, Shift and Meta, and the two lookup tables from numeric
 * codes to keys. Each row runs under SCOPED_TRACE, so a failure names its input.
 */
#include "hotkey/key_code.hpp"
#include "printers.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace dikto::hotkey {
namespace {

// The arguments follow ParsedHotkey's field order (key, ctrl, alt, shift, meta), so each row reads
// as flags in that order; a null key means a chord of modifiers only.
ParsedHotkey chord(std::optional<KeyCode> key, bool ctrl, bool alt, bool shift, bool meta) {
  return ParsedHotkey{key, ctrl, alt, shift, meta};
}

TEST(HotkeyParse, TableOfStrings) {
  // Each row expects either a parsed chord or the exact error text, and the variant's active
  // member decides which branch of the loop checks it.
  struct Row {
    std::string_view text;
    std::variant<ParsedHotkey, std::string_view> want;
  };
  // The rows show that blanks around tokens are ignored, including non-ASCII spaces. Modifier
  // order and case do not matter, repeated modifiers collapse, and aliases such as Option, Cmd,
  // Super, control and command set the four flags. When several keys appear the last one wins, so
  // 'A+B' gives B and 'Up+Down+Left+Right' gives RightArrow. Parsing stops at the first unknown
  // token, as 'Ctrl+Nope+A' shows. An empty token, whether from a doubled, leading or trailing '+'
  // or from blank input, yields the message with nothing after the colon.
  const Row rows[] = {
      {"Ctrl+Win", chord(std::nullopt, true, false, false, true)},
      {"  Ctrl  +  Win ", chord(std::nullopt, true, false, false, true)},
      {"Win+Ctrl", chord(std::nullopt, true, false, false, true)},
      {"CTRL+win", chord(std::nullopt, true, false, false, true)},
      {"\u3000Ctrl\u00A0+\u2003Win\u2029", chord(std::nullopt, true, false, false, true)},
      {"Ctrl+Shift+M", chord(Key::KeyM, true, false, true, false)},
      {"Option+Space", chord(Key::Space, false, true, false, false)},
      {"Cmd+K", chord(Key::KeyK, false, false, false, true)},
      {"Super", chord(std::nullopt, false, false, false, true)},
      {"control+opt+command+meta+alt", chord(std::nullopt, true, true, false, true)},
      {"Ctrl+Ctrl+Shift", chord(std::nullopt, true, false, true, false)},
      {"A+B", chord(Key::KeyB, false, false, false, false)},
      {"F12", chord(Key::F12, false, false, false, false)},
      {"f1", chord(Key::F1, false, false, false, false)},
      {"9", chord(Key::Num9, false, false, false, false)},
      {"Ctrl+Page_Up", chord(Key::PageUp, true, false, false, false)},
      {"Alt+pagedown", chord(Key::PageDown, false, true, false, false)},
      {"Esc", chord(Key::Escape, false, false, false, false)},
      {"Shift+Enter", chord(Key::Return, false, false, true, false)},
      {"Del", chord(Key::Delete, false, false, false, false)},
      {"Ins", chord(Key::Insert, false, false, false, false)},
      {"Up+Down+Left+Right", chord(Key::RightArrow, false, false, false, false)},
      {"Home", chord(Key::Home, false, false, false, false)},
      {"End", chord(Key::End, false, false, false, false)},
      {"Tab", chord(Key::Tab, false, false, false, false)},
      {"Backspace", chord(Key::Backspace, false, false, false, false)},
      {"F13", "Unknown key code: f13"},
      {"Ctrl+PgUp", "Unknown key code: pgup"},
      {"Ctrl+Return", "Unknown key code: return"},
      {"CapsLock", "Unknown key code: capslock"},
      {"Ctrl+;", "Unknown key code: ;"},
      {"Ctrl+\u00C4", "Unknown key code: \u00E4"},
      {"Ctrl++A", "Unknown key code: "},
      {"Ctrl+", "Unknown key code: "},
      {"+Ctrl", "Unknown key code: "},
      {"+", "Unknown key code: "},
      {"", "Unknown key code: "},
      {"   ", "Unknown key code: "},
      {"Ctrl+Nope+A", "Unknown key code: nope"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    auto got = parse_hotkey(row.text);
    if (auto* want = std::get_if<ParsedHotkey>(&row.want)) {
      // ASSERT returns from the whole test when it fails, so the remaining rows are skipped, but
      // *got is never read from an error; the streamed error says why the parse failed.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *want);
    } else {
      // A parse that wrongly succeeds also ends the test here, before got.error() could be read
      // from a value.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), std::get<std::string_view>(row.want));
    }
  }
}

TEST(HotkeyParse, KeyNameKeepsTokenAsPassedInError) {
  // Unlike parse_hotkey, this error quotes the token with its case kept ('PgUp' rather than
  // 'pgup'), while the lookup itself still ignores case, as 'PAGE_DOWN' shows.
  EXPECT_EQ(parse_key_name("PgUp").error(), "Unknown key code: PgUp");
  EXPECT_EQ(*parse_key_name("PAGE_DOWN"), KeyCode(Key::PageDown));
  EXPECT_EQ(*parse_key_name("Z"), KeyCode(Key::KeyZ));
}

TEST(HotkeyKeys, EnumerationAndNames) {
  // Pins the count of named keys, so adding or removing an enumerator fails here until the number
  // is updated.
  EXPECT_EQ(kNamedKeyCount, 145);
  EXPECT_EQ(key_name(Key::Alt), "Alt");
  EXPECT_EQ(key_name(Key::F2), "F2");
  EXPECT_EQ(static_cast<int>(Key::F2), 26);  // F13..F24 come before F2
  EXPECT_EQ(key_name(Key::Separator), "Separator");
  // Codes outside the named set print as their kind and number, Unknown(n) or Raw(n); the two
  // checks after optional_key_name show that both kind and number take part in equality, so
  // unknown(7) differs from raw(7).
  EXPECT_EQ(key_name(KeyCode::unknown(7)), "Unknown(7)");
  EXPECT_EQ(key_name(KeyCode::raw(38)), "Raw(38)");
  // optional_key_name wraps a present key as Some(name) and prints None for an empty optional.
  EXPECT_EQ(optional_key_name(KeyCode(Key::KeyM)), "Some(KeyM)");
  EXPECT_EQ(optional_key_name(std::nullopt), "None");
  EXPECT_NE(KeyCode::unknown(7), KeyCode::unknown(8));
  EXPECT_NE(KeyCode::unknown(7), KeyCode::raw(7));
}

TEST(HotkeyKeys, ModifierGroups) {
  // AltGr counts as Alt, while CapsLock, Function and letter keys belong to no modifier group.
  const std::pair<Key, std::optional<Modifier>> rows[] = {
      {Key::Alt, Modifier::Alt},         {Key::AltGr, Modifier::Alt},       {Key::ControlLeft, Modifier::Ctrl},
      {Key::ControlRight, Modifier::Ctrl}, {Key::ShiftLeft, Modifier::Shift}, {Key::ShiftRight, Modifier::Shift},
      {Key::MetaLeft, Modifier::Meta},   {Key::MetaRight, Modifier::Meta},  {Key::CapsLock, std::nullopt},
      {Key::KeyA, std::nullopt},         {Key::Function, std::nullopt},
  };
  for (auto [key, want] : rows) {
    SCOPED_TRACE(key_name(key));
    EXPECT_EQ(modifier_of(key), want);
  }
}

TEST(HotkeyKeys, VirtualKeyTable) {
  // The codes are probed at the edges: 0x7C, just past F12, and 0x00 and 0xFFFFFFFF give no key.
  // 0x10, 0x11 and 0xA0 to 0xA5 give sided keys, with both 0xA4 and 0xA5 giving Alt, and both 0x5B
  // and 0x5C give MetaLeft.
  const std::pair<std::uint32_t, std::optional<KeyCode>> rows[] = {
      {0x41, Key::KeyA},      {0x5A, Key::KeyZ},         {0x30, Key::Num0},       {0x39, Key::Num9},
      {0x70, Key::F1},        {0x7B, Key::F12},          {0x7C, std::nullopt},    {0x08, Key::Backspace},
      {0x09, Key::Tab},       {0x0D, Key::Return},       {0x1B, Key::Escape},     {0x20, Key::Space},
      {0x21, Key::PageUp},    {0x22, Key::PageDown},     {0x23, Key::End},        {0x24, Key::Home},
      {0x25, Key::LeftArrow}, {0x26, Key::UpArrow},      {0x27, Key::RightArrow}, {0x28, Key::DownArrow},
      {0x2D, Key::Insert},    {0x2E, Key::Delete},       {0x10, Key::ShiftLeft},  {0x11, Key::ControlLeft},
      {0x12, Key::Alt},       {0xA0, Key::ShiftLeft},    {0xA1, Key::ShiftRight}, {0xA2, Key::ControlLeft},
      {0xA3, Key::ControlRight}, {0xA4, Key::Alt},       {0xA5, Key::Alt},        {0x5B, Key::MetaLeft},
      {0x5C, Key::MetaLeft},  {0x14, std::nullopt},      {0x60, std::nullopt},    {0x5D, std::nullopt},
      {0xBA, std::nullopt},   {0xE8, std::nullopt},      {0x07, std::nullopt},    {0xA6, std::nullopt},
      {0x00, std::nullopt},   {0xFFFFFFFF, std::nullopt},
  };
  for (auto [vk, want] : rows) {
    SCOPED_TRACE(vk);
    EXPECT_EQ(key_from_vk(vk), want);
  }
  int mapped = 0;
  // Counts every code below 0x100 that has a key. The expected 74 is 26 letters, 10 digits and 12
  // function keys, plus the 15 editing and navigation codes and the 11 modifier codes listed
  // above, so any new mapping in that range must update this sum.
  for (std::uint32_t vk = 0; vk < 0x100; ++vk) mapped += key_from_vk(vk).has_value();
  EXPECT_EQ(mapped, 26 + 10 + 12 + 15 + 11);
}

TEST(HotkeyKeys, ListenerOrdinalTable) {
  // Ordinals 0 to 25 are letters and 26 to 35 digits, then come the modifiers (36 and 37 both
  // Alt), the editing and arrow keys, and F1 to F12 at 69 to 80. 54, 55, 60, 68, 81 and 1000 give
  // no key.
  const std::pair<std::uint32_t, std::optional<KeyCode>> rows[] = {
      {0, Key::KeyA},       {25, Key::KeyZ},      {26, Key::Num0},        {35, Key::Num9},      {36, Key::Alt},
      {37, Key::Alt},       {38, Key::ShiftLeft}, {39, Key::ShiftRight},  {40, Key::ControlLeft},
      {41, Key::ControlRight}, {42, Key::Backspace}, {43, Key::Tab},      {44, Key::Return},    {45, Key::Escape},
      {46, Key::Space},     {47, Key::PageUp},    {48, Key::PageDown},    {49, Key::Home},      {50, Key::LeftArrow},
      {51, Key::UpArrow},   {52, Key::RightArrow}, {53, Key::DownArrow},  {54, std::nullopt},   {55, std::nullopt},
      {56, Key::Insert},    {57, Key::Delete},    {58, Key::MetaLeft},    {59, Key::MetaRight}, {60, std::nullopt},
      {68, std::nullopt},   {69, Key::F1},        {80, Key::F12},         {81, std::nullopt},   {1000, std::nullopt},
  };
  for (auto [ordinal, want] : rows) {
    SCOPED_TRACE(ordinal);
    EXPECT_EQ(key_from_listener_ordinal(ordinal), want);
  }
}

}  // namespace
}  // namespace dikto::hotkey
