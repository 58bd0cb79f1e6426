/*
 * Turns transcripts into capture actions using fixed phrase tables that Tables converts once into
 * word phrases. parse_capture_command matches triggers at the first meaningful word and keeps the
 * raw words after the longest match. extract_capture_content moves a word cursor past lead-ins,
 * one phrase of the action's kind and a "that says" or "saying" joiner. capture_action_from_choice
 * maps a confident choice name to a kind and keeps the whole transcript.
 */
#include "voice_commands/capture.hpp"

#include <array>
#include <span>

#include "core/text.hpp"
#include "voice_commands/matching.hpp"
#include "voice_commands/words.hpp"

namespace dikto::voice_commands {
namespace {

struct CaptureTrigger {
  std::string_view phrase;
  CaptureKind kind;
  SearchTarget target = SearchTarget::configured_engine;
};

// Must stay row-aligned with Tables::triggers, which is built from it in order;
// parse_capture_command indexes both by the same row.
constexpr std::array<CaptureTrigger, 16> kCaptureTriggers = {{
    {"ask perplexity", CaptureKind::search, SearchTarget::perplexity},
    {"online search", CaptureKind::search},
    {"remember this", CaptureKind::note},
    {"open website", CaptureKind::link},
    {"new reminder", CaptureKind::note},
    {"search for", CaptureKind::search},
    {"ask google", CaptureKind::search, SearchTarget::google},
    {"copy this", CaptureKind::copy},
    {"copy that", CaptureKind::copy},
    {"save note", CaptureKind::note},
    {"new note", CaptureKind::note},
    {"new task", CaptureKind::note},
    {"look up", CaptureKind::search},
    {"go to", CaptureKind::link},
    {"youtube", CaptureKind::search, SearchTarget::youtube},
    {"maps", CaptureKind::search, SearchTarget::google_maps},
}};

// The content lead-ins: the matcher's lead-ins and two more.
std::vector<Phrase> content_lead_ins() {
  std::vector<Phrase> phrases = make_phrases(kLeadInPhrases);
  phrases.push_back(make_phrase("i want you to"));
  phrases.push_back(make_phrase("i need you to"));
  return phrases;
}

// Tried in order, and the first match wins, so longer phrases come before their prefixes: with
// "take a note" first, "take a note to buy milk" would keep "to buy milk".
constexpr std::array<std::string_view, 23> kNotePhrases = {
    "create a new note that says", "create a note that says", "make a new note that says", "make a note that says",
    "save a new note that says",   "save a note that says",   "take a note that says",     "new note that says",
    "create a new note",           "create a note",           "make a new note",           "make a note",
    "jot this down",               "jot down",                "take a note to",            "take a note",
    "save a note",                 "save note",               "new note",                  "remind me to",
    "set a reminder to",           "remember to",             "remember this",
};
// The same first-match order applies here: "search the web for cats" meets "search the web for"
// before "search" and leaves "cats".
constexpr std::array<std::string_view, 16> kSearchPhrases = {
    "search online everything related to", "search the web for", "search online for", "search github for",
    "search google for", "search youtube for", "search for", "online search for", "online search", "look up",
    "ask google about", "ask google", "ask perplexity", "google", "search", "find",
};
constexpr std::array<std::string_view, 7> kOpenUrlPhrases = {
    "open the website", "open website", "open the url", "open url", "navigate to", "go to", "open",
};
constexpr std::array<std::string_view, 6> kCopyPhrases = {
    "copy this to the clipboard", "copy this to clipboard", "copy to clipboard", "copy this", "copy that", "copy",
};

struct Tables {
  std::vector<Phrase> triggers;
  std::vector<Phrase> lead_ins = content_lead_ins();
  std::vector<Phrase> note = make_phrases(kNotePhrases);
  std::vector<Phrase> search = make_phrases(kSearchPhrases);
  std::vector<Phrase> open_url = make_phrases(kOpenUrlPhrases);
  std::vector<Phrase> clipboard = make_phrases(kCopyPhrases);

