// One local transcription: the server made sure of (started on demand, then
// the fixed wait), the recording sent to the model's engine, the text
// trimmed; the engine's peer checked.

#include "stt/sensevoice/local_provider.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

#include "core/async/waits.hpp"
#include "fake_engines.hpp"
#include "support/log_capture.hpp"
#include "platform/sim/sim_process_launcher.hpp"
#include "platform/sim/sim_system_info.hpp"
#include "stt/sensevoice/engine_audio.hpp"
#include "support/fake_http_server.hpp"
#include "support/websocket/fake_ws_server.hpp"

namespace dikto::stt::sensevoice {
namespace {

using namespace std::chrono_literals;
using Kind = lifecycle::LocalModelStatus::Kind;
using stt::testing::is_server_down;
using dikto::testing::LogCapture;
using stt::testing::TempDataDir;

// 4000 samples of 0.25, a quarter second at the 16000 Hz every call here passes. The
// function-local static hands each caller the same vector, so payloads built from it compare byte
// for byte.
const std::vector<float>& recording() {
  static const std::vector<float> samples(4000, 0.25F);
  return samples;
}

// Simulated processes; the engine server is a loopback fake in this process
// (its port is the engines' port); the fixed wait runs on virtual time.
struct SimLocal {
  TempDataDir data;
  std::shared_ptr<platform::sim::SimProcessLauncher> launcher = std::make_shared<platform::sim::SimProcessLauncher>();
  std::shared_ptr<platform::sim::SimSystemInfo> system = std::make_shared<platform::sim::SimSystemInfo>();
  std::shared_ptr<async::VirtualTime> time = std::make_shared<async::VirtualTime>();
  // WebSocket fake standing in for the engine server; its port becomes the engines' port unless
  // the constructor is given another.
  test::FakeWsServer sherpa;
  async::Runtime runtime{{.worker_threads = 2}};
  lifecycle::EnginesPtr engines;

