/*
 * Checks transcribe_with_strategy, which finds speech in a recording, groups it into packs and
 * windows, sends each slice to a provider and merges the replies into one transcript.
 * ScriptedProvider records each call's samples, data pointer, rate, prompt and language and
 * returns scripted replies or a failure, so offsets are measured as pointer distances into the
 * test's own recording. Synthetic recordings are silence with square-wave bursts at chosen
 * seconds; the SpokenDriver suite instead synthesizes real speech once per suite and skips when
 * its tools are absent. Table tests cover split_into_windows and chain_prompt directly.
 */
#include "stt/driver.hpp"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "scripted_provider.hpp"
#include "support/audio_tools.hpp"

namespace dikto::stt {
namespace {

using testing::ScriptedProvider;
constexpr std::uint32_t kRate = 16000;

// Converts seconds to samples at 16 kHz, truncating; at(0.5) is 8000, the overlap request() sets,
// which is why slices are described as starting 0.5 s early.
std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

// A recording of `seconds` of silence with `fill` written at each start.
std::vector<float> recording(double seconds, const std::vector<std::pair<double, std::vector<float>>>& parts) {
  // Silence first; each part is copied at its start and cut off at the end of the recording.
  std::vector<float> out(at(seconds), 0.0F);
  for (const auto& [start, samples] : parts) {
    std::copy_n(samples.begin(), std::min(samples.size(), out.size() - at(start)), out.begin() + at(start));
  }
  return out;
}

// Loud, speech-like stand-in: a square wave.
std::vector<float> loud(double seconds) {
  // 20 samples high, 20 low: a 40-sample period, 400 Hz at 16 kHz, with amplitude 0.4.
  std::vector<float> s(at(seconds));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i / 20) % 2 ? 0.4F : -0.4F;
  return s;
}

// Defaults to whisper_pack with the Balanced detector, 30 s windows and 8000 samples (0.5 s) of
// overlap.
DriverRequest request(const std::vector<float>& samples, SttStrategy strategy = SttStrategy::whisper_pack) {
  DriverRequest r;
  r.samples = samples;
  r.sample_rate = kRate;
  r.vad = audio::vad::params_for_preset(config::VADPreset::Balanced);
  r.strategy = strategy;
  r.window_sec = 30.0F;
  r.overlap_samples = 8000;
  return r;
}

// Pointer distance from the start of rec, so it means something only when the provider was handed
// a pointer into rec itself.
std::size_t offset(const testing::ProviderCall& call, const std::vector<float>& rec) {
  return static_cast<std::size_t>(call.data - rec.data());
}

TEST(Driver, NoSpeechMakesNoRequest) {
  // 3 s of silence: no segment, so no request, default transcript fields and one Info line giving
  // the skip reason.
  const auto rec = recording(3.0, {});
  ScriptedProvider p;
  dikto::testing::LogCapture logs;
  auto r = transcribe_with_strategy(p, request(rec, SttStrategy::single_shot_local));
  ASSERT_TRUE(r);
  EXPECT_TRUE(p.calls.empty());
  EXPECT_EQ(r->text, "");
  EXPECT_EQ(r->language, "unknown");
  EXPECT_EQ(r->confidence, 0.0F);
  EXPECT_TRUE(r->replies.empty() && r->words.empty() && !r->engine_ms);
  EXPECT_EQ(logs.at(log::Level::Info),
            (std::vector<std::string>{"STT strategy=single_shot_local vad_segments=0 stt_skipped=true "
                                      "reason=no_speech_detected"}));
}

TEST(Driver, SingleShotSendsTheSegmentsJoined) {
  // Three 1 s bursts at 0.5, 4 and 8 s; total below is the sum of the detected segment lengths.
  const auto rec = recording(12.0, {{0.5, loud(1.0)}, {4.0, loud(1.0)}, {8.0, loud(1.0)}});
  const auto segments = audio::vad::detect_speech_segments(request(rec).vad, rec);
  ASSERT_EQ(segments.size(), 3U);
  std::size_t total = 0;
  for (const auto& s : segments) total += s.end - s.start;

  ScriptedProvider p;
  SttTranscript reply;
  reply.text = "  Kubernetes, Terraform, we ship. Thank you.  ";
  reply.language = "en";
  reply.words = {{"we", 0, 100}};
  reply.engine_ms = 1200;
  reply.confidence = 0.75F;
  p.replies.emplace_back(reply);
  dikto::testing::LogCapture logs;
  auto req = request(rec, SttStrategy::single_shot);
  req.prompt = "Kubernetes, Terraform";
  req.language = "en";
  auto r = transcribe_with_strategy(p, req);
  ASSERT_TRUE(r);
  ASSERT_EQ(p.calls.size(), 1U);
  // Exactly the summed segment lengths: the segments are joined without the silence between them.
  EXPECT_EQ(p.calls[0].samples.size(), total);
  EXPECT_EQ(p.calls[0].prompt, "Kubernetes, Terraform");  // unchanged
  EXPECT_EQ(p.calls[0].language, "en");
  EXPECT_THAT(logs.at(log::Level::Info)[0],
              ::testing::MatchesRegex("STT strategy=single_shot vad_segments=3 packed_samples=" +
                                      std::to_string(total) + " elapsed_ms=[0-9]+"));
  // The prompt echo goes; the word filters do not run on this path.
  EXPECT_EQ(r->text, "we ship. Thank you.");
  // replies keeps the reply as received, while text loses the outer spaces and the echoed prompt
  // with its comma, yet keeps "Thank you." because no word filter runs here.
  EXPECT_EQ(r->replies, std::vector<std::string>{reply.text});
  EXPECT_TRUE(r->words.empty());
  EXPECT_EQ(r->engine_ms, 1200U);
  EXPECT_EQ(r->confidence, 0.75F);
  EXPECT_EQ(r->language, "en");
}

TEST(Driver, WordsMovedToTheRecordingWithTheirReply) {
  // Two packs: 0-1 s and 40.5-41.5 s; the second slice starts 0.5 s early, at 40 s.
  const auto rec = recording(45.0, {{0.0, loud(1.0)}, {40.5, loud(1.0)}});
  ScriptedProvider p;
  // The first pack's reply is blank, so it adds no text, no words and no language.
  p.reply("   ", 0.5F, "fr", {{"lost", 100, 200}});  // blank: dropped with its words
  // "hello" spans 1200 to 1500 ms of its slice, and "big" starts near the uint32 maximum.
  p.reply("hello", 0.8F, "de", {{"hello", 1200, 1500}, {"big", 4294967000U, 4294967295U}});
  auto r = transcribe_with_strategy(p, request(rec));
  ASSERT_TRUE(r);
  ASSERT_EQ(p.calls.size(), 2U);
  // The second pack starts at 40.5 s and its slice 8000 samples earlier, at 40 s.
  EXPECT_EQ(offset(p.calls[1], rec), at(40.0));
  EXPECT_EQ(r->replies, std::vector<std::string>{"hello"});
  // The slice's 40000 ms are added, so 1200 becomes 41200; for "big" the sum would pass 4294967295
  // and is held there instead of wrapping. The last field agrees with the reply's place in
  // replies, 0 here once the blank reply is dropped.
  EXPECT_EQ(r->words, (std::vector<TimedWord>{{"hello", 41200, 41500, 0}, {"big", 4294967295U, 4294967295U, 0}}));
  EXPECT_EQ(r->text, "hello");
  EXPECT_EQ(r->language, "de");  // the blank window sets nothing
  EXPECT_FLOAT_EQ(r->confidence, 0.8F);
}

TEST(Driver, PackedRepliesAreCleaned) {
  // 1 s of sound in a 4 s recording, so no slice can reach 9000 ms.
  const auto rec = recording(4.0, {{0.0, loud(1.0)}});
  ScriptedProvider p;
  // A thank-you past the end of the slice, and the prompt echoed.
  p.reply("Kubernetes, Terraform, it works. Thank you.", 0.9F, "",
          {{"it", 100, 300}, {"works.", 300, 700}, {"Thank", 9000, 9200}, {"you.", 9200, 9400}});
  auto req = request(rec);
  req.prompt = "Kubernetes, Terraform";
  auto r = transcribe_with_strategy(p, req);
  ASSERT_TRUE(r);
  // The words past the slice take "Thank you." out of the reply itself, the prompt echo is removed
  // only from text, two words remain, and an empty language becomes "unknown".
  EXPECT_EQ(r->replies, std::vector<std::string>{"Kubernetes, Terraform, it works."});
  EXPECT_EQ(r->text, "it works.");
  EXPECT_EQ(r->words.size(), 2U);
  EXPECT_EQ(r->language, "unknown");
}

TEST(Driver, NoTextFromAnyWindowGivesDefaultConfidence) {
  const auto rec = recording(4.0, {{0.0, loud(1.0)}});
  ScriptedProvider p;
  // The reply's 0.2 counts for nothing because no window gave text; 0.9 is the default.
  p.reply("", 0.2F);
  auto r = transcribe_with_strategy(p, request(rec));
  ASSERT_TRUE(r);
  EXPECT_EQ(p.calls.size(), 1U);
  EXPECT_EQ(r->text, "");
  EXPECT_FLOAT_EQ(r->confidence, 0.9F);
}

TEST(Driver, WindowOfAtLeastOneSecond) {
  const auto rec = recording(6.0, {{0.0, loud(3.0)}});
  ScriptedProvider p;
  auto req = request(rec);
  // A 0.2 s window is raised to 1 s; with 0.5 s of overlap the windows start every 0.5 s.
  req.window_sec = 0.2F;
  ASSERT_TRUE(transcribe_with_strategy(p, req));
  // Windows of 1 s from 0, 0.5 s, 1 s...; each slice starts 0.5 s early.
  ASSERT_GE(p.calls.size(), 3U);
  // The first slice cannot start before sample 0, so it is the bare 1 s window; the third window
  // starts at 1 s and its slice at 0.5 s.
  EXPECT_EQ(p.calls[0].samples.size(), at(1.0));
  EXPECT_EQ(offset(p.calls[2], rec), at(0.5));
}

TEST(Driver, RateOfZeroDividesByOne) {
  const auto rec = recording(45.0, {{0.0, loud(1.0)}, {40.5, loud(1.0)}});
  ScriptedProvider p;
  p.reply("a");
  p.reply("b", 0.9F, "", {{"b", 1200, 1500}});
  auto req = request(rec);
  // A rate of zero is taken as 1 in the conversions: the window becomes 100000 samples, 6.25 s of
  // these 16 kHz samples, which still leaves the two bursts in separate packs, and the rate itself
  // is passed on as 0.
  req.sample_rate = 0;
  req.window_sec = 100000.0F;  // 100000 samples at a rate of 1
  auto r = transcribe_with_strategy(p, req);
  ASSERT_TRUE(r);
  ASSERT_EQ(p.calls.size(), 2U);
  EXPECT_EQ(p.calls[1].sample_rate, 0U);
  // 648000 - 8000 = 640000 samples; at a rate of 1 each sample is 1000 ms, so "b" lands at
  // 640000000 + 1200 ms, still within uint32; its last field is 1, the second reply.
  const std::uint64_t slice_start = at(40.5) - 8000;
  EXPECT_EQ(r->words, (std::vector<TimedWord>{{"b", static_cast<std::uint32_t>(slice_start * 1000 + 1200),
                                                static_cast<std::uint32_t>(slice_start * 1000 + 1500), 1}}));
}

TEST(Driver, CancelledBeforeStart) {
  const auto rec = recording(2.0, {{0.0, loud(1.0)}});
  ScriptedProvider p;
  auto req = request(rec);
  req.cancel = CancellationToken();
  // Cancelled before the call: the driver returns "cancelled" as a plain message without a typed
  // error and sends nothing.
  req.cancel->cancel();
  auto r = transcribe_with_strategy(p, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cancelled");
  EXPECT_FALSE(r.error().error);
  EXPECT_TRUE(p.calls.empty());
}

TEST(SplitIntoWindows, Table) {
  struct Row {
    std::vector<SampleRange> packs;
    std::uint64_t window, overlap;
    std::vector<SampleRange> want;
  };
  const Row rows[] = {
      {{{0, 100}}, 100, 10, {{0, 100}}},
      {{{0, 250}}, 100, 10, {{0, 100}, {90, 190}, {180, 250}}},
      {{{5, 20}, {50, 60}}, 10, 20, {{5, 15}, {6, 16}, {7, 17}, {8, 18}, {9, 19}, {10, 20}, {50, 60}}},
      {{}, 100, 10, {}},
  };
  // Row two steps by 100 - 10 = 90 and ends the last window with the pack at 250. Row three: an
  // overlap of 20 over a window of 10 steps by one sample, and the 10-sample pack fits one window.
  for (const auto& row : rows) EXPECT_EQ(split_into_windows(row.packs, row.window, row.overlap), row.want);
}

TEST(ChainPrompt, Table) {
  std::string hundred_words;
  for (int i = 0; i < 100; ++i) hundred_words += "w" + std::to_string(i) + " ";
  std::string long_prompt = ",, ";
  while (long_prompt.size() < 900) long_prompt += "term, ";
  // long_prompt passes 900 characters, so its last 800 alone fill the limit and none of the
  // previous text survives; leading separators are then stripped.
  std::string want_long = long_prompt.substr(long_prompt.size() - 800);
  while (!want_long.empty() && (want_long.front() == ',' || want_long.front() == ' ')) want_long.erase(0, 1);

  std::string tail20;
  // w80 to w99 joined by single spaces: the last 20 of the hundred words.
  for (int i = 80; i < 100; ++i) tail20 += (i > 80 ? " w" : "w") + std::to_string(i);
  struct Row {
    std::optional<std::string> previous, prompt, want;
  };
  // Previous text is collapsed to single spaces, cut to its last 20 words and put before the
  // prompt with ", "; blank previous text is ignored; the result keeps its last 800 characters
  // minus leading commas and spaces, and is nullopt when nothing remains. "x" + ", " + 799 commas
  // is 802 characters, whose last 800 are a space and commas only, hence nullopt. The last row is
  // 3 + 2 + 797 = 802 characters, so two go.
  const Row rows[] = {
      {std::nullopt, "vocab", "vocab"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"  \n ", "vocab", "vocab"},
      {"one  two\tthree", std::nullopt, "one two three"},
      {"one two", "vocab", "one two, vocab"},
      {hundred_words, "vocab", tail20 + ", vocab"},
      {hundred_words, long_prompt, want_long},
      {"x", std::string(799, ','), std::nullopt},
      // Characters, not bytes: two of the three characters of the tail go.
      {"\u00e9t\u00e9", std::string(797, 'p'), "\u00e9, " + std::string(797, 'p')},
  };
  for (const auto& row : rows) {
    auto opt = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(chain_prompt(opt(row.previous), opt(row.prompt)), row.want);
  }
}

// Recordings of real speech (espeak-ng, resampled by sox) through the real
// speech detector.
class SpokenDriver : public ::testing::Test {
 protected:
  // Runs once per suite; a missing tool is recorded and SetUp then skips every test with its name.
  static void SetUpTestSuite() {
    for (const char* tool : {"espeak-ng", "sox"}) {
      if (!test_audio::have_program(tool)) {
        missing_ = tool;
        return;
      }
    }
    // Held through a static pointer so the files last for the whole suite; TearDownTestSuite
    // deletes it.
    dir_ = new test_audio::TempDir();
    const auto wav = dir_->path() / "spoken.wav";
    const auto raw = dir_->path() / "spoken.f32";
    // sox resamples to 16 kHz mono raw 32-bit floats, trims the leading silence and repeats the
    // audio 15 more times, making the speech longer than the 75 s SetUp requires.
    if (!test_audio::speak_to_wav("Speech recognition turns spoken words into written text, one sentence at a "
                                  "time, while the speaker keeps talking without a pause.",
                                  wav) ||
        test_audio::run({"sox", wav.string(), "-r", "16000", "-c", "1", "-t", "f32", raw.string(), "silence", "1",
                         "0.01", "1%", "repeat", "15"}) != 0) {
      missing_ = "espeak-ng output";
      return;
    }
    std::ifstream in(raw, std::ios::binary);
    float x;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x)) speech_.push_back(x);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_ << " is not available";
    // speech(70.0) is the longest piece any test takes.
    ASSERT_GT(speech_.size(), at(75.0));
  }
  // `seconds` of continuous speech.
  static std::vector<float> speech(double seconds) { return {speech_.begin(), speech_.begin() + at(seconds)}; }

