/*
 * Decides whether a finished transcript starts with a voice command and, if so, which one and what
 * text it acts on. Words are split and normalised, filler lead-ins are skipped, and each enabled
 * command's prefix, exact and selection-intent triggers are tried at the first word and after the
 * lead-ins; the latest-starting, longest match wins. The Ask prefix, the spoken press-enter tail
 * and the mapping of decision keywords to built-in ids build on that match or on the same word
 * splitting. No state is kept between calls except the lead-in phrases, which are normalised once.
 */
#include "voice_commands/matching.hpp"

#include <array>
#include <cmath>

#include "core/text.hpp"
#include "voice_commands/words.hpp"

namespace dikto::voice_commands {
namespace {

using config::TriggerMatchKind;
using config::VoiceCommandItem;

constexpr std::string_view kAskId = "builtin-ask-dikto";
constexpr std::string_view kPressEnterId = "builtin-press-enter";

// Built on first use and then shared by every call.
const std::vector<Phrase>& lead_ins() {
  static const std::vector<Phrase> phrases = make_phrases(kLeadInPhrases);
  return phrases;
}

// Commands with these ids are never chosen by match_voice_command, whatever their trigger kind;
// the press-enter tail is recognised by match_press_enter.
bool never_matched(const VoiceCommandItem& command) {
  return command.id == "builtin-spoken-punctuation" || command.id == "builtin-quick-edits" ||
         command.id == kPressEnterId;
}

// The best match so far. The pointers refer into settings.commands and that command's triggers and
// are valid only during the call; start and length count normalised words from the first
// meaningful word.
struct Candidate {
  const VoiceCommandItem* command;
  const std::string* trigger;
  std::size_t start;
  std::size_t length;
  std::string payload;
};

// The trigger's word count when its words (those that normalise to something)
// equal words[at ...]; none otherwise, and for a trigger without words.
std::optional<std::size_t> trigger_at(std::string_view trigger, std::span<const std::string> words, std::size_t at,
                                      std::string& scratch) {
  // k counts only the trigger words that normalise to something, so punctuation-only words neither
  // match nor shift the position. A trigger longer than the remaining words fails, and one with no
  // such words (k == 0) never matches.
  std::size_t k = 0;
  bool matches = true;
  for_each_word(trigger, [&](std::string_view word) {
    normalize_into(scratch, word);
    if (scratch.empty()) return true;
    matches = at + k < words.size() && words[at + k] == scratch;
    ++k;
    return matches;
  });
  if (!matches || k == 0) return std::nullopt;
  return k;
}

// The payload of a prefix trigger that ends before raw word i.
std::string prefix_payload(const VoiceCommandItem& command, const Words& words, std::size_t i) {
  const std::size_t n = words.size();
  // At the end of the transcript the payload is empty. A note drops a leading "that says" and a
  // search drops a leading "about" or "for", so "search for cats" gives "cats".
  if (i < n) {
    if (std::holds_alternative<config::NoteAction>(command.action) && words.norm[i] == "that" && i + 1 < n &&
        words.norm[i + 1] == "says") {
      i += 2;
    } else if (std::holds_alternative<config::SearchAction>(command.action) &&
               (words.norm[i] == "about" || words.norm[i] == "for")) {
      i += 1;
    }
  }
  return words.join_raw(i);
}

}  // namespace

std::optional<VoiceCommandMatch> match_voice_command(std::string_view transcript, bool has_selection,
                                                     const config::AppConfig& settings) {
  const std::string_view trimmed = text::trim(transcript);
  if (trimmed.empty()) return std::nullopt;
  const Words words = split_words(trimmed);
  // f skips leading words without meaning, and if none is left nothing matches. t and m count
  // normalised words from f, so a position p in t is raw word f + p.
  const std::size_t f = words.first_meaningful();
  if (f == words.size()) return std::nullopt;
  const std::span<const std::string> t(words.norm.data() + f, words.size() - f);
  const std::size_t m = t.size();

  std::size_t s = 0;
  // Lead-ins are stripped repeatedly, taking the first matching phrase in each round. "okay so
  // please open notes" (m = 5) skips "okay so", then "please", so s = 3. The test s + size < m
  // always leaves one word, so a transcript made only of filler is never fully consumed.
  for (bool advanced = true; advanced;) {
    advanced = false;
    for (const Phrase& lead_in : lead_ins()) {
      if (s + lead_in.size() < m && phrase_at(t, s, lead_in)) {
        s += lead_in.size();
        advanced = true;
        break;
      }
    }
  }
  // With no lead-in there is only the one start.
  const std::array<std::size_t, 2> starts = {0, s};
  const std::size_t start_count = s == 0 ? 1 : 2;

  std::optional<Candidate> best;
  std::string scratch;
  for (const VoiceCommandItem& command : settings.commands) {
    if (!command.enabled || never_matched(command)) continue;
    // Commands needing a selection are dropped when none was captured, and suffix and inline
    // triggers are never matched here.
    if (!has_selection && command.selection_requirement == config::SelectionRequirement::required) continue;
    if (command.trigger_match == TriggerMatchKind::suffix || command.trigger_match == TriggerMatchKind::inline_)
      continue;
    for (const std::string& trigger : command.triggers) {
      for (std::size_t k = 0; k < start_count; ++k) {
        const std::size_t p = starts[k];
        const std::optional<std::size_t> matched = trigger_at(trigger, t, p, scratch);
        if (!matched) continue;
        const std::size_t length = *matched;
        // A later start beats an earlier one, so a trigger after the lead-ins wins over one that
        // begins with a filler. At the same start a longer trigger wins, and on a full tie the
        // first command and trigger in settings order stays.
        if (best && (p < best->start || (p == best->start && length <= best->length))) continue;
        std::string payload;
        switch (command.trigger_match) {
          case TriggerMatchKind::prefix:
            // With a selection, edit-selection takes the whole trimmed transcript, trigger
            // included. Otherwise the payload is cut from the raw words after the trigger,
            // starting at raw index f + p + length.
            payload = command.id == "builtin-edit-selection" && has_selection
                          ? std::string(trimmed)
                          : prefix_payload(command, words, f + p + length);
            break;
          case TriggerMatchKind::exact:
            // An exact trigger must cover every remaining word and gets an empty payload: "open
            // notes" matches "open notes" but not "open notes now".
            if (m - p != length) continue;
            break;
          case TriggerMatchKind::selection_intent:
            if (!has_selection) continue;
            payload = std::string(trimmed);
            break;
          default:
            continue;
        }
        best = Candidate{&command, &trigger, p, length, std::move(payload)};
      }
    }
  }
  if (!best) return std::nullopt;
  return VoiceCommandMatch{*best->command, *best->trigger, std::move(best->payload)};
}

std::string match_ask_command(std::string_view transcript, bool ask_mode, bool has_selection,
                              const config::AppConfig& settings) {
  // Outside Ask mode, or when the transcript already is a command, the text is returned untrimmed.
  if (!ask_mode || match_voice_command(transcript, has_selection, settings)) return std::string(transcript);
  for (const VoiceCommandItem& command : settings.commands) {
    // Only the first enabled Ask entry is consulted. The break after its triggers means that if
    // all its triggers are blank, the transcript comes back unchanged.
    if (command.id != kAskId || !command.enabled) continue;
    for (const std::string& trigger : command.triggers) {
      const std::string_view t = text::trim(trigger);
      if (!t.empty()) return std::string(t) + ", " + std::string(text::trim(transcript));
    }
    break;
  }
  return std::string(transcript);
}

std::pair<std::string, bool> match_press_enter(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  const Words words = split_words(trimmed);
  const std::size_t n = words.size();
  if (n < 2 || words.norm[n - 2] != "press" || (words.norm[n - 1] != "enter" && words.norm[n - 1] != "return"))
    return {std::string(trimmed), false};
  std::string rest;
  // The rest is rebuilt from raw words joined by single spaces: "hello there press enter" gives
  // ("hello there", true), and "press enter" alone gives ("", true).
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (i > 0) rest.push_back(' ');
    rest.append(words.raw[i]);
  }
  return {std::move(rest), true};
}

