// The speech gate: its log line, and the decision the attempts follow.

#include <gtest/gtest.h>

#include <atomic>

#include "audio/voiced.hpp"
#include "processing/speech_gate.hpp"
#include "processing/task_fixture.hpp"
#include "stt/factory.hpp"

namespace dikto::processing {
namespace {

using namespace testing;

TEST(SpeechGateLine, PrintsPeaksGainAndDecision) {
  struct Row {
    SpeechGateOutcome outcome;
    const char* line;
  };
  const Row rows[] = {
      {{std::nullopt, 0.25F, 0.5F, false}, "speech_gate raw_peak_dbfs=-12.0 light_gain_db=6.0 voiced_ms=none skipped_stt=false"},
      {{0, 0.0F, 0.0F, true}, "speech_gate raw_peak_dbfs=-160.0 light_gain_db=0.0 voiced_ms=0 skipped_stt=true"},
      {{840, 1e-9F, 1e-9F, false}, "speech_gate raw_peak_dbfs=-160.0 light_gain_db=0.0 voiced_ms=840 skipped_stt=false"},
  };
  for (const Row& row : rows) EXPECT_EQ(speech_gate_line(row.outcome), row.line);
  const std::vector<float> with_nan = {0.1F, std::numeric_limits<float>::quiet_NaN(), -0.3F};
  // The peak is the largest magnitude with the NaN skipped, so −0.3 gives 0.3.
  EXPECT_FLOAT_EQ(peak_of(with_nan), 0.3F);
}

// A cloud engine that answers at once and counts its requests.
class CountingEngine final : public stt::SttProvider {
 public:
  explicit CountingEngine(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
  // Ignores the audio, rate and options. Each call bumps the shared counter and returns the fixed
  // text.
  stt::SttResult<stt::SttTranscript> transcribe(std::span<const float>, std::uint32_t, std::optional<std::string_view>,
                                                std::optional<std::string_view>) override {
    ++*calls_;
    stt::SttTranscript t;
    t.text = "spoken words";
    return t;
  }
  // Reports itself as cloud so it can stand in as the "groq" cloud client.
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return "Counting"; }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
};

// Replaces the scripted attempts with real ones that reach the engine through the factory. The
// engine is therefore called only if the speech gate lets the audio through.
class SpeechGateTest : public TaskTest {
 protected:
  SpeechGateTest() {
    auto factory = std::make_shared<stt::ProviderFactory>();
    // Every engine the factory builds shares the fixture's counter.
    factory->register_cloud_client("groq", [calls = calls](const stt::CloudClientArgs&)
                                               -> Result<std::unique_ptr<stt::SttProvider>> {
      return std::make_unique<CountingEngine>(calls);
    });
    deps->factory = factory;
    deps->start_attempt = [](TranscriptionJob job) {
      return start_transcription_attempt(std::move(job));
    };
    deps->clock = std::make_shared<ManualClock>(99);  // the real attempt thread answers; time stands still
  }
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

// Rows give the sample rate, whether the samples are emptied, a forced voiced length (or the real
// measure), the expected engine calls and the expected log text. 90 ms is skipped while 100 ms
// passes. A real measure at 48 kHz yields none and still goes through. Empty samples log voiced 0
// and are skipped.
TEST_F(SpeechGateTest, TooLittleSpeechNeverReachesTheEngine) {
  struct Row {
    std::uint32_t rate;
    bool empty;
    std::optional<std::uint32_t> voiced;  // none: the real measure
    int engine_calls;
    const char* gate;
  };
  const Row rows[] = {
      {16000, false, 90, 0, "voiced_ms=90 skipped_stt=true"},
      {16000, false, 100, 1, "voiced_ms=100 skipped_stt=false"},
      {48000, false, std::nullopt, 1, "voiced_ms=none skipped_stt=false"},
      {16000, true, std::nullopt, 0, "speech_gate raw_peak_dbfs=-160.0 light_gain_db=0.0 voiced_ms=0 skipped_stt=true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.gate);
    // The counter and the editor are reset so each row is judged on its own run.
    calls->store(0);
    if (row.voiced) {
      deps->measure_voiced = [v = *row.voiced](std::span<const float>, std::uint32_t) { return std::optional(v); };
    } else {
      deps->measure_voiced = [](std::span<const float> s, std::uint32_t r) { return audio::measure_voiced_ms(s, r); };
    }
    desktop->set_text(editor, "");
    state::ProcessingJob j = job();
    // A groq key is set so the cloud provider can be built for this job.
    j.settings.stt_config.api_keys["groq"] = "gsk_test_key_123";
    j.sample_rate = row.rate;
    if (row.empty) j.samples.clear();
    run(std::move(j));
    EXPECT_EQ(calls->load(), row.engine_calls);
    EXPECT_TRUE(logs.mentions(row.gate));
    // A skipped row must show the status message and leave the editor empty.
    if (row.engine_calls == 0) {
      EXPECT_EQ(overlay->last<state::overlay_state::Status>()->message, "No speech detected");
      EXPECT_EQ(desktop->text(editor), "");
    } else {
      EXPECT_EQ(desktop->text(editor), "spoken words");
    }
  }
}

}  // namespace
}  // namespace dikto::processing
