/*
 * Exercises a transcription attempt from end to end. run_transcription gates on measured speech
 * and cancellation, builds a provider through a real ProviderFactory and logs the chosen strategy.
 * overlap_samples converts an overlap in seconds to a sample count, and the worker sends its
 * result over a oneshot channel. Engines registers scripted groq, openai and local builders that
 * all forward to one shared ScriptedProvider and records each build, so a test sees which provider
 * was built and how many requests the script answered. Each test makes its own Engines so the
 * counts start empty.
 */
#include "processing/transcription_attempt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <future>

#include "core/async/block_on.hpp"
#include "state/test_app.hpp"
#include "support/log_capture.hpp"
#include "stt/scripted_provider.hpp"

namespace dikto::processing {
namespace {

using stt::CloudClientArgs;
using stt::testing::ScriptedProvider;

// Hands the factory's caller a provider that forwards to a script the test keeps.
class Forwarding : public stt::SttProvider {
 public:
  explicit Forwarding(std::shared_ptr<ScriptedProvider> script) : script_(std::move(script)) {}
  // Passes every argument through unchanged, so the script sees exactly what the attempt sent.
  stt::SttResult<stt::SttTranscript> transcribe(std::span<const float> samples, std::uint32_t rate,
                                                std::optional<std::string_view> prompt,
                                                std::optional<std::string_view> language) override {
    return script_->transcribe(samples, rate, prompt, language);
  }
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return script_->name(); }

 private:
  // Shared with Engines, so the script's calls and replies can be inspected after the attempt is
  // done with the provider it was handed.
  std::shared_ptr<ScriptedProvider> script_;
};

// The real factory with scripted constructors for groq and openai and a
// scripted local engine; counts what it builds.
struct Engines {
  std::shared_ptr<ScriptedProvider> script = std::make_shared<ScriptedProvider>();
  std::shared_ptr<stt::ProviderFactory> factory = std::make_shared<stt::ProviderFactory>();
  // Build log in order, one string per provider the factory built.
  std::vector<std::string> built;  // "groq word_timestamps=1", "local sensevoice"...

  // The registered lambdas capture this, so an Engines must stay at the address it was built at
  // for as long as its factory is used.
  Engines() {
    for (std::string id : {"groq", "openai"}) {
      factory->register_cloud_client(id, [this, id](const CloudClientArgs& args)
                                             -> Result<std::unique_ptr<stt::SttProvider>> {
        // std::to_string of the bool promotes it to int, so the flag prints as 0 or 1 and the groq
        // path expects "groq word_timestamps=1".
        built.push_back(id + " word_timestamps=" + std::to_string(args.word_timestamps));
        return std::make_unique<Forwarding>(script);
      });
    }
    // Three callables: a model path under /models, a check that always answers yes, and the
    // builder, which takes the app state, so local-mode jobs need job.app set.
    factory->register_local_engine(
        {[](std::string_view id) { return Result<std::filesystem::path>(std::filesystem::path("/models") / id); },
         [](std::string_view) { return true; },
         [this](state::AppState&, std::filesystem::path, std::string id,
                std::optional<CancellationToken>) -> std::unique_ptr<stt::SttProvider> {
           built.push_back("local " + id);
           return std::make_unique<Forwarding>(script);
         }});
  }

  TranscriptionJob job(std::string provider = "groq") const {
    TranscriptionJob j;
    j.factory = factory;
    j.settings.provider = std::move(provider);
    // Only groq has a key, so asking for openai fails inside the factory with a missing-key error.
    j.provider_keys = {{"groq", "gq-key"}};
    // One second of a loud tone: speech to the detector.
    auto samples = std::make_shared<std::vector<float>>(16000);
    // 16000 samples of a sine with amplitude 0.4.
    for (std::size_t i = 0; i < samples->size(); ++i) (*samples)[i] = 0.4F * std::sin(i * 0.17F);
    j.samples = std::move(samples);
    j.vad = audio::vad::params_for_preset(config::VADPreset::Balanced);
    j.language = "en";
    return j;
  }
};

// The information lines of the session's own target.
std::vector<std::string> session_info(const dikto::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.lines()) {
    if (r.target == "dikto_voice" && r.level == log::Level::Info) out.push_back(r.message);
  }
  return out;
}

TEST(RunTranscription, TheSpeechGateDecidesWhetherAProviderIsBuilt) {
  struct Row {
    std::optional<std::uint32_t> voiced_ms;
    bool transcribed;
  };
  // The rows show that a measured 100 ms of voice is enough and 99 ms is not, and that a recording
  // without a measurement is sent.
  for (const Row& r : {Row{99, false}, Row{0, false}, Row{100, true}, Row{std::nullopt, true}}) {
    // A fresh Engines per row keeps built and calls from carrying over between rows.
    Engines e;
    e.script->reply("hello there");
    TranscriptionJob job = e.job();
    job.voiced_ms = r.voiced_ms;
    auto out = run_transcription(job);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    const std::string label = r.voiced_ms ? std::to_string(*r.voiced_ms) + " ms" : "unmeasured";
    if (r.transcribed) {
      EXPECT_EQ(out->text, "hello there") << label;
      EXPECT_EQ(e.built, std::vector<std::string>{"groq word_timestamps=1"}) << label;
      EXPECT_EQ(e.script->calls.size(), 1u) << label;
    } else {
      EXPECT_EQ(out->text, "") << label;
      EXPECT_EQ(out->language, "unknown") << label;
      // Below the gate the attempt returns an empty transcript with language "unknown", no replies
      // or words, no engine time and zero confidence.
      EXPECT_TRUE(out->replies.empty() && out->words.empty() && !out->engine_ms && out->confidence == 0) << label;
      EXPECT_TRUE(e.built.empty()) << label;
    }
  }
}

