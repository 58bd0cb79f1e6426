// Recordings: encoding and decoding a minute of speech-band audio, reported as
// multiples of real time (counter x_realtime; the goal is 50x to encode and
// 200x to decode on one core). Dashboard: the 90-day figures over 1,000
// history entries, 50,000 notes and three years of daily rows (goal: under
// 10 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "history/dashboard_stats.hpp"
#include "history/database.hpp"
#include "history/entry_store.hpp"
#include "history/recording.hpp"

namespace {

using namespace dikto::history;

// 16,000 samples a second for 60 s gives 960,000 samples, and kSeconds is also the amount of audio
// credited per iteration in x_realtime.
constexpr std::uint32_t kRate = 16000;
constexpr double kSeconds = 60;

// A voice-like minute: a wandering pitch with harmonics and some noise.
const std::vector<float>& minute_of_audio() {
  // This is built once on first call and shared by all the audio benchmarks. The fixed seed 3
  // gives the same noise, and so the same input, in every run.
  static const std::vector<float> samples = [] {
    std::vector<float> s(static_cast<std::size_t>(kRate * kSeconds));
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    double phase = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // The pitch swings between 100 and 180 Hz, 0.7 times a second. Phase is summed sample by
      // sample so the changing pitch never makes the wave jump. The amplitudes 0.2, 0.1 and 0.05
      // peak at 0.35 before noise.
      const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * static_cast<double>(i) / kRate);
      phase += 2 * M_PI * pitch / kRate;
      s[i] = static_cast<float>(0.2 * std::sin(phase) + 0.1 * std::sin(2 * phase) + 0.05 * std::sin(3 * phase)) +
             noise(rng);
    }
    return s;
  }();
  return samples;
}

void report_realtime(benchmark::State& state) {
  // kIsIterationInvariantRate multiplies 60 by the iteration count and divides by elapsed seconds.
  // For example, 30 iterations in 20 s read as 90x real time.
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeOpusMinute(benchmark::State& state) {
  const auto& audio = minute_of_audio();
  for (auto _ : state) {
    auto bytes = recording::encode_ogg_opus(audio, kRate);
    // A failed encode stops the benchmark with the encoder's message instead of timing an error
    // path.
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  report_realtime(state);
}
BENCHMARK(BM_EncodeOpusMinute)->Unit(benchmark::kMillisecond);

void BM_DecodeOpusMinute(benchmark::State& state) {
  // The minute is encoded once, untimed, so the loop measures decoding only.
  const auto bytes = recording::encode_ogg_opus(minute_of_audio(), kRate);
  for (auto _ : state) {
    auto back = recording::decode_ogg_opus(*bytes);
    // Anything other than exactly the 960,000 input samples coming back stops the run as wrong.
    if (!back || back->samples.size() != minute_of_audio().size()) state.SkipWithError("wrong length");
    benchmark::DoNotOptimize(back);
  }
  report_realtime(state);
}
BENCHMARK(BM_DecodeOpusMinute)->Unit(benchmark::kMillisecond);

void BM_EncodeFlacMinute(benchmark::State& state) {
  const auto& audio = minute_of_audio();
  // The same minute as the Opus runs, so its x_realtime compares with the Opus encode directly.
  for (auto _ : state) benchmark::DoNotOptimize(recording::encode_flac(audio, kRate));
  report_realtime(state);
}
BENCHMARK(BM_EncodeFlacMinute)->Unit(benchmark::kMillisecond);

// All rows go in through one transaction, and if the open fails the directory stays empty.
// Dictations are 7,700 s apart, so the oldest is about 89 days back, inside the 90-day range.
// Notes are 600 s apart, about 347 days in all, and there is one daily_stats row for each of 1,095
// days.
struct StatsDb {
  std::filesystem::path path;
  StatsDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dikto-bench-stats-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    auto c = open_db(path);
    if (!c) return;
    (void)c->exec("BEGIN");
    const std::int64_t now = 1773144000;  // 2026-03-10T12:00:00Z
    Entry e;
    e.entry_type = "history";
    e.sync_status = "synced";
    // 1,000 dictations over the last 90 days.
    for (int i = 0; i < 1000; ++i) {
      e.id = "h" + std::to_string(i);
      e.created_at = e.updated_at = {now - static_cast<std::int64_t>(i) * 7700, 0};
      e.content = "Please send the quarterly report to the whole team by Friday";
      // Three target apps in turn give groups of 334, 333 and 333 entries.
      e.target_app = i % 3 == 0 ? "slack.exe" : i % 3 == 1 ? "outlook.exe" : "code.exe";
      // Durations run from 3,000 to 7,900 ms in 100 ms steps and repeat every 50 entries.
      e.duration_ms = 3000 + static_cast<std::uint32_t>(i % 50) * 100;
      (void)insert_entry(*c, e);
    }
    Entry note;
    note.entry_type = "note";
    note.sync_status = "synced";
    note.content = "A note with a few words in it";
    for (int i = 0; i < 50000; ++i) {
      note.id = "n" + std::to_string(i);
      note.created_at = note.updated_at = {now - static_cast<std::int64_t>(i) * 600, 0};
      (void)insert_entry(*c, note);
    }
    // One prepared statement serves all 1,095 days, and reset before each bind lets it run again.
    // Each row's date is now minus d whole days, through format_date.
    auto day = c->prepare("INSERT INTO daily_stats VALUES (?1, 5, 120, 4000, 5, 800, 'u')");
    for (int d = 0; d < 3 * 365; ++d) {
      day->reset();
      day->bind(1, dikto::time::format_date({now - static_cast<std::int64_t>(d) * 86400, 0}));
      (void)day->run();
    }
    (void)c->exec("COMMIT");
  }
  ~StatsDb() { std::filesystem::remove_all(path); }
};

void BM_Dashboard90Days(benchmark::State& state) {
  // Being static, the 52,095-row database is built once per process. The FixedClock pins now to
  // the instant the rows count back from, so the window always covers the same rows.
  static StatsDb db;
  auto conn = open_db(db.path);
  dikto::time::FixedClock clock({1773144000, 0});
  for (auto _ : state) {
    auto stats = get_dashboard_stats(*conn, stats_compute::StatsRange::Days90, clock);
    // The figures must show all 1,000 dictations in dictation_flow_7d and a streak of 1,095 days,
    // one per daily row; any other figure stops the run.
    if (!stats || stats->dictation_flow_7d.size() != 1000 || stats->streak_days != 3 * 365) {
      state.SkipWithError("wrong figures");
    }
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_Dashboard90Days)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
