// What one polish-capture row costs when the sessions file is at its limits
// (100 rows, close to 25 MiB): the README, the append and the trim that
// reads the file and rewrites it without its oldest row. The goal is at most
// three times one read plus one write of that file, measured beside it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "diagnostics/polish_capture.hpp"

namespace {

using namespace dikto;
namespace fs = std::filesystem;

struct CaptureDir {
  fs::path path;
  CaptureDir() {
    const char* base = std::getenv("DIKTO_BENCH_DIR");
    std::string tmpl = ((base ? fs::path(base) : fs::temp_directory_path()) / "dikto-capture-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~CaptureDir() { fs::remove_all(path); }
};

// About 261 500 bytes as a line: eight texts just under the cut.
diagnostics::PolishCaptureSession big_row() {
  const std::string text(32600, 'w');
  diagnostics::PolishCaptureSession s;
  s.captured_at = "2026-03-01T10:00:00+00:00";
  s.stt.transcript = text;
  s.context.app_text = text;
  s.context.field_text = text;
  s.context.clipboard_text = text;
  s.llm.system_prompt = text;
  s.llm.user_message = text;
  s.llm.first_response = text;
  s.text_injected = text;
  return s;
}

// A capture folder whose sessions file holds 100 big rows.
fs::path full_capture(const fs::path& dir) {
  (void)diagnostics::write_llm_polish_session(dir, big_row());
  const fs::path sessions = diagnostics::llm_polish_capture_dir(dir) / "sessions.jsonl";
  std::string rows;
  const std::string line = diagnostics::serialize_polish_capture_session(big_row()) + "\n";
  for (int i = 0; i < 100; ++i) rows += line;
  (void)files::write_atomic(sessions, rows, {.secret = true});
  return sessions;
}

void BM_CaptureRowAtLimits(benchmark::State& state) {
  CaptureDir dir;
  const fs::path sessions = full_capture(dir.path);
  const auto row = big_row();
  for (auto _ : state) {
    if (!diagnostics::write_llm_polish_session(dir.path, row)) state.SkipWithError("write failed");
  }
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(sessions)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CaptureRowAtLimits)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The yardstick: one read and one private atomic write of the same file.
void BM_ReadPlusWriteOfTheFile(benchmark::State& state) {
  CaptureDir dir;
  const fs::path sessions = full_capture(dir.path);
  for (auto _ : state) {
    auto contents = files::read_file(sessions);
    if (!contents || !files::write_atomic(sessions, *contents, {.secret = true})) state.SkipWithError("io failed");
  }
}
BENCHMARK(BM_ReadPlusWriteOfTheFile)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
