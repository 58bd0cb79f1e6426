// The processing task's own cost around the engine: one whole dictation with
// instant fakes (the attempt answers at once, the target window is ready, the
// text is typed into a sim window, the entry and statistics go to a real
// data.db), the attempt stage alone, and the speech gate per minute of audio
// (the voiced-speech measure and the Light filter).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "history/daily_stats.hpp"
#include "history/database.hpp"
#include "history/history_store.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/window_host.hpp"
#include "processing/process_dictation.hpp"
#include "state/app_state.hpp"

namespace {

using namespace dikto;

// Speech-like: a 150 Hz voice with harmonics, 3 s on and 1 s off.
std::vector<float> voice(double seconds) {
  // 16 kHz mono, so 5 s gives 80,000 samples and a minute gives 960,000.
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    // In each 4 s period, the last second stays zero. For example, t = 3.5 is silent and t = 4.2
    // is voiced.
    if (std::fmod(t, 4.0) >= 3.0) continue;
    double v = 0;
    // Harmonics at 150, 300, 450, 600 and 750 Hz with amplitude 1/h. Scaled by 0.2, the peak is at
    // most 0.2 × 2.283 ≈ 0.46, well inside [-1, 1].
    for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * 150.0 * h * t) / h;
    s[i] = static_cast<float>(0.2 * v);
  }
  return s;
}

async::OneshotReceiver<processing::AttemptResult> instant_attempt(processing::TranscriptionJob) {
  // The result is sent before the receiver is returned, so whoever awaits it finds the fixed
  // transcript ready at once. The job is ignored.
  auto [tx, rx] = async::make_oneshot<processing::AttemptResult>();
  stt::SttTranscript t;
  t.text = "Meet me at the station at nine.";
  t.language = "en";
  (void)tx.send(processing::AttemptResult(std::move(t)));
  return std::move(rx);
}

class ReadyFocus final : public processing::FocusPreparer {
 public:
  // Reports the target ready for any window id and flag, without touching the sim desktop.
  Status prepare_injection_target(std::optional<std::uint64_t>, bool) override { return ok(); }
};