TEST(RunTranscription, APreCancelledTokenBuildsNothingEvenWithoutKeys) {
  Engines e;
  TranscriptionJob job = e.job("openai");
  // Without keys the openai factory would fail; the expected "cancelled" shows the token is
  // checked before the factory is consulted.
  job.provider_keys.clear();
  job.cancel.cancel();
  auto out = run_transcription(job);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "cancelled");
  // A cancellation carries no SttError, unlike a provider failure.
  EXPECT_EQ(out.error().error, std::nullopt);
  EXPECT_TRUE(e.built.empty());
}

TEST(RunTranscription, FactoryAndProviderFailuresComeBackUnchanged) {
  Engines e;
  auto no_key = run_transcription(e.job("openai"));
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().message, "OpenAI API key not set");

  // The same Engines is reused; the script now fails its next request with a 503 instead of
  // replying.
  e.script->fail_with(stt::SttError::api(503));
  auto refused = run_transcription(e.job());
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().error.has_value());
  // The SttError is passed through unchanged, so the caller can still tell that a 503 is worth
  // retrying.
  EXPECT_TRUE(refused.error().error->worth_retrying());
  EXPECT_EQ(refused.error().message, stt::SttError::api(503).message());
}

TEST(RunTranscription, CatalogChoicesAndTheStartLine) {
  // Groq without a model: the provider's fallback strategy, window 30 s,
  // overlap 0.5 s; the log line names no model.
  {
    Engines e;
    dikto::testing::LogCapture logs;
    // The groq job sets no model: the line shows the whisper_pack strategy and an empty model, and
    // "Scripted" is the script's name().
    ASSERT_TRUE(run_transcription(e.job()).has_value());
    EXPECT_EQ(session_info(logs),
              std::vector<std::string>{"Starting transcription with Scripted strategy=whisper_pack model="});
  }
  // Local mode, the provider written in capitals, no local model: the local
  // engine for sensevoice, which the catalog sends in one request.
  {
    state::testing::TestApp app;
    Engines e;
    // "LOCAL" in capitals still selects the local engine; with no local model set, the catalog
    // picks sensevoice with the single_shot_local strategy.
    TranscriptionJob job = e.job("LOCAL");
    job.settings.mode = config::STTMode::Local;
    // The local builder takes the app state, hence the TestApp.
    job.app = app.state;
    dikto::testing::LogCapture logs;
    ASSERT_TRUE(run_transcription(job).has_value());
    EXPECT_EQ(e.built, std::vector<std::string>{"local sensevoice"});
    EXPECT_EQ(session_info(logs),
              std::vector<std::string>{"Starting transcription with Scripted strategy=single_shot_local model=sensevoice"});
  }
}

TEST(OverlapSamples, Table) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::uint32_t rate;
    float overlap;
    std::uint64_t expected;
  };
  // The overlap is rate × seconds in samples, at least 1. Zero, negative, NaN and sub-sample
  // results such as 16000 × 1e-5 = 0.16 all give 1, and a product beyond the uint64 range
  // saturates at its maximum.
  const Row rows[] = {{16000, 0.5F, 8000},    {16000, 0.0F, 1},   {16000, -2.0F, 1}, {16000, std::nanf(""), 1},
                      {44100, 0.25F, 11025},  {16000, 1e-5F, 1},  {16000, 1e30F, kMax}};
  for (const Row& r : rows) EXPECT_EQ(overlap_samples(r.rate, r.overlap), r.expected) << r.rate << " Hz, " << r.overlap;
}

TEST(TranscriptionWorker, SendsTheResultOnItsChannel) {
  Engines e;
  e.script->reply("from the thread");
  auto receiver = start_transcription_attempt(e.job());
  // The outer optional says whether the channel delivered anything; the inner one is the attempt's
  // own success or error.
  auto got = async::block_on(receiver.receive());
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->text, "from the thread");
}

TEST(TranscriptionWorker, AnAbandonedAttemptsResultIsDroppedSilently) {
  Engines e;
  e.script->reply("nobody listens");
  auto [reply, receiver] = async::make_oneshot<AttemptResult>();
  // The receiver is held in an optional so that the script can drop it mid-request.
  std::optional<async::OneshotReceiver<AttemptResult>> waiting(std::move(receiver));
  e.script->on_call = [&](std::size_t) {
    waiting.reset();  // the processing task gives up while the request runs
  };
  dikto::testing::LogCapture logs;
  // run_transcription_worker runs on its own thread and is joined, so by the checks below the send
  // to the dropped receiver has already happened.
  std::thread attempt(run_transcription_worker, e.job(), std::move(reply));
  attempt.join();
  EXPECT_EQ(e.script->calls.size(), 1u);
  // A send with no receiver is dropped quietly: neither a warning nor an error is logged.
  EXPECT_TRUE(logs.at(log::Level::Warn).empty());
  EXPECT_TRUE(logs.at(log::Level::Error).empty());
}

TEST(TranscriptionWorker, AnAttemptThatThrowsClosesItsChannelEmpty) {
  Engines e;
  // The exception escapes the provider call; the worker turns it into a closed channel and one
  // error line quoting its message.
  e.script->on_call = [](std::size_t) { throw std::runtime_error("engine crashed"); };
  dikto::testing::LogCapture logs;
  auto receiver = start_transcription_attempt(e.job());
  auto got = async::block_on(receiver.receive());
  EXPECT_FALSE(got.has_value());  // ChannelClosed
  EXPECT_EQ(logs.at(log::Level::Error),
            std::vector<std::string>{"Transcription attempt failed abnormally: engine crashed"});
}

}  // namespace
}  // namespace dikto::processing
