// What one log record costs the thread that logs it: redaction, formatting,
// the terminal line, the ring and the hand-over to the writer thread, with
// the logs table of a real data.db being written meanwhile.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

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
  Installed() {
    LoggerOptions o;
    o.console = [this](std::string_view line) {
      std::string out(line);
      out += '\n';
      std::fwrite(out.data(), 1, out.size(), null);
    };
    o.writer = writer;
    logger = std::make_shared<AppLogger>(std::move(o));
    logger->start({true, LogLevel::Info, 2000, false});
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

void BM_InfoRecordStoreOn(benchmark::State& state) {
  if (kMessage.size() != 100) state.SkipWithError("message is not 100 bytes");
  Installed installed;
  for (auto _ : state) log::info("dikto_voice::bench", "{}", kMessage);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoRecordStoreOn)->Unit(benchmark::kMicrosecond);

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