  // Empty when both tools and the synthesis worked; otherwise the name reported by GTEST_SKIP.
  static inline std::string missing_;
  static inline test_audio::TempDir* dir_ = nullptr;
  static inline std::vector<float> speech_;
};

TEST_F(SpokenDriver, SpeechWithinOneWindowIsSentAsOneSliceSilenceIncluded) {
  // Speech at 0-5 and 10-20 s fits one 30 s window from the first pack's start, so both go in one
  // slice with the silence between.
  const auto rec = recording(40.0, {{0.0, speech(5.0)}, {10.0, speech(10.0)}, {28.0, speech(7.0)}});
  ScriptedProvider p;
  ASSERT_TRUE(transcribe_with_strategy(p, request(rec)));
  ASSERT_EQ(p.calls.size(), 2U);
  EXPECT_EQ(offset(p.calls[0], rec), 0U);
  // To the end of the speech at 10-20 s (and its tail of 0.3 s).
  EXPECT_GT(p.calls[0].samples.size(), at(19.5));
  EXPECT_LE(p.calls[0].samples.size(), at(20.3));
  // 28-35 s opens a second pack: 35 s from the first pack's start exceeds 30 s.
  EXPECT_NEAR(static_cast<double>(offset(p.calls[1], rec)), at(27.5), at(0.1));
}

