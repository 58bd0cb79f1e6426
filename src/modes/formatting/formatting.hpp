#pragma once
// The last pass over a dictation's text before delivery: the user's snippets,
// the quick-edit phrases ("scratch that", "delete that", "undo") turned into
// edit actions, the replacement rules, and trimming. A text that an accepted
// language-model polish produced is only trimmed. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/app_config.hpp"

namespace dikto::modes::formatting {

// Undo the last edit in the target application.
struct Undo {
  friend bool operator==(const Undo&, const Undo&) = default;
};
// Delete this many characters (Unicode scalar values) before the cursor.
struct DeleteChars {
  std::uint64_t count = 0;
  friend bool operator==(const DeleteChars&, const DeleteChars&) = default;
};
using FormattingAction = std::variant<Undo, DeleteChars>;

struct FormattingResult {
  std::string text;                       // what to deliver, possibly empty
  std::vector<FormattingAction> actions;  // carried out first, in order (at most one)
  friend bool operator==(const FormattingResult&, const FormattingResult&) = default;
};

// What one pass works from besides the text.
struct FormattingInput {
  std::span<const config::FormattingRule> rules;
  std::span<const config::Snippet> snippets;
  // The characters of the last delivery as recorded, for a quick edit that
  // has no previous text to measure (0: none).
  std::uint64_t fallback_count = 0;
  // The text delivered last, when known.
  std::optional<std::string_view> previous_delivery;
  // The text is an accepted language-model polish: it is only trimmed.
  bool polished = false;
  // From quick_edits_enabled().
  bool quick_edits = false;
};

// 1. A polished text: blanks and tabs trimmed at both ends, nothing else.
// 2. Snippets, longest trigger (in bytes) first, matched literally ignoring
//    case anywhere in the text; the expansion is a replacement template.
// 3. With quick edits on, a text whose normalised form is a quick-edit phrase
//    becomes empty and gives its action: "undo" Undo; "delete that" deletes the
//    whole previous delivery; "scratch that" its last sentence with the white
//    space before it; no action when the count is 0.
// 4. Each enabled rule with a non-empty expression (the pattern, escaped when
//    literal), ignoring case, replaces every match by its template; a rule
//    whose expression cannot be built is skipped.
// 5. Blanks and tabs trimmed at both ends.
// Templates: "$n", "${n}", "$name", "${name}" insert a group ("" when there is
// none), "$$" a dollar sign, any other "$" stays.
FormattingResult apply_formatting(std::string_view text, const FormattingInput& input);

// The switch of the "builtin-quick-edits" voice command when the settings
// have one, else the voice-commands switch of the formatting settings.
bool quick_edits_enabled(const config::AppConfig& config);

// Trimmed, stripped at both ends of . ! ? , ; : … 。 ！ ？ " ' “ ” ‘ ’ - —,
// words joined by one blank, ASCII letters lower-cased.
std::string normalize_phrase(std::string_view text);

// The normalised text is "scratch that", "delete that" or "undo".
bool is_undo_phrase(std::string_view text);

}  // namespace dikto::modes::formatting
