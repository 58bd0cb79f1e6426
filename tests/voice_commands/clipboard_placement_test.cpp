/*
 * Tests the clipboard-placement helpers. These detect a spoken reference to the clipboard and a
 * named position, append clipboard text, accept or reject a model's placement answer, build the
 * placement prompt, and build a size-limited context block from the selection and clipboard.
 */
#include "voice_commands/clipboard_placement.hpp"

#include <gtest/gtest.h>

namespace dikto::voice_commands {
namespace {

TEST(ClipboardPlacement, PhraseTests) {
  struct Case {
    std::string_view text;
    bool reference, position;
  } cases[] = {
      {"Paste my clipboard in my message after hello", true, true},
      {"check my clipboard", false, false},
      {"What I've copied, put it in my message", true, false},
      {"my clipboards in my messages", true, false},
      {"WHAT IVE COPIED goes in what I say next at the end", true, true},
      {"after the first word", false, true},
      {"at the end", false, true},
      {"in my message", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_clipboard_reference(c.text), c.reference) << c.text;
    EXPECT_EQ(has_insert_position(c.text), c.position) << c.text;
  }
}

TEST(ClipboardPlacement, AppendAndVerify) {
  // Both sides are trimmed and joined with a space. Text that already ends with the clipboard
  // string is not appended again, and a blank side is dropped.
  EXPECT_EQ(append_clipboard_text(" Thanks, see the link ", "the link"), "Thanks, see the link");
  EXPECT_EQ(append_clipboard_text("Thanks", " the link "), "Thanks the link");
  EXPECT_EQ(append_clipboard_text("  ", " the link "), "the link");
  EXPECT_EQ(append_clipboard_text(" Thanks ", " "), "Thanks");

  struct Case {
    std::string_view message, clipboard, answer;
    std::optional<std::string_view> want;
  } cases[] = {
      {"Hi Sam, here it is.", "XYZ-123", "Hi Sam, here it is: XYZ-123.", std::nullopt},
      {"Hi Sam, here it is.", "XYZ-123", " Hi Sam, here it is. XYZ-123\n", "Hi Sam, here it is. XYZ-123"},
      {"Hi Sam, here it is.", "XYZ-123", "XYZ-123 Hi Sam, XYZ-123 here it is.", std::nullopt},
      {"Hi  Sam,\nhere it is.", "XYZ-123", "Hi Sam, XYZ-123 here   it is.", "Hi Sam, XYZ-123 here   it is."},
      {"Hi Sam", "aa", "Hi aaa Sam", std::nullopt},  // "aaa" holds one non-overlapping "aa" but leaves an "a"
      {"Hi Sam", "XYZ", "Hi Sam", std::nullopt},
      {"", "XYZ", "XYZ", std::nullopt},
      {"Hi", " ", "Hi", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_clipboard_placement(c.message, c.clipboard, c.answer), c.want) << c.answer;
  }
}

TEST(ClipboardPlacement, Prompt) {
  // All three inputs are trimmed and appear in the order clipboard, message, placement
  // instruction.
  EXPECT_EQ(build_clipboard_placement_prompt(" at the end ", " Hi Sam ", " XYZ "),
            "Insert the clipboard string into the dictated message at the place the speaker named. Return only the "
            "message. Do not change any other words.\n"
            "\n"
            "Clipboard:\n"
            "\"\"\"\n"
            "XYZ\n"
            "\"\"\"\n"
            "\n"
            "Dictated message:\n"
            "\"\"\"\n"
            "Hi Sam\n"
            "\"\"\"\n"
            "\n"
            "Placement instruction:\n"
            "at the end");
}

TEST(ContextBlock, PartsAndCuts) {
  const std::string long_selection(3000, 's');
  // The block is capped at 2000 characters. For the 3000-character selection, the 11-character
  // heading leaves 1989 's' characters, then an ellipsis. The clipboard is dropped for lack of
  // room. Blank parts are skipped, and with both blank there is no block.
  const std::string cut = std::string(2000, 's') + "\u2026";
  struct Case {
    std::string_view name;
    std::optional<std::string_view> selection, clipboard;
    std::optional<std::string> want;
  } cases[] = {
      {"clipboard only", std::nullopt, " copied ", "Clipboard:\ncopied"},
      {"selection only", " picked ", "  ", "Selection:\npicked"},
      {"both", "picked", "copied", "Selection:\npicked\n\nClipboard:\ncopied"},
      {"neither", " ", std::nullopt, std::nullopt},
      {"the selection fills the block", long_selection, "copied", ("Selection:\n" + cut).substr(0, 2000) + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_context_block(c.selection, c.clipboard), c.want) << c.name;
}

}  // namespace
}  // namespace dikto::voice_commands
