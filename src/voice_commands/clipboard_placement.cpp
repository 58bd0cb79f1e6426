/*
 * Handles dictated messages that place copied text. Substring tests on ASCII-lowercased text spot
 * a clipboard reference and a placement, and append_clipboard_text joins the two without a model.
 * A placement prompt is built for a language model, and verify_clipboard_placement accepts its
 * answer only if removing one clipboard occurrence restores the message. build_context_block
 * assembles the labelled selection and clipboard context under a length cap.
 */
#include "voice_commands/clipboard_placement.hpp"

#include <array>

#include "core/text.hpp"
#include "voice_commands/words.hpp"
#include "delivery/context.hpp"

namespace dikto::voice_commands {
namespace {

constexpr std::array<std::string_view, 4> kClipboardPhrases = {"clipboard", "what i copied", "what i've copied",
                                                               "what ive copied"};
constexpr std::array<std::string_view, 9> kMessagePhrases = {
    "dictate next",       "dictation below",   "next dictation", "what i say next", "what i dictate next",
    "in what i dictate", "in what i say",     "in that message", "in my message",
};
constexpr std::array<std::string_view, 12> kPlacementPhrases = {
    "after the first sentence", "after the first", "after hello",     "put it after",
    "place it after",           "insert it after", "put it before",   "place it before",
    "before the last",          "at the end",      "at the start",    "at the beginning",
};

// The cap is applied to each value and to the whole block, through delivery::truncate_chars.
constexpr std::size_t kContextLimit = 2000;

// White-space runs as single spaces, none at either end.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_utf8_at(text, i);
    // Decoding UTF-8 lets non-ASCII white space collapse too; undecodable bytes are copied
    // unchanged.
    if (d.valid && text::is_white_space(d.code_point)) {
      // A space is owed only after some output and is written before the next non-space, so "  a
      // \n b " becomes "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

}  // namespace

bool find_clipboard_reference(std::string_view transcript) {
  const std::string lowered = text::to_ascii_lower(transcript);
  // Both phrase lists must match, in any order.
  return contains_any(lowered, kClipboardPhrases) && contains_any(lowered, kMessagePhrases);
}

bool has_insert_position(std::string_view instruction) {
  return contains_any(text::to_ascii_lower(instruction), kPlacementPhrases);
}

std::string append_clipboard_text(std::string_view message, std::string_view clipboard) {
  const std::string_view m = text::trim(message);
  const std::string_view c = text::trim(clipboard);
  if (c.empty()) return std::string(m);
  if (m.empty()) return std::string(c);
  // Avoids doubling: "say hello now" with "hello" stays as it is, while "hi" with "there" gives
  // "hi there".
  if (m.find(c) != std::string_view::npos) return std::string(m);
  return std::string(m) + " " + std::string(c);
}

std::string build_clipboard_placement_prompt(std::string_view instruction, std::string_view message,
                                             std::string_view clipboard) {
  std::string prompt =
      "Insert the clipboard string into the dictated message at the place the speaker named. Return only the "
      "message. Do not change any other words.\n\nClipboard:\n\"\"\"\n";
  prompt.append(text::trim(clipboard));
  prompt += "\n\"\"\"\n\nDictated message:\n\"\"\"\n";
  prompt.append(text::trim(message));
  prompt += "\n\"\"\"\n\nPlacement instruction:\n";
  prompt.append(text::trim(instruction));
  return prompt;
}

std::optional<std::string> verify_clipboard_placement(std::string_view message, std::string_view clipboard,
                                                      std::string_view answer) {
  const std::string_view m = text::trim(message);
  const std::string_view c = text::trim(clipboard);
  const std::string_view a = text::trim(answer);
  if (m.empty() || c.empty() || a.empty()) return std::nullopt;
  std::size_t count = 0;
  std::size_t found = std::string_view::npos;
  // Counts non-overlapping occurrences, resuming after each match, and keeps the first position.
  for (std::size_t at = a.find(c); at != std::string_view::npos; at = a.find(c, at + c.size())) {
    if (++count == 1) found = at;
  }
  // Zero or several occurrences reject the answer.
  if (count != 1) return std::nullopt;
  std::string without(a.substr(0, found));
  without.append(a.substr(found + c.size()));
  // Cutting the one occurrence must give back the message up to white space: message "Hi there",
  // clipboard "abc" and answer "Hi abc there" leave "Hi  there", which collapses to "Hi there" and
  // passes.
  if (collapse_white_space(without) != collapse_white_space(m)) return std::nullopt;
  return std::string(a);
}

std::optional<std::string> build_context_block(std::optional<std::string_view> selection,
                                               std::optional<std::string_view> clipboard) {
  std::string block;
  auto add = [&](std::string_view label, std::optional<std::string_view> value) {
    // Absent and blank values add nothing; Selection always comes before Clipboard.
    const std::string_view v = text::trim(value.value_or(""));
    if (v.empty()) return;
    if (!block.empty()) block += "\n\n";
    block.append(label).append(":\n").append(delivery::truncate_chars(v, kContextLimit));
  };
  add("Selection", selection);
  add("Clipboard", clipboard);
  if (block.empty()) return std::nullopt;
  // Cut again, since two full values plus their labels exceed the limit.
  return delivery::truncate_chars(block, kContextLimit);
}

}  // namespace dikto::voice_commands