bool ends_with_press_enter(std::string_view text) { return match_press_enter(text).second; }

bool press_enter_enabled(const config::AppConfig& settings) {
  for (const VoiceCommandItem& command : settings.commands) {
    // The first command with the press-enter id decides, and the legacy setting turns the tail on
    // even while that command is disabled.
    if (command.id == kPressEnterId) return command.enabled || settings.voice_capture_press_enter;
  }
  return settings.voice_capture_press_enter;
}

std::optional<VoiceCommandItem> find_voice_command(std::string_view id, const config::AppConfig& settings) {
  const std::string_view trimmed = text::trim(id);
  if (trimmed.empty()) return std::nullopt;
  auto by_id = [&](std::string_view wanted) -> std::optional<VoiceCommandItem> {
    for (const VoiceCommandItem& command : settings.commands)
      if (command.id == wanted) return command;
    return std::nullopt;
  };
  // An exact id wins; otherwise the keyword is mapped (for example "search" to
  // "builtin-web-search") and looked up again.
  if (auto found = by_id(trimmed)) return found;
  if (auto builtin = builtin_command_id(trimmed)) return by_id(*builtin);
  return std::nullopt;
}

std::string_view strip_command_prefix(std::string_view keyword) {
  constexpr std::string_view kPrefix = "command:";
  if (keyword.size() > 7 && keyword.starts_with(kPrefix)) keyword.remove_prefix(kPrefix.size());
  return keyword;
}

