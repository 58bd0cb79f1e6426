#pragma once
// The "Sense" stage between transcription and the polish: is the transcript
// already clean enough to type unchanged? A local check settles the clear
// cases; the unclear ones go to the maker's decision service. Every doubt,
// failure or missing answer means the normal polish (passthrough false).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "modes/decision/typesafe.hpp"

namespace dikto::modes::decision::typesafe {

inline constexpr std::uint32_t kMaxDecisionWords = 45;

enum class LocalTranscriptCheck : std::uint8_t { Clean, FillerOrCorrection, Unpunctuated };

struct PostSttOutcome {
  enum class Kind : std::uint8_t { Completed, Cancelled };
  Kind kind = Kind::Completed;
  bool passthrough = false;  // Completed only: the polish can be left out

  static PostSttOutcome completed(bool passthrough) { return {Kind::Completed, passthrough}; }
  static PostSttOutcome cancelled() { return {Kind::Cancelled, false}; }
  bool operator==(const PostSttOutcome&) const = default;
};

struct PostSttInput {
  std::string transcript;
  std::optional<std::string> app_label;
  bool has_selection = false;
  std::string language;
  bool sensitive = false;
};

// Filler words or a self-correction, else punctuated (Clean), else not.
LocalTranscriptCheck local_transcript_check(std::string_view text);
// Logs the reply's model; passthrough unless has_filler or has_self_correction
// is a "yes" (at least 0.6; a missing answer counts as 1.0).
bool read_post_stt_answers(const DecideReply& reply);

// Never fails; the cancel token wins at every wake-up and abandons the request.
boost::asio::awaitable<PostSttOutcome> decide_post_stt(DecideTransport transport, config::AppConfig settings,
                                                       PostSttInput input, CancellationToken cancel);

}  // namespace dikto::modes::decision::typesafe
