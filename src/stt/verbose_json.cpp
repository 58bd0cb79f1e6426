/*
 * Decodes transcription replies into text, language, timed words and a confidence. The record
 * definitions drive json::read_whole_text. verbose_whisper_result then drops unreliable segments,
 * joins the trimmed texts of those kept, and keeps only the words that fall inside a kept
 * segment's span. A reply without segments is taken as it is.
 */
#include "stt/verbose_json.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::stt {
namespace {

constexpr std::string_view kVerboseJsonTarget = "dikto_voice::stt";
// A compression ratio above 2.4 drops a segment on its own, while a no-speech probability above
// 0.6 drops it only together with an average log probability below -1.0.
constexpr double kCompressionRatioLimit = 2.4;
constexpr double kNoSpeechLimit = 0.6;
constexpr double kLogProbFloor = -1.0;
// A word may end up to 50 ms after its segment's end and still count as inside it.
constexpr std::uint32_t kWordEndToleranceMs = 50;
// The confidence given to a reply without segments, which carries no score of its own.
constexpr float kConfidenceWithoutSegments = 0.9F;

using json::F64Codec;
using json::field;
using OptF64 = json::OptionalCodec<F64Codec>;

void zero(double& v) { v = 0.0; }

// Built once on first use. Missing text, start or end become empty or 0, but avg_logprob has no
// default, so a segment without it fails the whole decode.
const json::RecordDef<VerboseWhisperSegment>& segment_def() {
  static const json::RecordDef<VerboseWhisperSegment> def{
      "VerboseWhisperSegment",
      {
          field<&VerboseWhisperSegment::text, json::StringCodec>("text").or_empty(),
          field<&VerboseWhisperSegment::start, F64Codec>("start").or_default(
              [](VerboseWhisperSegment& s) { zero(s.start); }),
          field<&VerboseWhisperSegment::end, F64Codec>("end").or_default(
              [](VerboseWhisperSegment& s) { zero(s.end); }),
          field<&VerboseWhisperSegment::avg_logprob, F64Codec>("avg_logprob"),
          field<&VerboseWhisperSegment::no_speech_prob, OptF64>("no_speech_prob").none_when_absent(),
          field<&VerboseWhisperSegment::compression_ratio, OptF64>("compression_ratio").none_when_absent(),
      }};
  return def;
}

// All three word fields are required.
const json::RecordDef<VerboseWhisperWord>& word_def() {
  static const json::RecordDef<VerboseWhisperWord> def{
      "VerboseWhisperWord",
      {
          field<&VerboseWhisperWord::word, json::StringCodec>("word"),
          field<&VerboseWhisperWord::start, F64Codec>("start"),
          field<&VerboseWhisperWord::end, F64Codec>("end"),
      }};
  return def;
}

// Only text is required; a missing language stays none, and missing segments or words become empty
// lists.
const json::RecordDef<VerboseWhisperJson>& reply_def() {
  static const json::RecordDef<VerboseWhisperJson> def{
      "VerboseWhisperJson",
      {
          field<&VerboseWhisperJson::text, json::StringCodec>("text"),
          field<&VerboseWhisperJson::language, json::OptionalCodec<json::StringCodec>>("language").none_when_absent(),
          field<&VerboseWhisperJson::segments,
                json::ListCodec<json::RecordCodec<VerboseWhisperSegment, &segment_def>>>("segments")
              .or_empty(),
          field<&VerboseWhisperJson::words, json::ListCodec<json::RecordCodec<VerboseWhisperWord, &word_def>>>(
              "words")
              .or_empty(),
      }};
  return def;
}
using ReplyCodec = json::RecordCodec<VerboseWhisperJson, &reply_def>;

TimedWord timed_word(const VerboseWhisperWord& w) {
  // The word is trimmed, and its second-based times go through seconds_to_ms.
  return TimedWord{std::string(text::trim(w.word)), seconds_to_ms(w.start), seconds_to_ms(w.end), 0};
}

// Example: no_speech_prob 0.7 with avg_logprob -1.2 is dropped, but with -0.5 it is kept; without
// no_speech_prob only the compression ratio can drop a segment.
bool dropped(const VerboseWhisperSegment& s) {
  if (s.compression_ratio && *s.compression_ratio > kCompressionRatioLimit) return true;
  return s.no_speech_prob && *s.no_speech_prob > kNoSpeechLimit && s.avg_logprob < kLogProbFloor;
}

// Absent values log as "none".
std::string three_decimals(const std::optional<double>& v) {
  return v ? fmt::format("{:.3f}", *v) : std::string("none");
}

struct Span {
  std::uint32_t start;
  std::uint32_t end;
};

}  // namespace

std::uint32_t seconds_to_ms(double seconds) {
  const double ms = std::round(std::max(seconds, 0.0) * 1000.0);
  // std::max passes a NaN first argument through and round keeps it, so this negated test catches
  // NaN as well as 0.
  if (!(ms > 0.0)) return 0;  // NaN included
  if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(ms);
}

VerboseWhisperResult verbose_whisper_result(const VerboseWhisperJson& reply) {
  VerboseWhisperResult out;
  // The language defaults to "unknown" in both branches.
  out.language = reply.language.value_or("unknown");
  if (reply.segments.empty()) {
    out.text = reply.text;
    out.words.reserve(reply.words.size());
    for (const auto& w : reply.words) out.words.push_back(timed_word(w));
    out.confidence = kConfidenceWithoutSegments;
    return out;
  }
  std::vector<Span> spans;
  std::vector<std::string_view> texts;
  for (const auto& s : reply.segments) {
    if (dropped(s)) {
      log::debug(kVerboseJsonTarget, "whisper_segment_drop no_speech_prob={} avg_logprob={:.3f} compression_ratio={}",
                 three_decimals(s.no_speech_prob), s.avg_logprob, three_decimals(s.compression_ratio));
      continue;
    }
    // The confidence is the raw average log probability of the first kept segment only.
    if (spans.empty()) out.confidence = static_cast<float>(s.avg_logprob);
    spans.push_back({seconds_to_ms(s.start), seconds_to_ms(s.end)});
    // These views point into the reply, which the caller keeps alive through this call.
    if (auto t = text::trim(s.text); !t.empty()) texts.push_back(t);
  }
  // When every segment is dropped, the result has no text, no words and confidence 0.
  if (spans.empty()) {
    out.confidence = 0.0F;
    return out;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.text += ' ';
    out.text += texts[i];
  }
  // Each word is kept once, for the first span that holds it, and a word outside every span is
  // dropped. Example: span 1000–2000 ms keeps a word at 1200–2040, but not one at 1200–2060 or one
  // starting at 990.
  for (const auto& w : reply.words) {
    TimedWord word = timed_word(w);
    for (const auto& span : spans) {
      // Guards span.end + 50 against wrapping past the largest uint32.
      const std::uint32_t limit = span.end > std::numeric_limits<std::uint32_t>::max() - kWordEndToleranceMs
                                      ? std::numeric_limits<std::uint32_t>::max()
                                      : span.end + kWordEndToleranceMs;
      if (word.start_ms >= span.start && word.end_ms <= limit) {
        out.words.push_back(std::move(word));
        break;
      }
    }
  }
  return out;
}

Result<VerboseWhisperResult> parse_verbose_whisper(std::string_view body) {
  auto reply = json::read_whole_text<ReplyCodec>(body);
  if (!reply) return fail("verbose json: ", reply.error());
  return verbose_whisper_result(*reply);
}

}  // namespace dikto::stt
