// The simulated desktop's text selection: what typing, pasting and erasing do
// to it, and how the simulated accessibility tree shows it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/async/waits.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_ui_tree.hpp"

namespace dikto::platform::sim {
namespace {

// Key code held down around another tap by with_ctrl, so the simulated editor receives a Ctrl
// chord such as Ctrl+V or Ctrl+Z.
constexpr std::uint32_t kCtrl = 0x11;

// Each test gets its own keyboard and desktop, with one editor window that is already active and
// filled with the same 31-character sentence.
class SimSelectionTest : public ::testing::Test {
 protected:
  // The text set here is what the first caret check relies on: "the meeting is tomorrow at noon"
  // is 31 characters long, so the caret starts at 31.
  SimSelectionTest() {
    editor = desktop->add_window(desktop->add_process("/usr/bin/editor"), {"Editor", "notes - Editor"});
    desktop->activate(editor);
    desktop->set_text(editor, "the meeting is tomorrow at noon");
  }
  // Presses and releases the key. The same scan value goes with both events.
  void tap(std::uint32_t vk, std::uint32_t scan = 0) {
    keyboard->user_key(vk, true, scan);
    keyboard->user_key(vk, false, scan);
  }
  void type(std::u16string_view units) {
    for (char16_t u : units) tap(kVkPacket, u);
  }
  void with_ctrl(std::uint32_t vk) {
    keyboard->user_key(kCtrl, true);
    tap(vk);
    keyboard->user_key(kCtrl, false);
  }

  // The keyboard is declared before the desktop because members start in declaration order, and
  // the desktop is created from this keyboard.
  std::shared_ptr<SimKeyboard> keyboard = SimKeyboard::create();
  std::shared_ptr<SimDesktop> desktop = SimDesktop::create(keyboard);
  WindowHandle editor = 0;
};

// Each case replaces the selected "is tomorrow". Backspace leaves two spaces because it erases
// only the selection, and Return puts a newline in its place.
TEST_F(SimSelectionTest, TypingPastingAndErasingReplaceTheSelection) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string after;
  };
  const Case cases[] = {
      {"typing", [&] { type(u"\u00E9"); }, "the meeting \u00E9 at noon"},
      {"pasting", [&] { with_ctrl('V'); }, "the meeting was yesterday at noon"},
      {"Return", [&] { tap(0x0D); }, "the meeting \n at noon"},
      {"Backspace", [&] { tap(0x08); }, "the meeting  at noon"},
  };
  for (const Case& c : cases) {
    // The text and the clipboard are reset on every pass, so a case does not depend on the undo of
    // the case before it.
    desktop->set_text(editor, "the meeting is tomorrow at noon");
    desktop->clipboard().put_text("was yesterday");
    ASSERT_TRUE(desktop->select(editor, "is tomorrow"));
    c.act();
    EXPECT_EQ(desktop->text(editor), c.after) << c.what;
    EXPECT_EQ(desktop->text_state(editor)->selected, "") << c.what;
    // A single Ctrl+Z must bring back the whole original text, so each replacement, including the
    // removed selection, counts as one undo step.
    with_ctrl('Z');
    EXPECT_EQ(desktop->text(editor), "the meeting is tomorrow at noon") << c.what;
  }
}

TEST_F(SimSelectionTest, TheCaretFollowsTheEdit) {
  // Selecting text that is absent, or the empty string, fails and leaves the caret where it was.
  EXPECT_FALSE(desktop->select(editor, "yesterday"));
  EXPECT_FALSE(desktop->select(editor, ""));
  EXPECT_EQ(desktop->text_state(editor)->caret, 31u);  // at the end until something is selected

  ASSERT_TRUE(desktop->select(editor, "tomorrow"));
  // The caret moves to the end of the selection: "tomorrow" ends at 23.
  EXPECT_EQ(desktop->text_state(editor)->caret, 23u);
  type(u"Friday");
  tap(0x08);  // the character before the caret
  type(u"\u00FF!");
  const auto state = desktop->text_state(editor);
  EXPECT_EQ(state->text, "the meeting is Frida\u00FF! at noon");
  EXPECT_EQ(state->caret, 22u);
  desktop->close_window(editor);
  // After the window closes, there is no text state to return.
  EXPECT_FALSE(desktop->text_state(editor));
}

TEST_F(SimSelectionTest, TheTreeShowsTheWindowAsItIsNow) {
  auto tree = SimUiTree::create(async::shared_real_waits());
  const UiElement window = tree->add_window(desktop, editor);
  // The factory makes a UiAutomation on demand. The result is checked before the double
  // dereference reaches the object.
  auto ua = tree->factory()();
  ASSERT_TRUE(ua);
  UiAutomation& a = **ua;
  EXPECT_EQ(a.element_from_window(editor).value_or(0), window);
  EXPECT_EQ(a.name(window).value_or(""), "notes - Editor");
  EXPECT_EQ(a.native_window(window).value_or(0), editor);
  EXPECT_TRUE(a.has_text_pattern(window));
  EXPECT_TRUE(a.supports_text_selection(window).value_or(false));
  using Texts = std::vector<std::optional<std::string>>;
  // With nothing selected, the call succeeds and returns an empty list. The "failed" default would
  // show up only if the call itself failed.
  EXPECT_EQ(a.selection(window).value_or(Texts{"failed"}), Texts{});

  ASSERT_TRUE(desktop->select(editor, "the meeting is tomorrow"));
  EXPECT_EQ(a.selection(window).value_or(Texts{}), Texts{"the meeting is tomorrow"});
  // The caret sits at 23, the end of "the meeting is tomorrow". Four characters before it ("rrow")
  // and three after it (" at") give "rrow at".
  EXPECT_EQ(a.caret_text(window, 4, 3).value_or(std::nullopt), "rrow at");

  desktop->clipboard().put_text("the meeting was yesterday");
  // Pasting replaces the selection with the clipboard, so the tree must then show the new document
  // and no selection.
  with_ctrl('V');
  EXPECT_EQ(a.document_text(window).value_or(""), "the meeting was yesterday at noon");
  EXPECT_EQ(a.selection(window).value_or(Texts{"failed"}), Texts{});
}

}  // namespace
}  // namespace dikto::platform::sim
