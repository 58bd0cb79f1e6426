/*
 * Checks measure_voiced_ms, which takes 16 kHz float samples, raises them to 48 kHz in frames of
 * 480 samples scaled to the 16-bit range, and adds 10 ms for each frame after the first whose
 * detector answers at least 0.8. ScriptedVoice and scripted() stand in for the detector, so the
 * counting, the resampling and very long inputs can be checked against exact numbers.
 * with_periodicity is tested by wrapping a detector that always answers yes. The last two tests
 * use the default detector on noise and speech made by sox and espeak-ng, and skip when those
 * programs are missing.
 */
#include "audio/voiced.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <utility>

#include "platform/sim/sim_audio_devices.hpp"
#include "support/audio_tools.hpp"

namespace dikto::audio {
namespace {

// Answers scripted probabilities (the last one repeats) and keeps what it saw.
struct ScriptedVoice final : VoiceProbability {
  // Shared between the test and every detector a factory makes, so what was seen can be read once
  // measure_voiced_ms has returned.
  struct Seen {
    // Frames processed so far, which is also the script index for the next answer.
    std::size_t frames = 0;
    std::vector<float> first;
    std::vector<float> last;
  };
  std::vector<float> script;
  std::shared_ptr<Seen> seen;
  float process_frame(std::span<const float> frame) override {
    // Only the first call fills `first`; every call overwrites `last`.
    if (seen->frames == 0) seen->first.assign(frame.begin(), frame.end());
    seen->last.assign(frame.begin(), frame.end());
    // The index stops at the last entry, so the script {1.0, 0.0} answers 1.0 and then 0.0 for
    // every later frame; an empty script always answers 0.
    const float p = script.empty() ? 0.0f : script[std::min(seen->frames, script.size() - 1)];
    ++seen->frames;
    return p;
  }
};

// Each call of the returned factory builds a fresh ScriptedVoice with its own copy of the script
// but the same Seen, so frame counts and script positions carry on across detectors from one
// factory.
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
  // A frame is 160 input samples (10 ms at 16 kHz), only whole frames are measured, and the first
  // frame never counts. 16000 samples give 100 frames and 99 × 10 = 990 ms, and 16200 samples give
  // 101 whole frames and 1000 ms. For 800 samples the five frames answer 1.0, 0.8, 0.79, 0.8 and
  // 0.0: the first is skipped and only the two 0.8 answers count, giving 20 ms.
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
  // Sample i is i/1024, so every 48 kHz output is predictable: output 3i lands on input i, and
  // outputs 3i+1 and 3i+2 lie a third and two thirds of the way to input i+1, all multiplied by
  // 32768.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i) / 1024.0f;
  s.back() = 0.5f;
  measure_voiced_ms(s, 16000, scripted({0.0f}, seen));
  ASSERT_EQ(seen->frames, 1u);
  EXPECT_FLOAT_EQ(seen->first[0], 0.0f);
  EXPECT_FLOAT_EQ(seen->first[1], 32768.0f / 1024.0f / 3.0f);
  // Output 3 falls exactly on input 1: 1/1024 × 32768 = 32.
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
    // j is the 48 kHz position of output k in the last frame. It maps to input j/3 with a fraction
    // of (j % 3)/3, and the final input holds its value where j/3 + 1 would reach n.
    const std::size_t j = 3 * n - 480 + k;
    const float a = s[j / 3];
    const float b = j / 3 + 1 < n ? s[j / 3 + 1] : a;
    ASSERT_FLOAT_EQ(seen->last[k], (a + (b - a) * static_cast<float>(j % 3) / 3.0f) * 32768.0f) << k;
  }
}

