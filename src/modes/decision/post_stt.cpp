/*
 * Decides after speech recognition whether a transcript can skip language-model polishing.
 * decide_post_stt races post_stt_passthrough against cancellation. That check first applies the
 * settings and a local check of the text. Only unpunctuated text without fillers is sent to the
 * decision service, whose filler and self-correction answers read_post_stt_answers turns into the
 * verdict.
 */
#include "modes/decision/post_stt.hpp"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "config/effective.hpp"
#include "core/async/race.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modes/decision/questions.hpp"
#include "modes/readiness.hpp"

namespace dikto::modes::decision::typesafe {

namespace {

// Matched as substrings of the lower-cased text, so a phrase counts wherever it appears.
constexpr std::array<std::string_view, 4> kCorrectionPhrases = {"you know", "i mean", "scratch that", "no wait"};
// Matched only as whole ASCII-letter words, so "um" inside "umbrella" does not count.
constexpr std::array<std::string_view, 7> kFillerWords = {"umm", "uhh", "erm", "um", "uh", "er", "ah"};
// Looked for in the original text; includes the ellipsis and the ideographic and full-width marks
// as well as ASCII ones.
constexpr std::array<std::string_view, 7> kSentenceMarks = {"!", ".", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F"};
constexpr double kYesFrom = 0.6;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A question missing from the reply counts as yes (1.0), and a non-finite value as no. For
// example, 0.6 is yes and 0.59 is no.
bool says_yes(const DecideReply& reply, const std::string& id) {
  auto found = reply.nouls.find(id);
  double value = found == reply.nouls.end() ? 1.0 : found->second;
  return std::isfinite(value) && value >= kYesFrom;
}

boost::asio::awaitable<bool> post_stt_passthrough(DecideTransport transport, config::AppConfig settings,
                                                  PostSttInput input) {
  auto mode = config::resolve_active_mode(settings);
  // Every false result sends the transcript on to polishing; passthrough is only considered when
  // polishing would call a language model.
  if (!mode.improve_enabled || !polish_readiness(settings, mode).will_call_llm) co_return false;
  const auto& features = settings.decision_features;
  if (!features.passthrough || !features.sense_enabled) co_return false;
  // Transcripts over the word limit are never passed through.
  if (text::count_words(input.transcript) > kMaxDecisionWords) co_return false;
  // Punctuated text with no filler or correction passes through without asking the service.
  if (local_transcript_check(input.transcript) == LocalTranscriptCheck::Clean) co_return true;
  auto target = decide_target(settings, input.sensitive, input.language);
  if (!target) co_return false;
  auto text = co_await decide(transport, target->url, target->token, target->device_token,
                              questions::post_stt_questions(input.transcript, input.app_label, input.has_selection));
  // Request and parse failures are logged and fall back to polishing.
  if (!text) {
    log::warn(kDecisionLogTarget, "dikto-decide request failed: {}", text.error());
    co_return false;
  }
  auto reply = parse_decide_response(*text);
  if (!reply) {
    log::warn(kDecisionLogTarget, "dikto-decide parse failed: {}", reply.error());
    co_return false;
  }
  co_return read_post_stt_answers(*reply);
}

}  // namespace

LocalTranscriptCheck local_transcript_check(std::string_view text) {
  auto lowered = text::to_ascii_lower(text);
  for (auto phrase : kCorrectionPhrases) {
    if (lowered.find(phrase) != std::string::npos) return LocalTranscriptCheck::FillerOrCorrection;
  }
  // Scans maximal runs of ASCII letters; digits, punctuation and non-ASCII bytes all separate
  // words.
  for (std::size_t i = 0; i < lowered.size();) {
    if (!is_ascii_letter(lowered[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lowered.size() && is_ascii_letter(lowered[end])) ++end;
    std::string_view word(lowered.data() + i, end - i);
    for (auto filler : kFillerWords) {
      if (word == filler) return LocalTranscriptCheck::FillerOrCorrection;
    }
    i = end;
  }
  // Checked after the correction and filler checks, so punctuated text with a filler is still
  // FillerOrCorrection.
  for (auto mark : kSentenceMarks) {
    if (text.find(mark) != std::string_view::npos) return LocalTranscriptCheck::Clean;
  }
  return LocalTranscriptCheck::Unpunctuated;
}

bool read_post_stt_answers(const DecideReply& reply) {
  log::info(kDecisionLogTarget, "dikto-decide post-stt model={}", reply.model);
  // Passes through only when neither answer is a yes; a missing answer counts as yes and blocks
  // passthrough.
  return !says_yes(reply, "has_filler") && !says_yes(reply, "has_self_correction");
}

boost::asio::awaitable<PostSttOutcome> decide_post_stt(DecideTransport transport, config::AppConfig settings,
                                                       PostSttInput input, CancellationToken cancel) {
  auto passthrough = co_await async::unless_cancelled(
      std::move(cancel), post_stt_passthrough(transport, std::move(settings), std::move(input)));
  // An empty result means cancellation won the race.
  if (!passthrough) co_return PostSttOutcome::cancelled();
  co_return PostSttOutcome::completed(*passthrough);
}

}  // namespace dikto::modes::decision::typesafe
