#pragma once
// Replies in the OpenAI transcription shape ("verbose_json" with segments and
// word timings, or plain "json" with the text alone): decoded, with the
// segments the model itself scores as hallucinated dropped, and the text and
// word timings rebuilt from the segments that remain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "stt/provider.hpp"

namespace dikto::stt {

struct VerboseWhisperSegment {
  std::string text;
  double start = 0.0;
  double end = 0.0;
  double avg_logprob = 0.0;
  std::optional<double> no_speech_prob;
  std::optional<double> compression_ratio;
};

struct VerboseWhisperWord {
  std::string word;
  double start = 0.0;
  double end = 0.0;
};

struct VerboseWhisperJson {
  std::string text;
  std::optional<std::string> language;
  std::vector<VerboseWhisperSegment> segments;
  std::vector<VerboseWhisperWord> words;
};

struct VerboseWhisperResult {
  std::string text;
  std::string language;
  std::vector<TimedWord> words;  // piece 0
  float confidence = 0.0F;
};

// Decodes the body and applies verbose_whisper_result; errors read
// "verbose json: " and the decoder's message.
Result<VerboseWhisperResult> parse_verbose_whisper(std::string_view body);
// The segment filter and rebuild of a decoded reply.
VerboseWhisperResult verbose_whisper_result(const VerboseWhisperJson& reply);

// Seconds to whole milliseconds: negative and NaN give 0, halves round away
// from zero, beyond 2^32 - 1 saturates.
std::uint32_t seconds_to_ms(double seconds);

}  // namespace dikto::stt