TEST(VoicedMeasure, PeriodicityDecidesWhenTheDetectorIsHeard) {
  // A detector that hears voice in every frame, behind the periodicity cue.
  const VoiceProbabilityFactory always = [] { return with_periodicity(scripted({1.0f})()); };
  std::vector<float> buzz(16000), noise(16000);
  // A fixed seed gives the same noise, and so the same result, on every run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  for (std::size_t i = 0; i < buzz.size(); ++i) {
    // The ramp repeats every 107 samples, 16000 / 107 ≈ 149.5 Hz, and rises from -0.3 to just
    // under 0.3.
    buzz[i] = 0.3f * (static_cast<float>(i % 107) / 53.5f - 1.0f);  // a 150 Hz sawtooth
    noise[i] = uniform(rng);
  }
  struct Case {
    const char* name;
    const std::vector<float>* samples;
    std::uint32_t at_least, at_most;
  };
  const std::vector<float> silence(16000, 0.0f);
  // The buzz can reach at most 990 ms, because the first of its 100 frames never counts, and it
  // may lose up to nine more frames. Noise and silence must measure nothing.
  for (const Case& c : {Case{"a 150 Hz buzz", &buzz, 900, 990}, Case{"white noise", &noise, 0, 0},
                        Case{"silence", &silence, 0, 0}}) {
    SCOPED_TRACE(c.name);
    const auto ms = measure_voiced_ms(*c.samples, 16000, always);
    ASSERT_TRUE(ms);
    EXPECT_GE(*ms, c.at_least);
    EXPECT_LE(*ms, c.at_most);
  }
}

std::vector<float> read_wav_16k(const std::filesystem::path& wav) {
  auto spec = platform::sim::device_from_wav("wav", wav);
  // An unreadable file, or a rate other than 16 kHz, yields an empty vector; callers check the
  // size.
  if (!spec || spec->config.sample_rate != 16000) return {};
  const auto& pcm = std::get<std::vector<std::int16_t>>(spec->signal.samples);
  std::vector<float> out(pcm.size());
  // Dividing by 32768 maps the 16-bit range to [-1, 1): -32768 becomes -1.0 and 32767 becomes just
  // under 1.
  for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<float>(pcm[i]) / 32768.0f;
  return out;
}

float rms_of(const std::vector<float>& s) {
  double sum = 0;
  for (const float x : s) sum += static_cast<double>(x) * x;
  return s.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(s.size())));
}

// The samples scaled to an RMS of `dbfs`, clipped to full scale as a
// recording would be.
std::vector<float> at_level(std::vector<float> s, double dbfs) {
  // The gain is the target RMS 10^(dbfs/20) divided by the current RMS. At -20 dBFS the target is
  // 0.1, so an input with an RMS of 0.2 gets a gain of 0.5. Clipping afterwards can leave loud
  // results below the target.
  const float gain = static_cast<float>(std::pow(10.0, dbfs / 20.0)) / rms_of(s);
  for (float& x : s) x = std::clamp(x * gain, -1.0f, 1.0f);
  return s;
}

// `seconds` of sox's "whitenoise", "pinknoise" or "brownnoise" at 16 kHz.
std::vector<float> sox_noise(const test_audio::TempDir& dir, const std::string& kind, double seconds) {
  const auto wav = dir.path() / (kind + ".wav");
  // -n means no input file, so sox synthesizes `seconds` of the given noise as 16 kHz, 16-bit
  // mono; a failed run gives an empty vector.
  if (test_audio::run({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", wav.string(), "synth",
                       std::to_string(seconds), kind}) != 0) {
    return {};
  }
  return read_wav_16k(wav);
}

