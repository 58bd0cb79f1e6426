// The local engine path's own cost on the transcription thread: 60 s of
// 16 kHz audio turned into each engine's form and sent through its client to
// a fake engine server that answers at once (goal: under 20 ms a round trip;
// the client's processor time is the CPU column, the fake's server_cpu_ms),
// and the start-up step of a transcription whose server already runs (goal:
// under 100 µs, and no file-system call: run it under
// `strace -f -e trace=%file` to see that the count of file calls does not
// grow with the iterations).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/async/block_on.hpp"
#include "core/async/runtime.hpp"
#include "core/async/runtime_guard.hpp"
#include "core/log.hpp"
#include "platform/sim/sim_process_launcher.hpp"
#include "stt/lifecycle.hpp"
#include "stt/sensevoice/engine_audio.hpp"
#include "stt/sensevoice/local_provider.hpp"
#include "stt/sensevoice/websocket_client.hpp"
#include "stt/sensevoice/whisper_client.hpp"
#include "support/loopback_port.hpp"

extern char** environ;

namespace {

using namespace dikto;
namespace fs = std::filesystem;

std::vector<float> speech_like(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / 16000));
  }
  return s;
}

bool listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A fake engine server on a free port, for the life of the benchmark.
class FakeServer {
 public:
  FakeServer(const char* program, bool whisper)
      : port_(test::free_loopback_port()),
        model_(fs::temp_directory_path() / ("dikto-bench-model-" + std::to_string(::getpid()))) {
    const fs::path& model = model_;
    std::ofstream(model) << "x";
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {program};
    if (whisper) {
      args.insert(args.end(), {"--model", model.string(), "--port", port});
    } else {
      args.insert(args.end(), {"--port=" + port, "--tokens=" + model.string(), "--sense-voice-model=" + model.string()});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::posix_spawn(&pid_, program, nullptr, nullptr, argv.data(), environ);
    for (int i = 0; i < 500 && !listening(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove(model_, ec);
  }
  std::uint16_t port() const { return port_; }
  // The processor time the server has used so far, user and system.
  double cpu_ms() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  std::uint16_t port_;
  fs::path model_;
  pid_t pid_ = -1;
};

void BM_WebSocketRoundTrip60s(benchmark::State& state) {
  log::set_max_level(log::Level::Error);
  FakeServer server(DIKTO_FAKE_SHERPA_SERVER, false);
  const auto samples = speech_like(60);
  const double server_before = server.cpu_ms();
  for (auto _ : state) {
    const std::string payload = stt::sensevoice::websocket_payload(samples, 16000);
    auto text = async::block_on(stt::sensevoice::transcribe_via_websocket(payload, server.port()));
    if (!text) state.SkipWithError(text.error().message.c_str());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (8 + samples.size() * 4)));
  // The fake's own share: on a busy machine the wall time is mostly waiting.
  state.counters["server_cpu_ms"] =
      benchmark::Counter(server.cpu_ms() - server_before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WebSocketRoundTrip60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhisperRoundTrip60s(benchmark::State& state) {
  log::set_max_level(log::Level::Error);
  FakeServer server(DIKTO_FAKE_WHISPER_SERVER, true);
  const auto samples = speech_like(60);
  const double server_before = server.cpu_ms();
  for (auto _ : state) {
    auto text = stt::sensevoice::transcribe_via_whisper_server(stt::sensevoice::whisper_wav(samples, 16000),
                                                               server.port());
    if (!text) state.SkipWithError(text.error().message.c_str());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (44 + samples.size() * 2)));
  // The fake's own share: on a busy machine the wall time is mostly waiting.
  state.counters["server_cpu_ms"] =
      benchmark::Counter(server.cpu_ms() - server_before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WhisperRoundTrip60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The start-up step as a transcription thread runs it: on the application's
// runtime, the server already Running. The data folder does not exist: a
// look at the disk would not find the model, and would show under strace.
void BM_WarmStartStep(benchmark::State& state) {
  async::Runtime runtime({.worker_threads = 2});
  auto engines = std::make_shared<stt::lifecycle::LocalEngineState>(stt::lifecycle::EngineEnvironment{
      .data_dir = "/nonexistent/dikto-bench",
      .launcher = std::make_shared<platform::sim::SimProcessLauncher>(),
  });
  runtime.spawn_future(stt::lifecycle::write_model_status(engines, "sensevoice",
                                                          {stt::lifecycle::LocalModelStatus::Kind::Running, {}}))
      .get();
  for (auto _ : state) {
    auto step = async::run_off_runtime(
        [&] { return runtime.spawn_future(stt::sensevoice::ensure_local_server(engines, "sensevoice")).get(); });
    if (!step || *step) state.SkipWithError("the step was not warm");
    benchmark::DoNotOptimize(step);
  }
}
BENCHMARK(BM_WarmStartStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
