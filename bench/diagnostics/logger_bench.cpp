// What one log record costs the thread that logs it (redaction, formatting,
// the terminal line, the ring and the hand-over to the writer thread) while
// the writer stores records in the logs table of a real data.db, and how fast
// a burst of records reaches the table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/redact.hpp"
#include "history/database.hpp"

namespace {

using namespace dikto;
using namespace dikto::diagnostics::app_log;

// 100 bytes, nothing to redact (the common case).
const std::string kMessage =
    "Transcription finished in 812 ms with provider groq; 42 words, delivery by paste into the texteditor";

struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                    : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "dikto-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("DIKTO_CONFIG_DIR", path.c_str(), 1);
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
};

// The logger with the store on, printing to /dev/null in place of the terminal.
struct Installed {
  BenchDir dir;
  std::FILE* null = std::fopen("/dev/null", "w");
  std::shared_ptr<LogWriter> writer = std::make_shared<LogWriter>([this] { return history::open_db(dir.path); });
  std::shared_ptr<AppLogger> logger;
  explicit Installed(std::uint32_t max_records = 2000) {
    LoggerOptions o;
    o.console = [this](std::string_view line) {
      std::string out(line);
      out += '\n';
      std::fwrite(out.data(), 1, out.size(), null);
    };
    o.writer = writer;
    logger = std::make_shared<AppLogger>(std::move(o));
    logger->start({true, LogLevel::Info, max_records, false});
    log::set_sink(logger);
    log::set_max_level(log::Level::Debug);
  }
  ~Installed() {
    writer->flush();
    log::reset_sinks();
    log::set_max_level(log::Level::Info);
    std::fclose(null);
  }
};

// Rows of the logs table, or -1.
std::int64_t table_rows(const Installed& installed, const char* where = "") {
  auto conn = history::open_db(installed.dir.path);
  if (!conn) return -1;
  auto count = conn->prepare(std::string("SELECT COUNT(*) FROM logs") + where);
  if (!count || !count->step().value_or(false)) return -1;
  return count->column_int64(0);
}

// Logs with the store on. The writer is given time to catch up after every
// thousand records (not timed): a program logs in bursts, and a queue that
// only ever grows would charge the logging thread for fresh memory pages.
void BM_InfoRecordStoreOn(benchmark::State& state) {
  if (kMessage.size() != 100) state.SkipWithError("message is not 100 bytes");
  Installed installed;
  std::int64_t n = 0;
  for (auto _ : state) {
    log::info("dikto_voice::bench", "{}", kMessage);
    if (++n % 1000 == 0) {
      state.PauseTiming();
      installed.writer->flush();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoRecordStoreOn)->Unit(benchmark::kMicrosecond);

// 100,000 records logged at once, then waited for until the last one is in
// the table; the table must then hold exactly the newest max_records rows
// (all of them when the limit is 100,000). Time is the whole burst;
// caller_us the logging thread's share per record.
void BM_BurstReachesTable(benchmark::State& state) {
  constexpr int kBurst = 100'000;
  const auto limit = static_cast<std::uint32_t>(state.range(0));
  Installed installed(limit);
  double caller_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) log::info("dikto_voice::bench", "{}", kMessage);
    const std::string last = "burst end " + std::to_string(state.iterations());
    log::info("dikto_voice::bench", "{}", last);
    caller_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Looked at only once the writer has answered: a reader meanwhile would
    // hold up its transactions.
    const std::string where = " WHERE message = '" + last + "'";
    do {
      installed.writer->flush();
    } while (table_rows(installed, where.c_str()) != 1);
  }
  const std::int64_t rows = table_rows(installed);
  if (rows != std::min<std::int64_t>(limit, static_cast<std::int64_t>(state.iterations()) * (kBurst + 1))) {
    state.SkipWithError(("the table holds " + std::to_string(rows) + " rows").c_str());
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["caller_us"] = caller_seconds * 1e6 / (static_cast<double>(state.iterations()) * (kBurst + 1));
}
BENCHMARK(BM_BurstReachesTable)->Arg(100'000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DebugRecordStoreOff(benchmark::State& state) {
  Installed installed;
  installed.logger->reconfigure({false, LogLevel::Info, 2000, false});
  for (auto _ : state) log::debug("dikto_voice::bench", "{}", kMessage);
}
BENCHMARK(BM_DebugRecordStoreOff)->Unit(benchmark::kMicrosecond);

void BM_Redact100Bytes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(redact(kMessage));
}
BENCHMARK(BM_Redact100Bytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