// The real detector on sox noises, from quiet to very loud: steady noise has
// no pitch period, whatever its colour or level.
TEST(VoicedMeasure, SteadyNoiseIsNotSpeech) {
  if (!test_audio::have_program("sox")) GTEST_SKIP() << "sox is not installed";
  test_audio::TempDir dir;
  EXPECT_EQ(measure_voiced_ms(std::vector<float>(4 * 16000, 0.0f), 16000), 0u);
  for (const char* kind : {"whitenoise", "pinknoise", "brownnoise"}) {
    const auto noise = sox_noise(dir, kind, 4);
    ASSERT_EQ(noise.size(), 4u * 16000) << kind;
    for (const double dbfs : {-40.0, -34.0, -28.0, -22.0, -16.0, -10.0, -6.0}) {
      SCOPED_TRACE(std::string(kind) + " at " + std::to_string(dbfs) + " dBFS");
      // Each colour is rescaled from the same 4 s take. Under 400 ms means fewer than a tenth of
      // its 400 frames were counted.
      const auto ms = measure_voiced_ms(at_level(noise, dbfs), 16000);
      ASSERT_TRUE(ms);
      // Records each measure in the test report under a key such as "whitenoise-40".
      RecordProperty(std::string(kind) + std::to_string(static_cast<int>(dbfs)), static_cast<int>(*ms));
      EXPECT_LT(*ms, 400u);
    }
  }
}

// Spoken sentences in two voices, one of them fast, are mostly voiced: alone
// (with a second of silence on each side) and with pink noise 10 dB below them.
TEST(VoicedMeasure, SpeechIsMostlyVoicedAloneAndInNoise) {
  if (!test_audio::have_program("espeak-ng") || !test_audio::have_program("sox"))
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  struct Sentence {
    const char* voice;
    int words_per_minute;
    const char* text;
  };
  const Sentence sentences[] = {
      {"en-us", 175, "The meeting moves to Thursday at half past three in the small room."},
      {"en-gb+f3", 280, "Please send the quarterly figures to Maria before lunch tomorrow."},
  };
  test_audio::TempDir dir;
  for (const Sentence& s : sentences) {
    SCOPED_TRACE(s.voice);
    const auto raw = dir.path() / "raw.wav";
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(test_audio::speak_to_wav(s.text, raw, s.voice, s.words_per_minute));
    // Resamples the espeak-ng output to 16 kHz 16-bit, the only format read_wav_16k accepts.
    ASSERT_EQ(test_audio::run({"sox", raw.string(), "-r", "16000", "-b", "16", wav.string()}), 0);
    const auto spoken = read_wav_16k(wav);
    ASSERT_FALSE(spoken.empty());
    // 16 samples per millisecond at 16 kHz; this length leaves out the pads added below.
    const double spoken_ms = static_cast<double>(spoken.size()) / 16.0;
    std::vector<float> padded(16000, 0.0f);
    padded.insert(padded.end(), spoken.begin(), spoken.end());
    padded.insert(padded.end(), 16000, 0.0f);

    // The extra 0.1 s keeps the noise from being shorter than the padded take; the next lines cut
    // it to exactly that length.
    auto noise = sox_noise(dir, "pinknoise", static_cast<double>(padded.size()) / 16000.0 + 0.1);
    ASSERT_GE(noise.size(), padded.size());
    noise.resize(padded.size());
    // The level is taken from the unpadded speech, so the silent pads do not pull the noise level
    // down.
    const double speech_dbfs = 20.0 * std::log10(rms_of(spoken));
    noise = at_level(std::move(noise), speech_dbfs - 10.0);
    std::vector<float> mixed(padded.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = std::clamp(padded[i] + noise[i], -1.0f, 1.0f);

    for (const auto& [name, take] : {std::pair{"alone", &padded}, std::pair{"in pink noise", &mixed}}) {
      SCOPED_TRACE(name);
      const auto voiced = measure_voiced_ms(*take, 16000);
      ASSERT_TRUE(voiced);
      // Records voiced time as a percentage of the spoken length, per voice and per take.
      RecordProperty(std::string(s.voice) + " " + name, static_cast<int>(*voiced * 100 / spoken_ms));
      // The threshold is 60% of the speech's own length, although each take also holds two seconds
      // of silence.
      EXPECT_GE(*voiced, 0.6 * spoken_ms) << "spoken " << spoken_ms << " ms";
    }
  }
}

}  // namespace
}  // namespace dikto::audio
