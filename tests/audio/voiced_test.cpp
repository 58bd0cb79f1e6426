#include "audio/voiced.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/sim/sim_audio_devices.hpp"
#include "support/audio_tools.hpp"

namespace dikto::audio {
namespace {

// Answers scripted probabilities (the last one repeats) and keeps what it saw.
struct ScriptedVoice final : VoiceProbability {
  struct Seen {
    std::size_t frames = 0;
    std::vector<float> first;
    std::vector<float> last;
  };
  std::vector<float> script;
  std::shared_ptr<Seen> seen;
  float process_frame(std::span<const float> frame) override {
    if (seen->frames == 0) seen->first.assign(frame.begin(), frame.end());
    seen->last.assign(frame.begin(), frame.end());
    const float p = script.empty() ? 0.0f : script[std::min(seen->frames, script.size() - 1)];
    ++seen->frames;
    return p;
  }
};

VoiceProbabilityFactory scripted(std::vector<float> script, std::shared_ptr<ScriptedVoice::Seen> seen = nullptr) {
  if (!seen) seen = std::make_shared<ScriptedVoice::Seen>();
  return [script = std::move(script), seen] {
    auto v = std::make_unique<ScriptedVoice>();
    v->script = script;
    v->seen = seen;
    return v;
  };
}

TEST(VoicedMeasure, CountingRules) {
  struct Case {
    const char* name;
    std::size_t samples;
    std::uint32_t rate;
    std::vector<float> script;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"other rate gives no measure", 16000, 44100, {1.0f}, std::nullopt},
      {"empty", 0, 16000, {1.0f}, 0},
      {"100 samples: no whole frame", 100, 16000, {1.0f}, 0},
      {"160 samples: one frame, which never counts", 160, 16000, {1.0f}, 0},
      {"voiced throughout: one frame less", 16000, 16000, {1.0f}, 990},
      {"a partial last frame is dropped", 16200, 16000, {1.0f}, 1000},
      {"0.8 counts, just under does not", 800, 16000, {1.0f, 0.8f, 0.79f, 0.8f, 0.0f}, 20},
      {"first frame never counts", 320, 16000, {1.0f, 0.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> s(c.samples, 0.1f);
    EXPECT_EQ(measure_voiced_ms(s, c.rate, scripted(c.script)), c.expected);
  }
}

TEST(VoicedMeasure, RaisesTo48kLinearlyInThe16BitRange) {
  auto seen = std::make_shared<ScriptedVoice::Seen>();
  std::vector<float> s(160);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i) / 1024.0f;
  s.back() = 0.5f;
  measure_voiced_ms(s, 16000, scripted({0.0f}, seen));
  ASSERT_EQ(seen->frames, 1u);
  EXPECT_FLOAT_EQ(seen->first[0], 0.0f);
  EXPECT_FLOAT_EQ(seen->first[1], 32768.0f / 1024.0f / 3.0f);
  EXPECT_FLOAT_EQ(seen->first[3], 32.0f);
  // The last input sample is held: (a + (a - a) * p) * 32768.
  EXPECT_FLOAT_EQ(seen->first[477], 16384.0f);
  EXPECT_FLOAT_EQ(seen->first[479], 16384.0f);
}

TEST(VoicedMeasure, LongRecordingsStayInsideTheBuffer) {
  // Eleven minutes: the 48 kHz positions pass 2^24, where a float position
  // loses its fraction and rounds past the last sample.
  const std::size_t n = 11 * 60 * 16000;
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(i % 3) * 0.25f;  // 0, 0.25, 0.5, ...
  auto seen = std::make_shared<ScriptedVoice::Seen>();
  EXPECT_EQ(measure_voiced_ms(s, 16000, scripted({1.0f}, seen)), (n * 3 / 480 - 1) * 10);
  EXPECT_EQ(seen->frames, n * 3 / 480);
  // The last frame covers the last 160 input samples exactly.
  ASSERT_EQ(seen->last.size(), 480u);
  for (std::size_t k = 0; k < 480; ++k) {
    const std::size_t j = 3 * n - 480 + k;
    const float a = s[j / 3];
    const float b = j / 3 + 1 < n ? s[j / 3 + 1] : a;
    ASSERT_FLOAT_EQ(seen->last[k], (a + (b - a) * static_cast<float>(j % 3) / 3.0f) * 32768.0f) << k;
  }
}

std::vector<float> read_wav_16k(const std::filesystem::path& wav) {
  auto spec = platform::sim::device_from_wav("wav", wav);
  if (!spec || spec->config.sample_rate != 16000) return {};
  const auto& pcm = std::get<std::vector<std::int16_t>>(spec->signal.samples);
  std::vector<float> out(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<float>(pcm[i]) / 32768.0f;
  return out;
}

TEST(VoicedMeasure, RealDetectorOnSpeechSilenceAndNoise) {
  if (!test_audio::have_program("espeak-ng") || !test_audio::have_program("sox"))
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  test_audio::TempDir dir;
  const auto raw = dir.path() / "raw.wav";
  const auto speech = dir.path() / "speech.wav";
  ASSERT_TRUE(test_audio::speak_to_wav("The meeting moves to Thursday at half past three in the small room.", raw));
  ASSERT_EQ(test_audio::run({"sox", raw.string(), "-r", "16000", "-b", "16", speech.string()}), 0);
  const auto spoken = read_wav_16k(speech);
  ASSERT_FALSE(spoken.empty());
  const double spoken_ms = static_cast<double>(spoken.size()) / 16.0;
  std::vector<float> padded(16000, 0.0f);
  padded.insert(padded.end(), spoken.begin(), spoken.end());
  padded.insert(padded.end(), 16000, 0.0f);
  const auto voiced = measure_voiced_ms(padded, 16000);
  ASSERT_TRUE(voiced);
  EXPECT_GE(*voiced, 0.6 * spoken_ms) << "spoken " << spoken_ms << " ms";

  struct Quiet {
    const char* name;
    std::vector<float> samples;
  };
  std::vector<Quiet> quiet{{"silence", std::vector<float>(3 * 16000, 0.0f)}};
  for (const char* kind : {"whitenoise", "pinknoise", "brownnoise"}) {
    const auto wav = dir.path() / (std::string(kind) + ".wav");
    ASSERT_EQ(test_audio::run({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", wav.string(), "synth", "3", kind,
                               "vol", "0.1"}),
              0);
    quiet.push_back({kind, read_wav_16k(wav)});
  }
  for (const Quiet& q : quiet) {
    SCOPED_TRACE(q.name);
    ASSERT_FALSE(q.samples.empty());
    const auto ms = measure_voiced_ms(q.samples, 16000);
    ASSERT_TRUE(ms);
    EXPECT_LE(*ms, 0.1 * static_cast<double>(q.samples.size()) / 16.0);
  }
}

}  // namespace
}  // namespace dikto::audio