TEST_F(SpokenDriver, LongStretchInOverlappingWindows) {
  const auto rec = recording(72.0, {{0.0, speech(70.0)}});
  const auto segments = audio::vad::detect_speech_segments(request(rec).vad, rec);
  // 70 s of continuous speech is one segment, so the three calls come from windows over that
  // single pack.
  ASSERT_EQ(segments.size(), 1U);
  const std::size_t s = segments[0].start;
  ScriptedProvider p;
  ASSERT_TRUE(transcribe_with_strategy(p, request(rec)));
  ASSERT_EQ(p.calls.size(), 3U);
  EXPECT_EQ(offset(p.calls[0], rec), s > 8000 ? s - 8000 : 0);
  // Windows step by 30 - 0.5 = 29.5 s, and each slice starts 8000 samples before its window.
  EXPECT_EQ(offset(p.calls[1], rec), s + at(29.5) - 8000);  // windows at 0, 29.5 and 59 s
  EXPECT_EQ(offset(p.calls[2], rec), s + at(59.0) - 8000);
  // The second slice ends where its window does, 29.5 + 30 = 59.5 s after s; the last ends with
  // the segment.
  EXPECT_EQ(offset(p.calls[1], rec) + p.calls[1].samples.size(), s + at(59.5));
  EXPECT_EQ(offset(p.calls[2], rec) + p.calls[2].samples.size(), segments[0].end);
}