  // A test that puts a different fake (the whisper HTTP server) on the engines' port passes that
  // port here. The default reply is installed for every test that does not script its own.
  explicit SimLocal(std::optional<std::uint16_t> port = std::nullopt) {
    engines = std::make_shared<lifecycle::LocalEngineState>(lifecycle::EngineEnvironment{
        .data_dir = data.dir(),
        .launcher = launcher,
        .system = system,
        .port = port.value_or(static_cast<std::uint16_t>(sherpa.port())),
        .waits = time,
    });
    // The blanks and newline around the text let tests check that the provider trims the engine's
    // answer.
    answer(" hello there \n");
  }
  // The sherpa fake answers every whole payload with this text.
  void answer(std::string text) {
    // The text is captured by value because the handler is kept after answer returns. Text frames
    // get an empty reply; only binary frames are answered, with one JSON object {"text": text}.
    sherpa.on_message([text](const test::WsMessage& m) -> test::WsReply {
      if (!m.binary) return {};
      return {{{nlohmann::json{{"text", text}}.dump(), false}}};
    });
  }
  // Both model files and runtime are installed; FailedStartsCallNoClient skips this to reach the
  // missing-install errors.
  void install(const std::string& id) {
    data.install_model_files(id);
    data.install_runtime_for(id);
  }
  // Status reads and writes block on the runtime's future, so each test step completes before the
  // next.
  lifecycle::LocalModelStatus status(const std::string& id) {
    return runtime.spawn_future(lifecycle::read_model_status(engines, id)).get();
  }
  void set_status(const std::string& id, lifecycle::LocalModelStatus s) {
    runtime.spawn_future(lifecycle::write_model_status(engines, id, std::move(s))).get();
  }
  // Each call builds a new provider over the shared engines, with models/<id> as its directory,
  // prompt "prompt" and language "en".
  SttResult<SttTranscript> transcribe(const std::string& id, std::optional<CancellationToken> cancel = {},
                                      std::span<const float> samples = recording()) {
    LocalSttProvider provider(engines, runtime, data.dir() / "models" / id, id, std::move(cancel));
    return provider.transcribe(samples, 16000, "prompt", "en");
  }
};

// The Info line expected whenever the provider finds the server not Running. That includes a start
// already at work and a start that then fails.
const char* const kStarting = "Local STT server for sensevoice not running, starting it...";

// With the status already Running the provider starts no process and leaves the virtual clock at
// 0, so no wait. It logs nothing at Info, trims " hello there \n" to "hello there", and fills the
// fixed fields: language "unknown", confidence 0.9, no words and no engine_ms.
TEST(LocalTranscription, ARunningServerIsUsedAsItIs) {
  SimLocal s;
  s.install("sensevoice");
  s.set_status("sensevoice", {Kind::Running, {}});
  LogCapture logs;
  auto result = s.transcribe("sensevoice");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->text, "hello there");
  EXPECT_EQ(result->language, "unknown");
  EXPECT_EQ(result->confidence, 0.9F);
  EXPECT_TRUE(result->words.empty());
  EXPECT_EQ(result->engine_ms, std::nullopt);
  EXPECT_TRUE(s.launcher->processes().empty());
  EXPECT_EQ(s.time->now_ms(), 0u) << "no wait";
  EXPECT_TRUE(logs.at(log::Level::Info).empty());
  // The raw payload of the recording went over WebSocket.
  ASSERT_TRUE(s.sherpa.wait_for_messages(3));
  EXPECT_EQ(s.sherpa.received()[0].data + s.sherpa.received()[1].data, websocket_payload(recording(), 16000));
}

// Each row ends with engine_ms 2000, the fixed wait measured on virtual time, and exactly one Info
// line. A start is launched for a stopped or failed server but not while one is already Starting.
TEST(LocalTranscription, StartsOnDemandThenWaits) {
  struct Row {
    const char* what;
    std::function<void(SimLocal&)> prepare;
    std::size_t processes;  // started by the call
  };
  const Row rows[] = {
      {"stopped", [](SimLocal&) {}, 1},
      {"an earlier start failed", [](SimLocal& s) { s.set_status("sensevoice", lifecycle::LocalModelStatus::error("x")); },
       1},
      {"the start command is at work", [](SimLocal& s) { s.set_status("sensevoice", {Kind::Starting, {}}); }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new SimLocal per row so the launcher's process list and the virtual clock start empty and
    // at zero.
    SimLocal s;
    s.install("sensevoice");
    row.prepare(s);
    LogCapture logs;
    auto result = s.transcribe("sensevoice");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->engine_ms, 2000u);
    EXPECT_EQ(s.launcher->processes().size(), row.processes);
    EXPECT_EQ(logs.at(log::Level::Info), std::vector<std::string>{kStarting});
  }
}

// With nothing installed the call fails with "Model not installed" and no underlying error, and
// the status becomes NotInstalled. The Info line is still logged, so the install check comes after
// the decision to start. With model files but no runtime, the message is stored as an error
// status. Neither case sends anything to the engine.
TEST(LocalTranscription, FailedStartsCallNoClient) {
  SimLocal s;
  LogCapture logs;
  auto missing = s.transcribe("sensevoice");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Model not installed");
  EXPECT_FALSE(missing.error().error.has_value());
  EXPECT_EQ(logs.at(log::Level::Info), std::vector<std::string>{kStarting});
  EXPECT_EQ(s.status("sensevoice"), (lifecycle::LocalModelStatus{Kind::NotInstalled, {}}));

  s.data.install_model_files("sensevoice");
  auto no_runtime = s.transcribe("sensevoice");
  ASSERT_FALSE(no_runtime.has_value());
  EXPECT_EQ(no_runtime.error().message, "Install the runtime first");
  EXPECT_EQ(s.status("sensevoice"), lifecycle::LocalModelStatus::error("Install the runtime first"));
  EXPECT_TRUE(s.sherpa.received().empty());
}

// whisper_base is reached over HTTP POST /inference with a multipart "file" part holding
// whisper_wav of the recording. A reply of blanks only trims to empty text and still counts as
// success.
TEST(LocalTranscription, WhisperBaseTakesAWavOverHttp) {
  test::FakeHttpServer whisper;
  whisper.on("POST", "/inference", test::ScriptedReply{.status = 200, .body = R"({"text":"   "})"});
  SimLocal s(static_cast<std::uint16_t>(whisper.port()));
  s.install("whisper_base");
  s.set_status("whisper_base", {Kind::Running, {}});
  auto result = s.transcribe("whisper_base");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->text, "") << "blanks only: the empty text, no error";
  ASSERT_EQ(whisper.request_count(), 1u);
  EXPECT_EQ(whisper.last_request().part("file")->data, whisper_wav(recording(), 16000));
}

// The fake never replies and another thread cancels the token after 100 ms. The call must return
// "cancelled" well under 5 s, so cancellation also ends the wait for the engine's reply.
TEST(LocalTranscription, TheAttemptsTokenEndsTheCall) {
  SimLocal s;
  s.install("sensevoice");
  s.set_status("sensevoice", {Kind::Running, {}});
  s.sherpa.on_message([](const test::WsMessage&) { return test::WsReply{}; });  // never answers
  CancellationToken cancel;
  std::thread([cancel] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  }).detach();
  const auto began = std::chrono::steady_clock::now();
  auto result = s.transcribe("sensevoice", cancel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// The simulated system reports uid 65534 listening on the engines' port while the status says
// Running. The provider returns a server-down error and logs one Warn line naming the port and
// uid. It never connects, which the connection count of 0 confirms.
TEST(LocalTranscription, AnotherUsersListenerGetsNothing) {
  SimLocal s;
  s.install("sensevoice");
  s.set_status("sensevoice", {Kind::Running, {}});
  s.system->add_listener(s.engines->env.port, 65534);
  LogCapture logs;
  auto result = s.transcribe("sensevoice");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_server_down(result.error()));
  EXPECT_EQ(logs.at(log::Level::Warn),
            std::vector<std::string>{"Local STT server port " + std::to_string(s.engines->env.port) +
                                     " is held by another user (uid 65534); nothing was sent"});
  EXPECT_EQ(s.sherpa.connection_count(), 0u);
}

