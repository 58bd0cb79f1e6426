// A 500 MB model download over loopback, progress events included, against
// curl fetching the same body from the same fake server into the null device
// (goal: at least 80% of curl's rate; see the ratio_to_curl column). curl
// writing into the same folder as the download (curl_to_file_MBps) shows
// what the file itself costs. The fake
// sends one 1 MB chunk over and over, and the partial file goes to a
// temporary folder in memory when /dev/shm exists, so neither side waits on
// a disk.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "platform/event_sink.hpp"
#include "stt/download.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace dikto;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 1'000'000;
constexpr std::size_t kChunks = 500;
constexpr std::uint64_t kBodySize = kChunk * kChunks;

// Counts the events; their payloads are built all the same.
class CountingSink final : public platform::EventSink {
 public:
  Status emit(std::string_view, std::string_view) override {
    ++count;
    return ok();
  }
  Status emit_to(std::string_view, std::string_view, std::string_view) override { return ok(); }
  std::atomic<std::uint64_t> count{0};
};

// curl's own download speed into `out`, in bytes a second (0 when it failed).
double curl_rate(const std::string& url, const fs::path& out) {
  FILE* pipe =
      ::popen(("curl -s -f -o '" + out.string() + "' -w '%{speed_download}' '" + url + "'").c_str(), "r");
  if (pipe == nullptr) return 0;
  char text[64] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, pipe);
  const int rc = ::pclose(pipe);
  return rc == 0 && n > 0 ? std::strtod(text, nullptr) : 0;
}

void BM_Download500MB(benchmark::State& state) {
  log::set_max_level(log::Level::Error);
  test::FakeHttpServer server;
  server.on("GET", "/model.bin",
            test::ScriptedReply{.content_type = "application/octet-stream",
                                .chunks = {std::string(kChunk, 'm')},
                                .repeat = kChunks,
                                .content_length = kBodySize});
  const std::string url = server.url("/model.bin");
  const testing::TempDir folder("dikto-download-bench",
                                fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  const fs::path part = folder.path() / "model.bin.part";
  async::Runtime runtime({.worker_threads = 2});
  CountingSink events;

  double ours_s = 0;
  double curl_bytes_per_s = 0;
  double curl_file_bytes_per_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto written = runtime
                       .spawn_future(stt::download::download_to_file(
                           runtime, url, part, CancellationToken{},
                           stt::download::emit_progress(&events, "model-download-progress", "model_type", "bench")))
                       .get();
    ours_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (!written || *written != kBodySize) {
      state.SkipWithError(written ? "short download" : written.error().c_str());
      break;
    }
    // curl's turn, between ours, so that both see the same load.
    state.PauseTiming();
    std::error_code ec;
    fs::remove(part, ec);
    const double rate = curl_rate(url, "/dev/null");
    const double file_rate = curl_rate(url, part);
    fs::remove(part, ec);
    state.ResumeTiming();
    if (rate <= 0 || file_rate <= 0) {
      state.SkipWithError("curl failed");
      break;
    }
    curl_bytes_per_s += rate;
    curl_file_bytes_per_s += file_rate;
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
  state.counters["events"] = benchmark::Counter(static_cast<double>(events.count), benchmark::Counter::kAvgIterations);
  const double ours = static_cast<double>(kBodySize) * n / ours_s;
  state.counters["ours_MBps"] = ours / 1e6;
  state.counters["curl_MBps"] = curl_bytes_per_s / n / 1e6;
  state.counters["curl_to_file_MBps"] = curl_file_bytes_per_s / n / 1e6;
  state.counters["ratio_to_curl"] = ours / (curl_bytes_per_s / n);
  state.counters["ratio_to_curl_file"] = ours / (curl_file_bytes_per_s / n);
}
BENCHMARK(BM_Download500MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
