#pragma once
// Capture commands: the quick actions that work without any configured voice
// command ("new note ...", "online search ...", "go to ...", "copy this ...").
// A transcript becomes a CaptureAction; the content of a capture-like voice
// command is cut out of a longer sentence. All are pure.

#include <optional>
#include <string>
#include <string_view>

#include "config/mode_records.hpp"

namespace dikto::voice_commands {

// Where a search goes; configured_engine is the settings' search engine.
enum class SearchTarget { configured_engine, google, youtube, google_maps, perplexity };

enum class CaptureKind { note, search, link, copy };

struct CaptureAction {
  CaptureKind kind = CaptureKind::note;
  // The note's content, the search's query, the link's or the copy's text.
  std::string text;
  SearchTarget target = SearchTarget::configured_engine;  // searches only

  bool operator==(const CaptureAction&) const = default;
};

// A capture phrase has to open the transcript (after words that normalise to
// nothing); the longest phrase wins. None for anything else.
std::optional<CaptureAction> parse_capture_command(std::string_view transcript);
bool is_capture_command(std::string_view transcript);

// The words of `text` after the leading fillers, one phrase of the action's
// kind ("create a note that says", "search the web for"...) and "that says" or
// "saying"; the whole trimmed text when nothing is left.
std::string extract_capture_content(const config::CommandActionSpec& action, std::string_view text);

// The capture action a confident decision chose, on the whole transcript.
std::optional<CaptureAction> capture_action_from_choice(std::string_view transcript, double action_score,
                                                        std::string_view choice, double choice_confidence);

}  // namespace dikto::voice_commands
