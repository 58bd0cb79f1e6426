#pragma once
// A dictated message that says where the copied text goes ("put what I
// copied at the end of my message"): the tests that recognise such a request,
// the prompt that asks a language model to place the clipboard text, and the
// check of its answer. With the "Selection:" / "Clipboard:" context block of
// voice-command prompts. All are pure.

#include <optional>
#include <string>
#include <string_view>

namespace dikto::voice_commands {

// Names the clipboard ("clipboard", "what i copied"...) and the message
// ("in my message", "what i say next"...); substring tests on the text
// lower-cased in ASCII.
bool find_clipboard_reference(std::string_view transcript);
// Names a place ("at the end", "after the first"...).
bool has_insert_position(std::string_view instruction);

// The message and the clipboard text joined by a space (trimmed; either alone
// when the other is empty; the message alone when it holds the clipboard text).
std::string append_clipboard_text(std::string_view message, std::string_view clipboard);

std::string build_clipboard_placement_prompt(std::string_view instruction, std::string_view message,
                                             std::string_view clipboard);

// The trimmed answer when it is the message with the clipboard text inserted
// exactly once (white space aside); none otherwise.
std::optional<std::string> verify_clipboard_placement(std::string_view message, std::string_view clipboard,
                                                      std::string_view answer);

// "Selection:\n<text>" and "Clipboard:\n<text>" for the values that are not
// blank, each cut to 2000 characters, joined by an empty line and cut again.
std::optional<std::string> build_context_block(std::optional<std::string_view> selection,
                                               std::optional<std::string_view> clipboard);

}  // namespace dikto::voice_commands
