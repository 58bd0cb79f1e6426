// The merge of a pulled sync into a real data.db: half notes, half dictionary
// terms, in shuffled order; half of them replace older local rows, half are
// new. The cost should grow linearly with the number of items:
//
//   build/release/bench/sync/bench_sync
//
// DIKTO_BENCH_DIR chooses the folder of the database (default: the temporary
// folder); /dev/shm measures the merge without the disk's flushes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "config/app_config.hpp"
#include "bench_dir.hpp"
#include "history/database.hpp"
#include "history/entry_codec.hpp"
#include "history/entry_store.hpp"
#include "sync/merge.hpp"

namespace {

using namespace dikto;

using bench::BenchDir;

history::Entry note(int i, std::int64_t seconds) {
  history::Entry e;
  e.id = "note-" + std::to_string(i);
  e.entry_type = "note";
  e.created_at = {1735689600, 0};
  e.updated_at = {seconds, 0};
  e.sync_status = "synced";
  e.title = "Note " + std::to_string(i);
  e.content = std::string(300, 'w');
  e.tags = {"work"};
  return e;
}

std::string term_time(int day) { return "2025-" + std::string(day < 10 ? "01-0" : "01-") + std::to_string(day) + "T00:00:00+00:00"; }

std::vector<sync::PullItem> pulled_items(int count) {
  std::vector<sync::PullItem> items;
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      const history::Entry e = note(i, 1738368000);  // 2025-02-01
      items.push_back({e.id, "entries", history::serialize_entry(e), history::column_time(e.updated_at), 0});
    } else {
      const std::string id = "term-" + std::to_string(i);
      sync::DictionaryPayload term{id, "Term " + std::to_string(i), term_time(1), term_time(20), std::nullopt};
      items.push_back({id, "dictionary", sync::serialize_dictionary_payload(term), term.updated_at, 0});
    }
  }
  std::shuffle(items.begin(), items.end(), std::mt19937(7));
  return items;
}

// Half of the pulled ids exist locally in an older version.
void seed(db::Connection& conn, int count) {
  (void)conn.exec("BEGIN");
  auto term = conn.prepare(
      "INSERT INTO dictionary (id, term, created_at, updated_at, sync_status) VALUES (?1, 'old', ?2, ?2, 'synced')");
  for (int i = 0; i < count; i += 2) {
    if (i % 4 == 0) (void)history::insert_entry(conn, note(i, 1735689600));
    if ((i + 1) % 4 == 1) {
      term->reset();
      term->bind(1, "term-" + std::to_string(i + 1)).bind(2, term_time(2));
      (void)term->run();
    }
  }
  (void)conn.exec("COMMIT");
}

void BM_MergePulledItems(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<sync::PullItem> items = pulled_items(count);
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<BenchDir>();
    auto conn = history::open_db(dir->path);
    if (!conn) {
      state.SkipWithError(conn.error().c_str());
      return;
    }
    seed(*conn, count);
    config::AppConfig settings;
    state.ResumeTiming();
    auto merged = sync::merge::apply_pulled_items(*conn, settings, items, "");
    state.PauseTiming();
    if (!merged) state.SkipWithError(merged.error().c_str());
    conn = db::Connection();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MergePulledItems)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