std::optional<std::string> builtin_command_id(std::string_view keyword) {
  const std::string_view k = strip_command_prefix(text::trim(keyword));
  if (k.empty() || k == "none" || k == "dictate" || k == "keep_current") return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kBuiltins = {{
      {"note", "builtin-save-note"},
      {"search", "builtin-web-search"},
      {"open_url", "builtin-open-url"},
      {"clipboard", "builtin-copy-clipboard"},
      {"summarize", "builtin-summarize"},
      {"ask_dikto", "builtin-ask-dikto"},
      {"edit_selection", "builtin-edit-selection"},
      {"translate_selection", "builtin-translate-selection"},
  }};
  for (const auto& [word, id] : kBuiltins)
    if (k == word) return std::string(id);
  // An unknown keyword passes through as a command id, so a user command can be chosen by its id.
  return std::string(k);
}

bool choice_is_confident(double action_score, double choice_confidence) {
  // NaN and infinities fail: (0.6, 0.42) passes, while (0.59, 0.9) does not.
  return std::isfinite(action_score) && action_score >= 0.6 && std::isfinite(choice_confidence) &&
         choice_confidence >= 0.42;
}

std::optional<std::string> resolve_choice_command_id(std::string_view transcript, double action_score,
                                                     std::string_view choice, double choice_confidence,
                                                     const std::vector<VoiceCommandItem>& commands) {
  if (!choice_is_confident(action_score, choice_confidence) || text::is_blank(transcript)) return std::nullopt;
  std::optional<std::string> id = builtin_command_id(choice);
  if (!id || commands.empty()) return id;
  for (const VoiceCommandItem& command : commands) {
    if (command.id == *id) return command.enabled ? id : std::nullopt;
  }
  // Reached only when the mapped id is not in the list. If any listed command is built-in, nothing
  // runs. Otherwise only the capture keywords yield their id, so "command:search" gives
  // "builtin-web-search".
  const std::string_view keyword = strip_command_prefix(text::trim(choice));
  const bool capture_keyword = keyword == "note" || keyword == "search" || keyword == "open_url" ||
                               keyword == "clipboard" || keyword == "edit_selection";
  for (const VoiceCommandItem& command : commands)
    if (command.is_builtin) return std::nullopt;
  return capture_keyword ? id : std::nullopt;
}

}  // namespace dikto::voice_commands
