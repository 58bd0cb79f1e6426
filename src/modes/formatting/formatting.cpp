/*
 * Runs the last formatting pass over a dictation. apply_formatting works on a copy of the text: it
 * expands snippets longest trigger first, turns a text that is only a quick-edit phrase into an
 * Undo or DeleteChars action, applies the enabled replacement rules, then trims blanks and tabs. A
 * polished text goes straight to trimming. Every expression is compiled through user_pattern, so
 * each pattern text is compiled once and reused on later dictations. The UTF-8 helpers walk code
 * points forward with text::decode_utf8_at and backward with last_char, and their character counts
 * are what DeleteChars carries.
 */
#include "modes/formatting/formatting.hpp"

#include <algorithm>
#include <array>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "modes/formatting/user_patterns.hpp"

namespace dikto::modes::formatting {
namespace {

// Stripped from both ends before a phrase is compared, so "Scratch that." and "“undo”" still
// match; the array size must equal the number of entries.
constexpr std::array<char32_t, 18> kPhrasePunctuation{
    U'.', U'!', U'?', U',', U';', U':', U'\u2026', U'\u3002', U'\uFF01',
    U'\uFF1F', U'"', U'\'', U'\u201C', U'\u201D', U'\u2018', U'\u2019', U'-', U'\u2014',
};
// Marks that close a sentence for "scratch that": ASCII and full-width forms and the ellipsis.
constexpr std::array<char32_t, 7> kSentenceEnds{U'.', U'!', U'?', U'\u2026', U'\u3002', U'\uFF01', U'\uFF1F'};

constexpr std::string_view kUndoPhrase = "undo";
constexpr std::string_view kDeleteThatPhrase = "delete that";
constexpr std::string_view kScratchThatPhrase = "scratch that";

template <std::size_t N>
bool is_one_of(const std::array<char32_t, N>& set, char32_t c) {
  return std::ranges::find(set, c) != set.end();
}

// The code point that ends at `end` (> 0), and where it starts.
struct LastChar {
  std::size_t start;
  char32_t c;
};
LastChar last_char(std::string_view s, std::size_t end) {
  // Continuation bytes have the form 10xxxxxx; the end - start < 4 bound stops the search at a
  // four-byte sequence.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const text::Decoded d = text::decode_utf8_at(s, start);
  // A stray or truncated sequence is reported as its last byte alone, as U+FFFD, so a backward
  // walk always moves by at least one byte. Example: "é" is C3 A9; from end 2, start reaches 0,
  // the two-byte decode ends at 2, giving {0, U+00E9}.
  if (start + d.length != end || !d.valid) return {end - 1, U'\uFFFD'};
  return {start, d.code_point};
}

// Strips from the front, then from the back; an invalid lead byte stops the front loop, while at
// the back it reads as U+FFFD, which no set here holds.
template <std::size_t N>
std::string_view strip_ends(std::string_view s, const std::array<char32_t, N>& set) {
  while (!s.empty()) {
    const text::Decoded d = text::decode_utf8_at(s, 0);
    if (!d.valid || !is_one_of(set, d.code_point)) break;
    s.remove_prefix(d.length);
  }
  while (!s.empty()) {
    const LastChar last = last_char(s, s.size());
    if (!is_one_of(set, last.c)) break;
    s = s.substr(0, last.start);
  }
  return s;
}

std::uint64_t char_count(std::string_view s) {
  std::uint64_t n = 0;
  // Advances by each decoded length, so the count is in code points, the unit DeleteChars uses.
  for (std::size_t i = 0; i < s.size(); i += text::decode_utf8_at(s, i).length) ++n;
  return n;
}

// Blanks (U+0020) and tabs only.
std::string trim_blanks_and_tabs(std::string_view s) {
  // Empty or all-blank input gives the empty string; once `first` is found, find_last_not_of
  // cannot fail.
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// The characters "scratch that" removes from the previous delivery: its last
// sentence with the white space before it and its final sentence ends.
std::uint64_t last_sentence_chars(std::string_view previous) {
  // Trailing white space is cut first and is never counted. Example: "Hi. How are you?  " gives t
  // = "Hi. How are you?"; the "?" is dropped from body, the walk finds "." at index 2, and " How
  // are you?" counts 13.
  const std::string_view t = text::trim_end(previous);
  std::string_view body = t;
  // Drops the final run of sentence ends ("?!", "...") so the search below finds where the
  // previous sentence ended, not this one.
  while (!body.empty()) {
    const LastChar last = last_char(body, body.size());
    if (!is_one_of(kSentenceEnds, last.c)) break;
    body = body.substr(0, last.start);
  }
  for (std::size_t end = body.size(); end > 0;) {
    const LastChar last = last_char(body, end);
    if (is_one_of(kSentenceEnds, last.c)) return char_count(t.substr(end));
    end = last.start;
  }
  // No earlier sentence end: the whole trimmed delivery counts as one sentence.
  return char_count(t);
}

// The phrase arrives normalised. "delete that" counts the whole previous delivery, trailing white
// space included; "scratch that" measures only a delivery that is not blank. Either falls back to
// fallback_count when its count is 0, and no action results when both are 0.
std::optional<FormattingAction> quick_edit_action(std::string_view phrase, const FormattingInput& input) {
  if (phrase == kUndoPhrase) return Undo{};
  std::uint64_t count = 0;
  if (phrase == kDeleteThatPhrase) {
    count = input.previous_delivery ? char_count(*input.previous_delivery) : 0;
  } else if (input.previous_delivery && !text::trim_end(*input.previous_delivery).empty()) {
    count = last_sentence_chars(*input.previous_delivery);
  }
  if (count == 0) count = input.fallback_count;
  if (count == 0) return std::nullopt;
  return DeleteChars{count};
}

void replace_matches(std::string& text, std::string_view expression, std::string_view replacement) {
  // An expression that cannot be compiled leaves the text as it was.
  if (auto pattern = user_pattern(expression)) text = pattern->replace_all(text, replacement);
}

}  // namespace

FormattingResult apply_formatting(std::string_view text, const FormattingInput& input) {
  FormattingResult result;
  if (input.polished) {
    result.text = trim_blanks_and_tabs(text);
    return result;
  }
  std::string current(text);

  std::vector<const config::Snippet*> snippets;
  snippets.reserve(input.snippets.size());
  for (const auto& snippet : input.snippets) snippets.push_back(&snippet);
  // Pointers are sorted, leaving the caller's span untouched. stable_sort keeps list order among
  // triggers of equal byte length. The longest trigger runs first, so a shorter trigger inside it
  // cannot rewrite it first.
  std::ranges::stable_sort(snippets, std::greater<>{}, [](const config::Snippet* s) { return s->trigger.size(); });
  for (const config::Snippet* snippet : snippets) {
    // Escaped so the trigger matches literally; an empty trigger is skipped.
    if (!snippet->trigger.empty()) replace_matches(current, regex::Regex::escape(snippet->trigger), snippet->expansion);
  }

  if (input.quick_edits) {
    // Runs after the snippets, so a snippet that expands to a quick-edit phrase triggers the edit.
    // The whole text must be the phrase, not merely contain it.
    const std::string phrase = normalize_phrase(current);
    if (phrase == kUndoPhrase || phrase == kDeleteThatPhrase || phrase == kScratchThatPhrase) {
      if (auto action = quick_edit_action(phrase, input)) result.actions.push_back(*action);
      // The phrase itself is never delivered, even when no action results.
      current.clear();
    }
  }

  for (const config::FormattingRule& rule : input.rules) {
    if (!rule.enabled) continue;
    // A literal rule is escaped; the empty check below skips a rule whose expression is empty.
    const std::string expression = rule.is_regex ? rule.pattern : regex::Regex::escape(rule.pattern);
    if (!expression.empty()) replace_matches(current, expression, rule.replacement);
  }

  result.text = trim_blanks_and_tabs(current);
  return result;
}

bool quick_edits_enabled(const config::AppConfig& config) {
  // A command entry with this id, enabled or not, overrides the formatting switch.
  const auto found = std::ranges::find(config.commands, "builtin-quick-edits", &config::VoiceCommandItem::id);
  return found != config.commands.end() ? found->enabled : config.formatting.voice_commands;
}

std::string normalize_phrase(std::string_view text) {
  // Example: "  Scratch   That! " is trimmed, loses "!", has its blanks collapsed and is lowered
  // to "scratch that".
  const std::string_view stripped = strip_ends(text::trim(text), kPhrasePunctuation);
  std::string out;
  std::size_t start = 0;
  // Appends the word between start and end, joined by one blank; empty runs left by consecutive
  // white space are skipped.
  auto close = [&](std::size_t end) {
    if (end <= start) return;
    if (!out.empty()) out += ' ';
    out.append(stripped.substr(start, end - start));
  };
  for (std::size_t i = 0; i < stripped.size();) {
    const text::Decoded d = text::decode_utf8_at(stripped, i);
    // Only a valid code point that text::is_white_space accepts splits words; invalid bytes stay
    // inside the word.
    if (d.valid && text::is_white_space(d.code_point)) {
      close(i);
      start = i + d.length;
    }
    i += d.length;
  }
  close(stripped.size());
  // Only ASCII letters are lowered, so non-ASCII letters must match exactly.
  return text::to_ascii_lower(out);
}

bool is_undo_phrase(std::string_view text) {
  const std::string phrase = normalize_phrase(text);
  return phrase == kScratchThatPhrase || phrase == kDeleteThatPhrase || phrase == kUndoPhrase;
}

}  // namespace dikto::modes::formatting
