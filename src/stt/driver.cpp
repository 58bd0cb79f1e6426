/*
 * Turns a recording into one transcript: voice activity detection first, then either a single
 * provider call on all the speech packed together, or a series of windowed calls.
 * transcribe_with_strategy picks the path from the strategy. packed_windows merges speech segments
 * into packs no wider than the window and cuts them with split_into_windows. It then sends each
 * slice with a prompt chained from the previous window's cleaned text. Each windowed reply is
 * filtered, its word times are shifted to recording time and its text is joined with spaces.
 * Confidence is averaged over the windows that gave text.
 */
#include "stt/driver.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/filters.hpp"

namespace dikto::stt {
namespace {

constexpr std::string_view kTarget = "dikto_voice::stt";
// Slices shorter than 1600 samples (0.1 s at the default 16000 Hz) are skipped without a request.
constexpr std::uint64_t kShortestSlice = 1600;
constexpr std::size_t kTailWords = 20;
constexpr std::size_t kPromptCap = 800;
constexpr float kDefaultConfidence = 0.9F;
// Piece indexes are capped at the uint16 maximum, so the cast at the word tags cannot wrap.
constexpr std::size_t kPieceCap = std::numeric_limits<std::uint16_t>::max();

using Clock = std::chrono::steady_clock;

bool cancelled(const DriverRequest& r) { return r.cancel && r.cancel->is_cancelled(); }

std::unexpected<SttFailure> cancel_error() { return std::unexpected(SttFailure::plain(std::string(kCancelled))); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The offset is added in 64 bits without overflow, and the sum is clamped to the uint32 maximum.
std::uint32_t shift_ms(std::uint32_t ms, std::uint64_t offset) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(saturating_add(ms, offset), std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t window_samples(float window_sec, std::uint32_t sample_rate, std::uint64_t rate) {
  // A NaN window, or one below 1 s, becomes 1 s. Example: 30 s at 16000 Hz is 480000 samples. The
  // result is never below one second of samples.
  const double secs = std::isnan(window_sec) ? 1.0 : std::max(static_cast<double>(window_sec), 1.0);
  const double v = std::round(secs * static_cast<double>(rate));
  std::uint64_t window = 0;
  if (v >= 18446744073709551615.0) {
    window = std::numeric_limits<std::uint64_t>::max();
  } else if (v > 0) {
    window = static_cast<std::uint64_t>(v);
  }
  return std::max<std::uint64_t>(window, sample_rate);
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

SttResult<SttTranscript> single_request(SttProvider& provider, const DriverRequest& r,
                                        const std::vector<audio::vad::SpeechSegment>& segments, Clock::time_point t0) {
  if (cancelled(r)) return cancel_error();
  std::vector<float> buffer;
  for (const auto& s : segments) {
    // Segment ends are clipped to the recording, and empty or inverted segments add nothing.
    const std::size_t end = std::min(s.end, r.samples.size());
    if (end > s.start) buffer.insert(buffer.end(), r.samples.begin() + static_cast<std::ptrdiff_t>(s.start),
                                     r.samples.begin() + static_cast<std::ptrdiff_t>(end));
  }
  log::info(kTarget, "STT strategy={} vad_segments={} packed_samples={} elapsed_ms={}",
            catalog::strategy_name(r.strategy), segments.size(), buffer.size(), elapsed_ms(t0));
  auto reply = provider.transcribe(buffer, r.sample_rate, r.prompt, r.language);
  if (!reply) return std::unexpected(std::move(reply.error()));
  SttTranscript out;
  // The transcript text drops any echo of the prompt and is trimmed, while replies keeps the
  // provider's raw text.
  out.text = std::string(text::trim(strip_prompt_echo(reply->text, r.prompt)));
  out.language = reply->language.empty() ? "unknown" : reply->language;
  out.replies.push_back(std::move(reply->text));
  out.engine_ms = reply->engine_ms;
  out.confidence = reply->confidence;
  return out;
}

std::vector<SampleRange> pack_segments(const std::vector<audio::vad::SpeechSegment>& segments, std::uint64_t window) {
  std::vector<SampleRange> packs;
  for (const auto& s : segments) {
    if (s.end <= s.start) continue;
    if (!packs.empty()) {
      auto& last = packs.back();
      // The distance runs from the pack's start to this segment's end, so the silence between
      // segments counts toward the window. Example with a window of 480000: pack [0,100000) and
      // segment [300000,470000) give distance 470000, and the pack becomes [0,470000); a segment
      // ending at 500000 would start a new pack.
      const std::uint64_t distance = s.end > last.first ? s.end - last.first : 0;
      if (distance <= window) {
        last.second = s.end;
        continue;
      }
    }
    packs.emplace_back(s.start, s.end);
  }
  return packs;
}

SttResult<SttTranscript> packed_windows(SttProvider& provider, const DriverRequest& r,
                                        const std::vector<audio::vad::SpeechSegment>& segments, Clock::time_point t0) {
  // A sample rate of 0 is treated as 1 so the millisecond offset below never divides by zero.
  const std::uint64_t rate = r.sample_rate == 0 ? 1 : r.sample_rate;
  const std::uint64_t window = window_samples(r.window_sec, r.sample_rate, rate);
  // Overlap is at least 1 sample.
  const std::uint64_t overlap = std::max<std::uint64_t>(r.overlap_samples, 1);
  const auto packs = pack_segments(segments, window);
  const auto windows = split_into_windows(packs, window, overlap);
  log::info(kTarget, "STT strategy={} vad_segments={} packs={} elapsed_ms={}", catalog::strategy_name(r.strategy),
            segments.size(), windows.size(), elapsed_ms(t0));

  SttTranscript out;
  float confidence_sum = 0.0F;
  std::size_t with_text = 0;
  std::optional<std::string> previous;
  for (const auto& [start, end] : windows) {
    if (cancelled(r)) return cancel_error();
    // Each slice starts `overlap` samples before its window, even for a pack's first window, so
    // the provider hears some lead-in audio.
    const std::uint64_t slice_start = start > overlap ? start - overlap : 0;
    if (end - slice_start < kShortestSlice) continue;
    const auto slice = r.samples.subspan(slice_start, end - slice_start);
    const auto prompt = chain_prompt(previous, r.prompt);
    auto reply = provider.transcribe(slice, r.sample_rate, prompt, r.language);
    if (!reply) return std::unexpected(std::move(reply.error()));

    const SentAudio sent{slice, r.sample_rate, r.vad.threshold};
    std::string reply_text = drop_trailing_thank_you(std::move(reply->text), reply->words, sent);
    reply_text = drop_unsupported_word_runs(std::move(reply_text), reply->words, sent);
    // engine_ms comes from the first reply that reports one.
    if (!out.engine_ms) out.engine_ms = reply->engine_ms;

    // A reply that is blank is dropped, and its words with it.
    if (!text::is_blank(reply_text)) {
      // The offset is the slice start in milliseconds: slice_start 32000 at 16000 Hz gives 2000
      // ms.
      const std::uint64_t offset = slice_start * 1000 / rate;
      // Words are tagged with the index of the reply they came from in out.replies.
      const auto piece = static_cast<std::uint16_t>(std::min(out.replies.size(), kPieceCap));
      for (auto& w : reply->words) {
        out.words.push_back(TimedWord{std::move(w.text), shift_ms(w.start_ms, offset), shift_ms(w.end_ms, offset), piece});
      }
      out.replies.push_back(reply_text);
    }

    std::string clean(text::trim(strip_prompt_echo(reply_text, r.prompt)));
    // A reply that is empty once cleaned adds nothing to the confidence and does not replace the
    // previous text used for chaining.
    if (clean.empty()) continue;
    if (!out.text.empty()) out.text += ' ';
    out.text += clean;
    confidence_sum += reply->confidence;
    ++with_text;
    if (out.language.empty() && !reply->language.empty()) out.language = reply->language;
    previous = std::move(clean);
  }
  if (out.language.empty()) out.language = "unknown";
  // With no window giving text, confidence falls back to 0.9.
  out.confidence = with_text == 0 ? kDefaultConfidence : confidence_sum / static_cast<float>(with_text);
  return out;
}

}  // namespace

std::vector<SampleRange> split_into_windows(std::span<const SampleRange> packs, std::uint64_t window,
                                            std::uint64_t overlap) {
  std::vector<SampleRange> out;
  for (auto [start, end] : packs) {
    for (;;) {
      // Example: pack [0,1000000), window 480000, overlap 8000 gives [0,480000), [472000,952000)
      // and [944000,1000000).
      const std::uint64_t stop = saturating_add(start, window);
      const std::uint64_t w_end = std::min(end, stop);
      out.emplace_back(start, w_end);
      if (stop >= end) break;
      std::uint64_t next = w_end > overlap ? w_end - overlap : 0;
      // The next window starts at least one sample later, so an overlap as large as the window
      // still moves forward and the loop ends.
      next = std::max(next, start + 1);
      if (next >= end) break;
      start = next;
    }
  }
  return out;
}

std::optional<std::string> chain_prompt(std::optional<std::string_view> previous_text,
                                        std::optional<std::string_view> prompt) {
  auto unchanged = [&]() -> std::optional<std::string> {
    if (!prompt) return std::nullopt;
    return std::string(*prompt);
  };
  if (!previous_text) return unchanged();
  std::vector<std::string_view> words;
  std::string_view rest = *previous_text;
  while (true) {
    rest = text::trim_start(rest);
    if (rest.empty()) break;
    std::size_t len = 0;
    // Words are split at Unicode white space. Bytes that are not valid UTF-8 are kept inside the
    // word, advancing by the decoder's length.
    while (len < rest.size()) {
      const auto d = text::decode_utf8_at(rest, len);
      if (d.valid && text::is_white_space(d.code_point)) break;
      len += d.length;
    }
    words.push_back(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  if (words.empty()) return unchanged();
  std::string tail;
  for (std::size_t i = words.size() > kTailWords ? words.size() - kTailWords : 0; i < words.size(); ++i) {
    if (!tail.empty()) tail += ' ';
    tail += words[i];
  }
  if (!prompt) return tail;
  std::string chained = tail + ", " + std::string(*prompt);
  // Keep the last 800 characters.
  std::size_t chars = 0;
  std::size_t cut = chained.size();
  // Counts code points from the end by skipping UTF-8 continuation bytes (10xxxxxx). The cut
  // therefore lands on a lead byte and no character is split.
  while (cut > 0 && chars < kPromptCap) {
    --cut;
    if ((static_cast<unsigned char>(chained[cut]) & 0xC0) != 0x80) ++chars;
  }
  std::string_view kept = std::string_view(chained).substr(cut);
  while (!kept.empty() && (kept.front() == ',' || kept.front() == ' ')) kept.remove_prefix(1);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

SttResult<SttTranscript> transcribe_with_strategy(SttProvider& provider, const DriverRequest& request) {
  if (cancelled(request)) return cancel_error();
  const auto t0 = Clock::now();
  const auto segments = audio::vad::detect_speech_segments(request.vad, request.samples);
  // With no speech found the provider is not called: the text is empty and the language is
  // "unknown".
  if (segments.empty()) {
    log::info(kTarget, "STT strategy={} vad_segments=0 stt_skipped=true reason=no_speech_detected",
              catalog::strategy_name(request.strategy));
    SttTranscript none;
    none.language = "unknown";
    return none;
  }
  if (request.strategy == SttStrategy::single_shot || request.strategy == SttStrategy::single_shot_local) {
    return single_request(provider, request, segments, t0);
  }
  return packed_windows(provider, request, segments, t0);
}

}  // namespace dikto::stt
