#pragma once
// What an utterance is, once it has been transcribed: a follow-up to the
// open command review, a voice command, a capture phrase, a voice edit of the
// selection, or plain dictation. The words decide first (the Ask prefix, the
// triggers, the spoken "press enter" ending, the undo phrase); the decision
// service may then say that plain dictation needs no polish. Nothing is
// delivered here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/async/cancellation.hpp"
#include "modes/decision/post_stt.hpp"
#include "state/review_records.hpp"
#include "voice_commands/matching.hpp"

namespace dikto::state {
struct AppState;
struct ProcessingJob;
}  // namespace dikto::state

namespace dikto::processing {

// The words' own verdict, before the review slot and the decision are seen.
struct RouteWords {
  bool has_selection = false;
  // The trimmed transcript, with the Ask command's trigger in front when the
  // Ask hotkey started the dictation and nothing else matched.
  std::string utterance;
  // A capture phrase of the old kind (only while the settings hold no voice
  // command at all).
  bool legacy_capture = false;
  // The utterance without a trailing "press enter" when that ending is on.
  std::string spoken_text;
  bool press_enter_after = false;
  // The utterance ended with "press enter" while the ending is off.
  bool press_enter_disabled = false;
  // The command matched on `spoken_text`, else the one on the utterance.
  std::optional<voice_commands::VoiceCommandMatch> command_match;
  // The undo phrase of the quick edits: no polish, no decision.
  bool undo_phrase = false;
};

// Pure: the words alone. `transcript` is the trimmed transcript text.
RouteWords route_words(const config::AppConfig& settings, std::string_view transcript,
                       const std::optional<std::string>& selection_text, bool ask_requested);

enum class Route : std::uint8_t { Cancelled, Refinement, VoiceCommand, Capture, VoiceEdit, Dictation };

struct Routing {
  Route route = Route::Dictation;
  RouteWords words;
  // The open review this utterance refines.
  std::optional<state::CommandReview> review;
  // The polish is left out (the undo phrase, or the decision's verdict).
  bool pass_through = false;
};

// The post-transcription decision as the task asks it; empty: never asked.
using PostSttDecider = std::function<boost::asio::awaitable<modes::decision::typesafe::PostSttOutcome>(
    config::AppConfig, modes::decision::typesafe::PostSttInput, CancellationToken)>;

// The whole routing: the words, the review slot (cleared when no notch is
// open or a command was recognised; a voice edit leaves it alone), the
// decision, the cancellation check and the route.
boost::asio::awaitable<Routing> route_transcript(state::AppState& s, const state::ProcessingJob& job,
                                                 std::string transcript, std::string language,
                                                 const PostSttDecider& decide);

}  // namespace dikto::processing