// Real fake engines that begin listening 2500 ms after start. The first call's 2000 ms wait ends
// before that, so it fails as server down after at least 2 s. Sleeping to 2700 ms from the start
// puts the retry past 2500 ms. It succeeds in under 1 s with no engine_ms, so a second call does
// not wait again.
TEST(LocalTranscription, AServerListeningLateFailsOnceThenServesWithoutASecondWait) {
  stt::testing::FakeEngines fakes;
  fakes.install("sensevoice");
  fakes.script("LISTEN_AFTER_MS", "2500");
  fakes.script("TEXT", "  late but here ");
  LocalSttProvider provider(fakes.engines(), fakes.runtime(), fakes.data_dir() / "models" / "sensevoice", "sensevoice");
  const auto began = std::chrono::steady_clock::now();
  auto first = provider.transcribe(recording(), 16000, std::nullopt, std::nullopt);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(is_server_down(first.error())) << first.error().message;
  EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
  // The pipeline's pause before its retry.
  std::this_thread::sleep_until(began + 2700ms);
  const auto retry = std::chrono::steady_clock::now();
  auto second = provider.transcribe(recording(), 16000, std::nullopt, std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->text, "late but here");
  EXPECT_EQ(second->engine_ms, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - retry, 1s);
}

// The uid check on a real socket needs root, to run a listener as the user nobody through setpriv.
TEST(LocalTranscription, AListenerOfNobodyGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  if (!test_audio::have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
  stt::testing::FakeEngines fakes;
  fakes.install("sensevoice");
  fakes.run(lifecycle::write_model_status(fakes.engines(), "sensevoice", {Kind::Running, {}}));
  // A listener of the user nobody on the engines' port, counting connections.
  test_audio::TempDir tmp;
  // The listener writes "0" here once it is listening, then the running count after each accepted
  // connection.
  const auto count = tmp.path() / "connections";
  const std::string script =
      "import socket, sys\n"
      "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(8)\n"
      "open(sys.argv[2], 'w').write('0')\n"
      "n = 0\n"
      "while True:\n"
      "  c, _ = s.accept(); n += 1; open(sys.argv[2], 'w').write(str(n))\n";
  ::chmod(tmp.path().c_str(), 0777);
  const pid_t listener = test_audio::spawn({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                            "/usr/bin/python3", "-c", script, std::to_string(fakes.port()),
                                            count.string()});
  ASSERT_GT(listener, 0);
  std::string seen;
  // Polls up to 500 × 10 ms, about 5 s, until the listener has written its first count.
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream(count) >> seen;
  }
  LogCapture logs;
  LocalSttProvider provider(fakes.engines(), fakes.runtime(), fakes.data_dir() / "models" / "sensevoice", "sensevoice");
  auto result = provider.transcribe(recording(), 16000, std::nullopt, std::nullopt);
  // The count is read before the listener is killed so it reflects only the provider's call.
  std::string connections;
  std::ifstream(count) >> connections;
  ::kill(listener, SIGKILL);
  ::waitpid(listener, nullptr, 0);
  // Assertions come after the kill and waitpid so an early ASSERT return cannot leave the listener
  // running.
  ASSERT_EQ(seen, "0") << "the listener did not start";
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_server_down(result.error()));
  // "0" connections shows the provider checked the port's owner without ever connecting.
  EXPECT_EQ(connections, "0");
  ASSERT_EQ(logs.at(log::Level::Warn).size(), 1u);
  EXPECT_TRUE(logs.at(log::Level::Warn)[0].find("held by another user (uid 65534)") != std::string::npos)
      << logs.at(log::Level::Warn)[0];
}

// Display names come from the model id. "SenseVoice", differing only in case from "sensevoice",
// gets the generic "Local STT".
TEST(LocalTranscription, NamesAndKind) {
  SimLocal s;
  LocalSttProvider parakeet(s.engines, s.runtime, "/m", "parakeet_tdt_06b");
  EXPECT_EQ(parakeet.name(), "Parakeet TDT 0.6B (Local)");
  EXPECT_FALSE(parakeet.is_cloud());
  EXPECT_EQ(LocalSttProvider(s.engines, s.runtime, "/m", "SenseVoice").name(), "Local STT");
}

}  // namespace
}  // namespace dikto::stt::sensevoice