  Tables() {
    for (const CaptureTrigger& t : kCaptureTriggers) triggers.push_back(make_phrase(t.phrase));
  }
  // The kind phrases of an action, none for the kinds without.
  const std::vector<Phrase>* kind_phrases(const config::CommandActionSpec& action) const {
    if (std::holds_alternative<config::NoteAction>(action)) return &note;
    if (std::holds_alternative<config::SearchAction>(action)) return &search;
    if (std::holds_alternative<config::OpenUrlAction>(action)) return &open_url;
    if (std::holds_alternative<config::ClipboardAction>(action)) return &clipboard;
    return nullptr;
  }
};

const Tables& tables() {
  // Built on the first call, with initialisation that C++ makes thread-safe, and shared by every
  // later call.
  static const Tables t;
  return t;
}

}  // namespace

std::optional<CaptureAction> parse_capture_command(std::string_view transcript) {
  const std::string_view trimmed = text::trim(transcript);
  const Words words = split_words(trimmed);
  // Equals size() for an empty transcript or one made only of fillers, which yields no action.
  const std::size_t f = words.first_meaningful();
  if (f == words.size()) return std::nullopt;
  const std::span<const std::string> t(words.norm.data() + f, words.size() - f);
  std::optional<std::size_t> best;
  for (std::size_t row = 0; row < kCaptureTriggers.size(); ++row) {
    const Phrase& phrase = tables().triggers[row];
    if (!phrase_at(t, 0, phrase)) continue;
    // The trigger with the most words wins; the strict > keeps the earlier row on a tie.
    if (!best || phrase.size() > tables().triggers[*best].size()) best = row;
  }
  if (!best) return std::nullopt;
  const CaptureTrigger& trigger = kCaptureTriggers[*best];
  // The text is the raw words after the trigger, counted from the whole word list: "new note buy
  // milk" gives a note with "buy milk".
  return CaptureAction{trigger.kind, words.join_raw(f + tables().triggers[*best].size()), trigger.target};
}

bool is_capture_command(std::string_view transcript) { return parse_capture_command(transcript).has_value(); }

std::string extract_capture_content(const config::CommandActionSpec& action, std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return {};
  const Words words = split_words(trimmed);
  const std::size_t d = words.size();
  const std::span<const std::string> t(words.norm);

  std::size_t g = 0;
  // Strips lead-ins repeatedly, in any order, until none matches at the cursor.
  for (bool advanced = true; advanced;) {
    advanced = false;
    for (const Phrase& lead_in : tables().lead_ins) {
      if (phrase_at(t, g, lead_in)) {
        g += lead_in.size();
        advanced = true;
        break;
      }
    }
  }
  if (const std::vector<Phrase>* phrases = tables().kind_phrases(action)) {
    for (const Phrase& phrase : *phrases) {
      // The strict < demands a word after the phrase: for a note, "make a note" alone (0 + 3 < 3
      // fails) stays as the content.
      if (g + phrase.size() < d && phrase_at(t, g, phrase)) {
        g += phrase.size();
        break;
      }
    }
  }
  // The joiner is also dropped only when a word follows it. Trace: "i want you to make a note that
  // says buy milk" has 11 words; the lead-in sets g to 4, "make a note that says" moves it to 9,
  // and the content is "buy milk".
  if (g + 2 < d && t[g] == "that" && t[g + 1] == "says") {
    g += 2;
  } else if (g + 1 < d && t[g] == "saying") {
    g += 1;
  }
  std::string content = words.join_raw(g);
  // When the lead-ins used up every word, the whole trimmed text is returned instead.
  if (text::is_blank(content)) return std::string(trimmed);
  return content;
}

std::optional<CaptureAction> capture_action_from_choice(std::string_view transcript, double action_score,
                                                        std::string_view choice, double choice_confidence) {
  // An unconfident decision yields nothing, whatever it chose.
  if (!choice_is_confident(action_score, choice_confidence)) return std::nullopt;
  const std::string_view trimmed = text::trim(transcript);
  if (trimmed.empty()) return std::nullopt;
  const std::string_view c = strip_command_prefix(text::trim(choice));
  // No trigger is cut here: the whole trimmed transcript becomes the text.
  CaptureAction action{.text = std::string(trimmed)};
  if (c == "note" || c == "builtin-save-note") {
    action.kind = CaptureKind::note;
  } else if (c == "search" || c == "builtin-web-search") {
    action.kind = CaptureKind::search;
  } else if (c == "builtin-ask-google") {
    action.kind = CaptureKind::search;
    action.target = SearchTarget::google;
  } else if (c == "open_url" || c == "builtin-open-url") {
    action.kind = CaptureKind::link;
  } else if (c == "clipboard" || c == "builtin-copy-clipboard") {
    action.kind = CaptureKind::copy;
  } else {
    return std::nullopt;
  }
  return action;
}

}  // namespace dikto::voice_commands
