// The engine servers as real child processes: the fake engine servers
// started by the Linux launcher record how they were started.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <future>

#include "fake_engines.hpp"
#include "support/log_capture.hpp"

namespace dikto::stt::lifecycle {
namespace {

using namespace std::chrono_literals;
using Kind = LocalModelStatus::Kind;
using stt::testing::FakeEngines;
using stt::testing::process_exists;

// Runs the fake engine servers as real child processes through the launcher and checks what each
// recorded: argv, working folder, open descriptors, output redirection and pid, read back through
// FakeEngines::started() as JSON. FakeEngines supplies the data folder, port, model installs and a
// runtime to run the lifecycle calls. This first test starts the four models in turn and checks
// that each start ends the server started before it. Later tests cover a server that exits by
// itself being marked Stopped by the watcher, stops and dropping the state leaving no child,
// concurrent starts leaving one server, and a program without the execute bit turning into the
// model's error status.
TEST(EngineProcesses, CommandLinesOfTheFourModels) {
  FakeEngines fakes;
  const std::string port = std::to_string(fakes.port());
  const auto models = fakes.data_dir() / "models";
  // Sherpa models are unpacked into models/<id>/model, and every file flag is built from that
  // folder.
  const auto root = [&](const char* id) { return (models / id / "model").string(); };
  struct Row {
    const char* id;
    std::vector<std::string> argv;
  };
  // Whisper takes flag and value as separate arguments and its model file sits directly in the
  // models folder; the Sherpa models use "--flag=value" arguments.
  const Row rows[] = {
      {"whisper_base", {"--model", (models / "ggml-whisper-base.bin").string(), "--port", port}},
      {"sensevoice",
       {"--port=" + port, "--tokens=" + root("sensevoice") + "/tokens.txt",
        "--sense-voice-model=" + root("sensevoice") + "/model.int8.onnx", "--sense-voice-use-itn=1"}},
      {"parakeet_tdt_06b",
       {"--port=" + port, "--tokens=" + root("parakeet_tdt_06b") + "/tokens.txt",
        "--encoder=" + root("parakeet_tdt_06b") + "/encoder.int8.onnx",
        "--decoder=" + root("parakeet_tdt_06b") + "/decoder.int8.onnx",
        "--joiner=" + root("parakeet_tdt_06b") + "/joiner.int8.onnx"}},
      {"moonshine_small",
       {"--port=" + port, "--tokens=" + root("moonshine_small") + "/tokens.txt",
        "--moonshine-preprocessor=" + root("moonshine_small") + "/preprocess.onnx",
        "--moonshine-encoder=" + root("moonshine_small") + "/encode.int8.onnx",
        "--moonshine-uncached-decoder=" + root("moonshine_small") + "/uncached_decode.int8.onnx",
        "--moonshine-cached-decoder=" + root("moonshine_small") + "/cached_decode.int8.onnx"}},
  };
  // The pid of the server started for the previous row, checked to be gone after the next start.
  std::optional<std::uint32_t> previous;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Installing first matters: the fake refuses to start when a file named on its command line is
    // missing.
    fakes.install(row.id);
    ASSERT_TRUE(fakes.run(start_sidecar(fakes.engines(), row.id)));
    const auto seen = fakes.started();
    ASSERT_TRUE(seen.is_object()) << "the fake did not start (it refuses a missing file)";
    EXPECT_EQ(seen["argv"].get<std::vector<std::string>>(), row.argv);
    // The expected working folder is the folder holding the program of the model's engine.
    const auto binary = *sidecars::sidecar_binary_path(fakes.data_dir(), *sidecars::engine_for_model(row.id));
    EXPECT_EQ(seen["cwd"], binary.parent_path().string());
    // Only stdin, stdout and stderr are open in the child, so no other descriptor reaches it.
    EXPECT_EQ(seen["fds"], nlohmann::json({0, 1, 2}));
    EXPECT_EQ(seen["stdout"], "/dev/null");
    EXPECT_EQ(seen["stderr"], "/dev/null");
    // Each start ended the server before it.
    if (previous) {
      // Starting another model ends the previous server, even when it belongs to the other engine.
      EXPECT_FALSE(process_exists(*previous));
    }
    previous = seen["pid"].get<std::uint32_t>();
    EXPECT_TRUE(process_exists(*previous));
    EXPECT_EQ(fakes.run(read_model_status(fakes.engines(), row.id)), (LocalModelStatus{Kind::Running, {}}));
  }
  // The loop's later rows replaced the sensevoice server, so its status is Stopped.
  EXPECT_EQ(fakes.run(read_model_status(fakes.engines(), "sensevoice")), (LocalModelStatus{Kind::Stopped, {}}));
}

// The watcher notices a server that ends by itself. How soon is the
// watcher's poll; the wait here is only a bound for a watcher that never fires.
TEST(EngineProcesses, AServerThatEndsIsMarkedStopped) {
  dikto::testing::LogCapture logs;
  FakeEngines fakes;
  fakes.install("sensevoice");
  // The fake is told to exit by itself with code 3 soon after starting.
  fakes.script("EXIT_CODE", "3");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(fakes.run(start_sidecar(fakes.engines(), "sensevoice")));
  // Polls every 10 ms, giving up after 10 s so a watcher that never fires fails the checks below
  // instead of hanging.
  while (fakes.run(read_model_status(fakes.engines(), "sensevoice")).kind == Kind::Running &&
         std::chrono::steady_clock::now() - began < 10s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fakes.run(read_model_status(fakes.engines(), "sensevoice")), (LocalModelStatus{Kind::Stopped, {}}));
  // Exactly one Info line, carrying the exit code.
  EXPECT_EQ(logs.at(log::Level::Info), std::vector<std::string>{"Sidecar terminated: exit code 3"});
  // The ended server's entry is removed from the process table.
  EXPECT_TRUE(fakes.engines()->processes.lock_blocking()->empty());
}

TEST(EngineProcesses, StopsLeaveNoChildAndDropEndsEveryServer) {
  FakeEngines fakes;
  fakes.install("whisper_base");
  ASSERT_TRUE(fakes.run(start_sidecar(fakes.engines(), "whisper_base")));
  const auto pid = fakes.started()["pid"].get<std::uint32_t>();
  ASSERT_TRUE(fakes.run(stop_sidecar(fakes.engines(), "whisper_base")));
  // A zombie would still exist, so the stop must also wait for the child.
  EXPECT_FALSE(process_exists(pid)) << "neither running nor a zombie";
  EXPECT_EQ(fakes.run(read_model_status(fakes.engines(), "whisper_base")), (LocalModelStatus{Kind::Stopped, {}}));

  // Eight starts at once, of two models: one server.
  fakes.install("sensevoice");
  std::vector<std::future<Status>> starts;
  for (int i = 0; i < 8; ++i) {
    // Odd i starts sensevoice and even i whisper_base, four each, all at once.
    starts.push_back(fakes.runtime().spawn_future(start_sidecar(fakes.engines(), i % 2 ? "sensevoice" : "whisper_base")));
  }
  for (auto& f : starts) EXPECT_TRUE(f.get());
  std::vector<std::uint32_t> alive;
  // Counts processes running either fake server program whose parent is this test process, by
  // reading /proc.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && (exe == DIKTO_FAKE_SHERPA_SERVER || exe == DIKTO_FAKE_WHISPER_SERVER)) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state;
      std::uint32_t parent = 0;
      // The first four fields of /proc/<pid>/stat are pid, program name, state and parent pid.
      stat >> pid >> name >> state >> parent;
      if (parent == static_cast<std::uint32_t>(::getpid())) alive.push_back(std::stoul(pid));
    }
  }
  // Only one of the eight starts leaves a server running, and the table holds just that one.
  ASSERT_EQ(alive.size(), 1u);
  EXPECT_EQ(fakes.engines()->processes.lock_blocking()->size(), 1u);

  // Dropping the engine state ends the server still running.
  fakes.drop_engines();
  EXPECT_FALSE(process_exists(alive[0]));
}

TEST(EngineProcesses, AProgramWithoutExecuteBit) {
  FakeEngines fakes;
  fakes.install("sensevoice");
  const auto binary = *sidecars::sidecar_binary_path(fakes.data_dir(), "sherpa-onnx");
  std::filesystem::remove(binary);
  // The copy replaces the installed program; chmod 0644 then clears every execute bit.
  std::filesystem::copy_file(DIKTO_FAKE_SHERPA_SERVER, binary);
  ::chmod(binary.c_str(), 0644);
  const Status started = fakes.run(start_sidecar(fakes.engines(), "sensevoice"));
  ASSERT_FALSE(started.has_value());
  // The spawn error carries the system's error text, and the model status stores the same message
  // as its error.
  EXPECT_EQ(started.error(), "Failed to spawn engine: Permission denied");
  EXPECT_EQ(fakes.run(read_model_status(fakes.engines(), "sensevoice")),
            LocalModelStatus::error("Failed to spawn engine: Permission denied"));
}

}  // namespace
}  // namespace dikto::stt::lifecycle
