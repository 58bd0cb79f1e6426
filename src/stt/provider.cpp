/*
 * Renders and classifies speech-engine failures and writes timed words as JSON. Each SttError
 * method visits the same four kinds through the Overloaded helper, so a new kind needs a lambda in
 * each visit or the code will not compile. retry_backoff combines is_cancellation with
 * worth_retrying to decide whether to wait before another attempt, and for how long.
 */
#include "stt/provider.hpp"

#include <fmt/format.h>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace dikto::stt {
namespace {

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

// Inherits the call operator of every lambda passed in, so std::visit picks the lambda that
// matches the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

const json::RecordDef<TimedWord>& timed_word_def() {
  static const json::RecordDef<TimedWord> def{
      "TimedWord",
      {
          json::field<&TimedWord::text, json::StringCodec>("text"),
          json::field<&TimedWord::start_ms, json::IntCodec<std::uint32_t>>("start_ms"),
          json::field<&TimedWord::end_ms, json::IntCodec<std::uint32_t>>("end_ms"),
          json::field<&TimedWord::piece, json::IntCodec<std::uint16_t>>("piece"),
      }};
  return def;
}
using TimedWordCodec = json::RecordCodec<TimedWord, &timed_word_def>;

}  // namespace

std::string SttError::message() const {
  return std::visit(Overloaded{
                        [](const Unknown& e) { return e.message; },
                        [](const Network& e) { return fmt::format("Network error (retriable: {})", bool_text(e.retriable)); },
                        [](const Api& e) {
                          return fmt::format("API error status {} (retriable: {})", e.status, bool_text(e.retriable));
                        },
                        [](const Local& e) {
                          return fmt::format("Local server error (server_down: {})", bool_text(e.server_down));
                        },
                    },
                    kind);
}

std::string SttError::debug_string() const {
  return std::visit(Overloaded{
                        [](const Unknown& e) {
                          std::string quoted;
                          // The message is JSON-quoted, so quotes and control characters in it
                          // stay visible: the message a"b prints as Unknown("a\"b").
                          json::append_quoted(quoted, e.message);
                          return "Unknown(" + quoted + ")";
                        },
                        [](const Network& e) { return fmt::format("Network {{ retriable: {} }}", bool_text(e.retriable)); },
                        [](const Api& e) {
                          return fmt::format("Api {{ status: {}, retriable: {} }}", e.status, bool_text(e.retriable));
                        },
                        [](const Local& e) { return fmt::format("Local {{ server_down: {} }}", bool_text(e.server_down)); },
                    },
                    kind);
}

bool SttError::worth_retrying() const {
  return std::visit(Overloaded{
                        [](const Unknown&) { return false; },
                        [](const Network& e) { return e.retriable; },
                        [](const Api& e) { return e.retriable; },
                        [](const Local& e) { return e.server_down; },
                    },
                    kind);
}

// The comparison is case-insensitive over ASCII, so "Cancelled" and "CANCELLED" count. Extra text
// such as "cancelled by user" does not.
bool is_cancellation(const SttFailure& failure) { return text::equals_ascii_ci(failure.message, kCancelled); }

std::optional<std::chrono::seconds> retry_backoff(const SttFailure& failure, unsigned attempt) {
  // A failure with no classification is never retried, and neither is a cancellation, even when
  // its classification says retriable.
  if (is_cancellation(failure) || !failure.error || !failure.error->worth_retrying()) return std::nullopt;
  if (attempt < 1 || attempt > 2) return std::nullopt;
  // The wait doubles with each attempt: attempt 1 gives 1 << 0 = 1 s and attempt 2 gives 1 << 1 =
  // 2 s. Attempts 0 and 3 were already refused above.
  return std::chrono::seconds(1U << (attempt - 1));
}

std::string_view local_provider_name(std::string_view model_id) {
  if (model_id == "sensevoice") return "SenseVoice (Local)";
  if (model_id == "whisper_base") return "Whisper Base (Local)";
  if (model_id == "parakeet_tdt_06b") return "Parakeet TDT 0.6B (Local)";
  if (model_id == "moonshine_small") return "Moonshine Small (Local)";
  return "Local STT";
}

std::string words_json(const std::vector<TimedWord>& words) {
  // A compact array; each object's keys follow the order of timed_word_def: text, start_ms,
  // end_ms, piece.
  return json::write_text<json::ListCodec<TimedWordCodec>>(words, json::Layout::Compact);
}

}  // namespace dikto::stt