struct World {
  World() {
    dir = std::filesystem::temp_directory_path() / ("dikto-bench-processing-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    platform::HostServices services;
    services.worker_threads = 2;
    host = std::move(*platform::AppBuilder().build(platform::minimal_context("io.dikto.bench", {}), std::move(services)));
    (void)host->start();
    // Clipboard, foreground and key synthesis all come from the one sim desktop and keyboard. So
    // the text the dictation types goes through the same sim world that holds the editor window.
    state = *state::AppState::create(*host, {.config_dir = dir,
                                             .clipboard = desktop->clipboard_ptr(),
                                             .foreground = desktop,
                                             .make_key_synth = [kb = kb]() -> Result<std::shared_ptr<platform::KeySynth>> {
                                               return kb->synth();
                                             }});
    host->manage(state);
    editor = desktop->add_window(desktop->add_process("C:\\Tools\\editor.exe"), {"Editor", "draft"});
    desktop->activate(editor);
    // Starts from the default dependencies and replaces the attempt, the voiced measure, the focus
    // preparer and the waits with the instant fakes.
    deps = std::make_shared<processing::ProcessingDeps>(processing::default_processing_deps(nullptr, state->local_data_dir));
    deps->start_attempt = instant_attempt;
    // The voiced measure answers 2000 ms for any samples and rate, so no real speech analysis runs
    // inside a dictation.
    deps->measure_voiced = [](std::span<const float>, std::uint32_t) { return std::optional<std::uint32_t>(2000); };
    deps->focus = std::make_shared<ReadyFocus>();
    // The task's waits go to the same VirtualTime the sim desktop was built with.
    deps->waits = &time;
  }
  ~World() {
    host.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Each job is a fresh clone of the current settings, forced to keystroke typing with no delay
  // between keys and no return to the original window.
  state::ProcessingJob job() {
    state::ProcessingJob j;
    j.settings = config::clone_app_config(state->config->lock_blocking()->config);
    j.settings.formatting.injection_method = config::InjectionMethod::Keystrokes;
    j.settings.formatting.keystroke_delay_ms = 0;
    j.settings.return_to_origin = false;
    j.languages = {"en"};
    j.samples = samples;
    j.target_window = editor;
    j.target_app_name = "editor.exe";
    return j;
  }

  std::filesystem::path dir;
  async::VirtualTime time;
  // Declaration order matters: time and kb are built before desktop, which takes both. When the
  // world is torn down, desktop goes before time.
  std::shared_ptr<platform::sim::SimKeyboard> kb = platform::sim::SimKeyboard::create();
  std::shared_ptr<platform::sim::SimDesktop> desktop = platform::sim::SimDesktop::create(kb, &time);
  std::unique_ptr<platform::WindowHost> host;
  std::shared_ptr<state::AppState> state;
  platform::WindowHandle editor = 0;
  std::shared_ptr<processing::ProcessingDeps> deps;
  std::vector<float> samples = voice(5);
};

void BM_DictationWithInstantFakes(benchmark::State& st) {
  // Logging is silenced for the case and restored by reset_sinks at the end.
  log::set_sink(nullptr);
  World w;
  for (auto _ : st) {
    // Clearing the editor, building the job and setting the audio state back to Processing all
    // happen outside the timing. Only process_dictation itself is measured.
    st.PauseTiming();
    w.desktop->set_text(w.editor, "");
    state::ProcessingJob j = w.job();
    *w.state->audio_state->lock_blocking() = state::AudioState::Processing;
    st.ResumeTiming();
    // The bench thread blocks on the future until the dictation coroutine has finished on the
    // host's runtime.
    w.host->runtime().spawn_future(processing::process_dictation(w.state, w.deps, std::move(j))).get();
  }
  log::reset_sinks();
}
BENCHMARK(BM_DictationWithInstantFakes)->Unit(benchmark::kMillisecond);

// A language model that answers every polish at once with the transcript
// itself (an accepted reply).
class EchoLlm final : public llm::LlmCompletions {
 public:
  explicit EchoLlm(std::string reply) : reply_(std::move(reply)) {}
  // Both completion paths return the stored reply with the same false flag, whatever prompt or
  // model they are given.
  boost::asio::awaitable<Result<llm::PlainTextCompletion>> complete_plain_text(std::string, std::string, std::string,
                                                                              std::string, std::string) override {
    co_return llm::PlainTextCompletion{reply_, false};
  }
  boost::asio::awaitable<Result<llm::PlainTextCompletion>> complete_with_dikto_cloud(std::string, std::string,
                                                                                    std::string,
                                                                                    std::string) override {
    co_return llm::PlainTextCompletion{reply_, false};
  }

 private:
  std::string reply_;
};

// The stages after the transcript of a polished dictation of N words (polish,
// formatting with 200 snippets and 50 rules, the fidelity question, the
// timing record, the entry, the typing), all fakes instant.
void BM_PolishedDictationByWords(benchmark::State& st) {
  log::set_sink(nullptr);
  World w;
  static const char* const kWords[] = {"meet", "me", "at", "the", "station", "around", "nine", "tomorrow"};
  std::string spoken;
  // Cycles through the eight words. For example, 50 words are six full rounds and then "meet me".
  for (std::int64_t i = 0; i < st.range(0); ++i) {
    if (i) spoken += ' ';
    spoken += kWords[i % 8];
  }
  // spoken is captured by value, so each attempt sends the same N-word transcript.
  w.deps->start_attempt = [spoken](processing::TranscriptionJob) {
    auto [tx, rx] = async::make_oneshot<processing::AttemptResult>();
    stt::SttTranscript t;
    t.text = spoken;
    t.language = "en";
    (void)tx.send(processing::AttemptResult(std::move(t)));
    return std::move(rx);
  };
  w.deps->llm = std::make_shared<EchoLlm>(spoken);
  w.deps->fidelity_check = [](config::AppConfig, bool, std::string, std::string,
                              std::string) -> boost::asio::awaitable<bool> { co_return false; };
  state::ProcessingJob base = w.job();
  // A model and a key for its provider are set, and improvement is turned on for the default mode,
  // so the dictation goes through polish with the echoing model.
  base.settings.language_model = {"openai", "gpt-4o-mini"};
  base.settings.provider_keys["openai"] = "sk-bench";
  for (config::DictationMode& m : base.settings.modes) {
    if (m.id == "default") m.improve_enabled = true;
  }
  // No snippet trigger or "wordN" pattern occurs among the eight spoken words. So none fires, and
  // the cost is the search alone.
  for (int i = 0; i < 200; ++i) base.settings.snippets.push_back({.trigger = "snippet trigger " + std::to_string(i),
                                                                 .expansion = "expanded text " + std::to_string(i)});
  for (int i = 0; i < 50; ++i) {
    base.settings.formatting.custom_rules.push_back(
        {.pattern = "\\bword" + std::to_string(i) + "\\b", .replacement = "term" + std::to_string(i), .enabled = true});
  }
  for (auto _ : st) {
    st.PauseTiming();
    w.desktop->set_text(w.editor, "");
    // Copied each round, because the job is moved into the dictation and base must stay whole.
    state::ProcessingJob j = base;
    *w.state->audio_state->lock_blocking() = state::AudioState::Processing;
    st.ResumeTiming();
    w.host->runtime().spawn_future(processing::process_dictation(w.state, w.deps, std::move(j))).get();
  }
  log::reset_sinks();
}
BENCHMARK(BM_PolishedDictationByWords)->Arg(50)->Arg(2000)->Unit(benchmark::kMillisecond);

// The share of the whole dictation that is the database: the entry saved
// (with its vector row and prunes) and the day counted, each on its own connection.
void BM_HistoryEntryAndStatistics(benchmark::State& st) {
  log::set_sink(nullptr);
  World w;
  history::HistoryMeta meta;
  meta.stt_mode = "Cloud";
  meta.stt_provider = "groq";
  meta.word_count = 7;
  for (auto _ : st) {
    // A new entry is saved every iteration, so rows pile up across the run and later saves meet a
    // larger history.
    auto id = history::save_history_entry(w.dir, meta, 5000, "Meet me at the station at nine.", 30);
    // A fresh connection for each statistics write, apart from whatever connection the save uses
    // itself.
    auto conn = history::open_db(w.dir);
    (void)history::record_daily_stats(*conn, "2026-03-01", 7, 900);
    benchmark::DoNotOptimize(id);
  }
  log::reset_sinks();
}
BENCHMARK(BM_HistoryEntryAndStatistics)->Unit(benchmark::kMillisecond);

void BM_AttemptStageInstant(benchmark::State& st) {
  log::set_sink(nullptr);
  // A bare runtime without a window host, as the attempt stage needs only a clock, a starter and
  // an overlay setter.
  async::Runtime runtime({.worker_threads = 2});
  auto clock = processing::real_task_clock();
  const processing::AttemptStarter start = instant_attempt;
  // Overlay states from the stage are dropped.
  const processing::OverlaySetter overlay = [](state::OverlayState) {};
  for (auto _ : st) {
    processing::AttemptsInput input;
    // An empty sample buffer is enough, since the instant starter never reads the job.
    input.request.samples = std::make_shared<const std::vector<float>>();
    auto out = runtime.spawn_future(processing::run_transcription_attempts(std::move(input), clock, start, overlay)).get();
    benchmark::DoNotOptimize(out);
  }
  log::reset_sinks();
}
BENCHMARK(BM_AttemptStageInstant)->Unit(benchmark::kMicrosecond);

void BM_SpeechGatePerMinute(benchmark::State& st) {
  log::set_sink(nullptr);
  const std::vector<float> minute = voice(60);
  const config::AudioFilterConfig filter = config::default_audio_filter_config();
  // Built with no local models, so the gate uses the default voiced measure rather than the fixed
  // 2000 ms fake.
  const auto deps = processing::default_processing_deps(nullptr, {});  // no local models
  std::optional<std::uint32_t> voiced;
  for (auto _ : st) {
    // A fresh copy of the minute is made outside the timing, so any change the gate makes to its
    // buffer does not carry into the next run.
    st.PauseTiming();
    std::vector<float> samples = minute;
    st.ResumeTiming();
    voiced = processing::run_speech_gate(samples, 16000, filter, deps.measure_voiced).voiced_ms;
    benchmark::DoNotOptimize(samples.data());
  }
  // Reports the voiced time from the last run, or 0 when the measure gave none.
  st.counters["voiced_ms"] = voiced.value_or(0);
  log::reset_sinks();
}
BENCHMARK(BM_SpeechGatePerMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