TEST_F(SpokenDriver, ShortestSliceSentIs1600Samples) {
  // A short loud piece of a vowel at the very end: the detector's segment ends
  // with the recording.
  std::size_t peak = 0;
  for (std::size_t i = 0; i < at(2.0); ++i) {
    if (std::abs(speech_[i]) > std::abs(speech_[peak])) peak = i;
  }
  // 0.08 s around the loudest sample of the first 2 s, placed so it ends with the recording.
  const std::vector<float> burst(speech_.begin() + static_cast<std::ptrdiff_t>(peak - at(0.04)),
                                 speech_.begin() + static_cast<std::ptrdiff_t>(peak + at(0.04)));
  const auto rec = recording(2.0, {{2.0 - 0.08, burst}});
  const auto segments = audio::vad::detect_speech_segments(request(rec).vad, rec);
  ASSERT_EQ(segments.size(), 1U);
  const std::uint64_t length = segments[0].end - segments[0].start;
  ASSERT_LT(length, 1599U);
  for (std::uint64_t slice : {1599U, 1600U}) {
    ScriptedProvider p;
    auto req = request(rec);
    // The segment ends with the recording, so only the lead before it lengthens the slice and
    // length + overlap equals slice exactly; 1599 samples send nothing, 1600 send one call.
    req.overlap_samples = slice - length;
    ASSERT_TRUE(transcribe_with_strategy(p, req));
    EXPECT_EQ(p.calls.size(), slice == 1600 ? 1U : 0U) << slice;
  }
}

