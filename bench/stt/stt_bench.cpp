// Speech-engine work that runs on the transcription thread before and after
// the requests: the WAV upload body of two minutes of audio, the prompt-echo
// filter on its most expensive kind of reply, and the detection, packing and
// windowing of a ten-minute recording (the provider answers at once).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "stt/driver.hpp"
#include "stt/filters.hpp"
#include "stt/wav.hpp"

namespace {

using namespace dikto;

std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / 16000));
  }
  return s;
}

void BM_WavBody120s(benchmark::State& state) {
  const auto samples = tone(120);
  for (auto _ : state) {
    auto body = stt::groq::encode_wav(stt::groq::samples_to_pcm16(samples), 16000, 1);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * samples.size() * 2));
}
BENCHMARK(BM_WavBody120s)->Unit(benchmark::kMillisecond);

// A prompt of 100 terms and a reply of 300 comma pieces, each one edit away
// from a term, with one piece in the middle that is not: every list step walks
// far, and every piece is measured against every term.
void BM_StripPromptEchoWorstCase(benchmark::State& state) {
  std::string prompt;
  for (int i = 0; i < 100; ++i) prompt += (i ? ", " : "") + std::string("vocabularyterm") + std::to_string(i);
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += (i ? ", " : "") + (i == 150 ? std::string("and then we shipped it") : "vocabularyterm" + std::to_string(i % 100) + "x");
  }
  for (auto _ : state) {
    auto out = stt::strip_prompt_echo(text, prompt);
    benchmark::DoNotOptimize(out);
  }
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_StripPromptEchoWorstCase)->Unit(benchmark::kMillisecond);

class InstantProvider : public stt::SttProvider {
 public:
  stt::SttResult<stt::SttTranscript> transcribe(std::span<const float>, std::uint32_t,
                                                std::optional<std::string_view>,
                                                std::optional<std::string_view>) override {
    stt::SttTranscript t;
    t.text = "words";
    return t;
  }
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return "instant"; }
};

// Ten minutes of 4 s of speech and 2 s of silence, in windows of 30 s.
void BM_PackTenMinutes(benchmark::State& state) {
  std::vector<float> rec(static_cast<std::size_t>(600 * 16000), 0.0F);
  const auto speech = tone(4);
  for (std::size_t start = 0; start + speech.size() <= rec.size(); start += 6 * 16000) {
    std::copy(speech.begin(), speech.end(), rec.begin() + static_cast<std::ptrdiff_t>(start));
  }
  log::set_sink(nullptr);  // the driver's log lines are not what is measured
  InstantProvider provider;
  stt::DriverRequest request;
  request.samples = rec;
  request.vad = audio::vad::params_for_preset(config::VADPreset::Balanced);
  request.strategy = stt::SttStrategy::whisper_pack;
  for (auto _ : state) {
    auto out = stt::transcribe_with_strategy(provider, request);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PackTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
