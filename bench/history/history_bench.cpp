// Costs of the per-operation database open, of the entry codec and of the
// history list and search over a large history.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "history/database.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_store.hpp"
#include "history/history_list.hpp"

namespace {

using namespace dikto::history;

// Builds one entry with every optional field filled, so the store and codec benchmarks handle a
// full record; the content is 400 repeated 'w' characters and pipeline_timing is a JSON string
// kept as text.
Entry sample() {
  Entry e;
  e.id = "bench-entry";
  e.entry_type = "history";
  e.created_at = e.updated_at = {1717236000, 123000000};
  e.sync_status = "synced";
  e.content = std::string(400, 'w');
  e.tags = {"work", "mail"};
  e.target_app = "slack.exe";
  e.duration_ms = 5200;
  e.word_count = 80;
  e.pipeline_timing = R"({"v":1,"stt_ms":800,"total_ms":900,"stt":{"provider":"groq"}})";
  return e;
}

// mkdtemp replaces the X's of the template in place, which is why the writable buffer tmpl.data()
// is passed. Each constructor then points DIKTO_CONFIG_DIR at its own new directory, and the
// destructor removes that directory with everything in it.
struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dikto-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("DIKTO_CONFIG_DIR", path.c_str(), 1);
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
};

// After the first open of the process: open, busy time-out, one probe.
void BM_OpenDbFastPath(benchmark::State& state) {
  // The untimed open before the loop pays the first-open work, so iterations time only the path
  // later opens take.
  BenchDir dir;
  (void)open_db(dir.path);
  for (auto _ : state) {
    auto c = open_db(dir.path);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_OpenDbFastPath);

// The sample is inserted once, and the lookups by its id reuse one open connection, so no open
// cost enters the loop.
void BM_GetEntry(benchmark::State& state) {
  BenchDir dir;
  auto c = open_db(dir.path);
  (void)insert_entry(*c, sample());
  for (auto _ : state) benchmark::DoNotOptimize(get_entry(*c, "bench-entry"));
}
BENCHMARK(BM_GetEntry);

void BM_SerializeCompact(benchmark::State& state) {
  Entry e = sample();
  for (auto _ : state) benchmark::DoNotOptimize(serialize_entry(e));
}
BENCHMARK(BM_SerializeCompact);

void BM_ParseEntryText(benchmark::State& state) {
  std::string text = serialize_entry(sample());
  for (auto _ : state) benchmark::DoNotOptimize(parse_entry_json(text));
}
BENCHMARK(BM_ParseEntryText);

// This starts from an already parsed nlohmann value while BM_ParseEntryText starts from text, so
// the gap between the two is the text-parsing share.
void BM_ParseEntryValue(benchmark::State& state) {
  auto value = nlohmann::json::parse(serialize_entry(sample()));
  for (auto _ : state) benchmark::DoNotOptimize(entry_from_value(value));
}
BENCHMARK(BM_ParseEntryValue);

// 100,000 dictations of about 60 characters, one a second.
constexpr int kHistorySize = 100000;

// The function-local statics fill the database once per process, on first call, inside one
// transaction. Every BenchDir constructor repoints DIKTO_CONFIG_DIR at its own directory, so each
// call sets the variable back to this one.
const BenchDir& large_history() {
  static BenchDir dir;
  static bool filled = [] {
    auto c = open_db(dir.path);
    if (!c) return false;
    (void)c->exec("BEGIN");
    Entry e = sample();
    for (int i = 0; i < kHistorySize; ++i) {
      e.id = "h" + std::to_string(i);
      // Ids are distinct and created times rise by one second from 1700000000. Every content holds
      // "Quarterly report" and runs 56 to 61 characters depending on the digits of i.
      e.created_at = e.updated_at = {1700000000 + i, 0};
      e.content = "Dictation number " + std::to_string(i) + ": please send the Quarterly report today";
      (void)insert_entry(*c, e);
    }
    return c->exec("COMMIT").has_value();
  }();
  (void)filled;
  ::setenv("DIKTO_CONFIG_DIR", dir.path.c_str(), 1);
  return dir;
}

void BM_GetHistoryPage(benchmark::State& state) {
  // The call outside the loop builds the history before timing starts, so the fill never lands in
  // an iteration.
  large_history();
  // Both optional arguments are nullopt here, whereas BM_GetHistoryAll passes kHistorySize and 0.
  for (auto _ : state) benchmark::DoNotOptimize(get_history(large_history().path, std::nullopt, std::nullopt));
}
BENCHMARK(BM_GetHistoryPage)->Unit(benchmark::kMillisecond);

void BM_GetHistoryAll(benchmark::State& state) {
  large_history();
  for (auto _ : state) {
    auto all = get_history(large_history().path, kHistorySize, 0);
    // A list shorter than 100,000 marks the run as failed rather than reporting a time for partial
    // work.
    if (!all || all->size() != kHistorySize) state.SkipWithError("short list");
  }
}
BENCHMARK(BM_GetHistoryAll)->Unit(benchmark::kMillisecond);

void BM_SearchHistory(benchmark::State& state) {
  large_history();
  for (auto _ : state) {
    // The stored text reads "Quarterly report" and the query uses different case, so a count of
    // 1000 requires a match across case; any other count stops the run.
    auto found = search_history(large_history().path, "QUARTERLY report");
    if (!found || found->size() != 1000) state.SkipWithError("wrong result");
  }
}
BENCHMARK(BM_SearchHistory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