TEST_F(SpokenDriver, ChainedPromptAndAverageConfidence) {
  const auto rec = recording(50.0, {{0.0, speech(5.0)}, {40.0, speech(5.0)}});
  ScriptedProvider p;
  // Confidence is the mean of the windows with text, (0.8 + 0.6) / 2 = 0.7, and the language comes
  // from the first such window.
  p.reply("Speech recognition turns spoken words into text.", 0.8F, "en");
  p.reply("One sentence at a time.", 0.6F, "fr");
  auto req = request(rec);
  req.prompt = "Dikto, Terraform";
  auto r = transcribe_with_strategy(p, req);
  ASSERT_TRUE(r);
  ASSERT_EQ(p.calls.size(), 2U);
  EXPECT_EQ(p.calls[0].prompt, "Dikto, Terraform");
  // The second prompt is the first reply, ", ", then the original prompt.
  EXPECT_EQ(p.calls[1].prompt, "Speech recognition turns spoken words into text., Dikto, Terraform");
  EXPECT_EQ(r->text, "Speech recognition turns spoken words into text. One sentence at a time.");
  EXPECT_FLOAT_EQ(r->confidence, 0.7F);
  EXPECT_EQ(r->language, "en");
}

TEST_F(SpokenDriver, FirstWindowWithoutTextLeavesThePromptUnchanged) {
  const auto rec = recording(50.0, {{0.0, speech(5.0)}, {40.0, speech(5.0)}});
  ScriptedProvider p;
  // This reply is only the prompt echoed, so it cleans to nothing and chains no text into the next
  // prompt.
  p.reply("Dikto, Terraform");  // only the prompt echoed: cleaned to nothing
  p.reply("Real words.");
  auto req = request(rec);
  req.prompt = "Dikto, Terraform";
  auto r = transcribe_with_strategy(p, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(p.calls[1].prompt, "Dikto, Terraform");
  EXPECT_EQ(r->text, "Real words.");
}

TEST_F(SpokenDriver, CancelBetweenWindowsDiscardsTheText) {
  const auto rec = recording(50.0, {{0.0, speech(5.0)}, {40.0, speech(5.0)}});
  ScriptedProvider p;
  auto req = request(rec);
  req.cancel = CancellationToken();
  p.reply("first window");
  // Cancels during the first call, so the driver stops before the second window and the first
  // window's text is discarded.
  p.on_call = [&](std::size_t) { req.cancel->cancel(); };
  auto r = transcribe_with_strategy(p, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cancelled");
  EXPECT_EQ(p.calls.size(), 1U);
}

TEST_F(SpokenDriver, FailingThirdWindowFailsTheCall) {
  const auto rec = recording(100.0, {{0.0, speech(5.0)}, {40.0, speech(5.0)}, {80.0, speech(5.0)}});
  ScriptedProvider p;
  p.reply("one");
  p.reply("two");
  // The third window fails with 503, and that error, message and typed value alike, becomes the
  // result of the whole call.
  p.fail_with(SttError::api(503));
  auto r = transcribe_with_strategy(p, request(rec));
  ASSERT_FALSE(r);
  EXPECT_EQ(p.calls.size(), 3U);
  EXPECT_EQ(r.error().message, "API error status 503 (retriable: true)");
  ASSERT_TRUE(r.error().error);
  EXPECT_EQ(r.error().error->debug_string(), "Api { status: 503, retriable: true }");
}

}  // namespace
}  // namespace dikto::stt
