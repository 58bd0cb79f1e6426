/*
 * Classifies a transcript into one route. route_words looks only at the text: the Ask prefix,
 * command triggers, the legacy capture phrase, a trailing "press enter" and the undo phrase.
 * route_transcript then reads or clears the shared review slot under its lock, may ask the
 * decision callback whether to skip polish, and checks cancellation. It picks the route by fixed
 * priority: cancelled, refinement, voice command, capture, voice edit, dictation.
 */
#include "processing/routing.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "modes/formatting/formatting.hpp"
#include "processing/cancellable.hpp"
#include "state/app_state.hpp"
#include "voice_commands/capture.hpp"

namespace dikto::processing {
namespace {

constexpr std::string_view kRoutingTarget = "dikto_voice";
namespace vc = voice_commands;
namespace typesafe = modes::decision::typesafe;

}  // namespace

RouteWords route_words(const config::AppConfig& settings, std::string_view transcript,
                       const std::optional<std::string>& selection_text, bool ask_requested) {
  RouteWords w;
  w.has_selection = selection_text && !text::is_blank(*selection_text);
  w.utterance = vc::match_ask_command(text::trim(transcript), ask_requested, w.has_selection, settings);
  std::optional<vc::VoiceCommandMatch> first = vc::match_voice_command(w.utterance, w.has_selection, settings);
  // Legacy capture is possible only when the settings define no voice commands at all.
  w.legacy_capture = settings.commands.empty() && vc::is_capture_command(w.utterance);

  w.spoken_text = w.utterance;
  // The "press enter" ending is stripped only when neither a command nor a legacy capture matched
  // the full utterance.
  if (!first && !w.legacy_capture && vc::ends_with_press_enter(w.utterance)) {
    if (vc::press_enter_enabled(settings)) {
      w.spoken_text = vc::match_press_enter(w.utterance).first;
      w.press_enter_after = true;
    } else {
      w.press_enter_disabled = true;
    }
  }

  // Matching is retried on the stripped text, and a match found there replaces the result from the
  // full utterance.
  if (w.spoken_text != w.utterance) {
    if (auto second = vc::match_voice_command(w.spoken_text, w.has_selection, settings)) first = std::move(second);
  }
  w.command_match = std::move(first);
  // The undo phrase is checked on the stripped text and only while quick edits are enabled.
  w.undo_phrase =
      modes::formatting::quick_edits_enabled(settings) && modes::formatting::is_undo_phrase(w.spoken_text);
  return w;
}

boost::asio::awaitable<Routing> route_transcript(state::AppState& s, const state::ProcessingJob& job,
                                                 std::string transcript, std::string language,
                                                 const PostSttDecider& decide) {
  const config::AppConfig& c = job.settings;
  Routing r;
  // The Ask request is ignored for voice edits.
  r.words = route_words(c, transcript, job.selection_text, job.ask && !job.is_voice_edit);
  RouteWords& w = r.words;

  // The review slot: a recognised command replaces the conversation; a
  // closed notch empties it; a voice edit otherwise neither reads nor
  // changes it.
  if (w.command_match || !job.is_voice_edit) {
    // The notch flag is read before taking the lock; the review survives only when the notch is
    // open and no command matched.
    const bool open = s.command_notch_open->load();
    auto slot = co_await s.command_review->lock();
    if (open && !w.command_match) {
      r.review = *slot;
    } else {
      *slot = std::nullopt;
    }
  }

  r.pass_through = w.undo_phrase;
  // The decision is asked only when the words settled nothing else, both sense features are on and
  // a decider is given; otherwise pass_through is just the undo flag.
  if (!r.review && !w.command_match && !w.undo_phrase && !w.legacy_capture && c.decision_features.sense_enabled &&
      c.decision_features.passthrough && decide) {
    typesafe::PostSttInput input{w.spoken_text, job.target_app_name, w.has_selection, std::move(language),
                                 job.sensitive_app};
    boost::asio::awaitable<typesafe::PostSttOutcome> asked = decide(c, std::move(input), job.cancel);
    std::optional<typesafe::PostSttOutcome> decided = co_await run_cancellable(job.cancel, std::move(asked));
    // A cancel here returns at once, after the review slot has already been updated or cleared.
    if (!decided || decided->kind == typesafe::PostSttOutcome::Kind::Cancelled) {
      log::info(kRoutingTarget, "Transcription cancelled by user (during Sense)");
      r.route = Route::Cancelled;
      co_return r;
    }
    r.pass_through = decided->passthrough;
  }

  // Cancellation is checked once more, so a cancel that arrives during the lock wait or the
  // decision wins over every route.
  if (job.cancel.is_cancelled()) {
    log::info(kRoutingTarget, "Transcription cancelled by user (before command/polish)");
    r.route = Route::Cancelled;
  } else if (r.review) {
    r.route = Route::Refinement;
  } else if (w.command_match) {
    r.route = Route::VoiceCommand;
  } else if (w.legacy_capture) {
    r.route = Route::Capture;
  } else if (job.is_voice_edit) {
    r.route = Route::VoiceEdit;
  } else {
    r.route = Route::Dictation;
  }
  co_return r;
}

}  // namespace dikto::processing
