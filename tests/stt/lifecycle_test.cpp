// The engine servers' lifecycle on simulated processes: the failures of a
// start and a stop, the status transitions, the watcher, one start at a
// time, and the download marks.

#include "stt/lifecycle.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/async/runtime.hpp"
#include "support/log_capture.hpp"
#include "platform/sim/sim_process_launcher.hpp"
#include "platform/sim/sim_system_info.hpp"
#include "temp_data_dir.hpp"

namespace dikto::stt::lifecycle {
namespace {

using namespace std::chrono_literals;
using Kind = LocalModelStatus::Kind;
using dikto::testing::LogCapture;
using stt::testing::TempDataDir;

// A status of the given kind with no error text, for comparing against what read_model_status
// returns.
LocalModelStatus status_of(Kind kind) { return {kind, {}}; }

// Waits (bounded) until `done` holds.
template <class F>
bool soon(F done) {
  // 300 polls 10 ms apart bound the wait to about 3 s; the check after the loop gives a condition
  // that turns true late one last chance.
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// One isolated engine state per test: a temporary data directory, a simulated launcher that
// records every process it spawns, and a two-thread runtime. Members are destroyed in reverse
// order, so the engine state goes before the runtime, the launcher and the data directory.
struct SimEngines {
  TempDataDir data;
  std::shared_ptr<platform::sim::SimProcessLauncher> launcher = std::make_shared<platform::sim::SimProcessLauncher>();
  async::Runtime runtime{{.worker_threads = 2}};
  EnginesPtr engines;

  // The 20 ms watch interval lets the watcher notice an exit well within the 3 s that soon()
  // waits.
  explicit SimEngines(std::string os = {}, std::string arch = {}) {
    engines = std::make_shared<LocalEngineState>(EngineEnvironment{
        .data_dir = data.dir(),
        .launcher = launcher,
        .system = std::make_shared<platform::sim::SimSystemInfo>(),
        .os = std::move(os),
        .arch = std::move(arch),
        .watch_interval = 20ms,
    });
  }
  // Blocks the test thread until the coroutine finishes on the runtime, turning each lifecycle
  // call into a plain function call.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime.spawn_future(std::move(task)).get();
  }
  Status start(const std::string& id) { return run(start_sidecar(engines, id)); }
  Status stop(const std::string& id) { return run(stop_sidecar(engines, id)); }
  LocalModelStatus status(const std::string& id) { return run(read_model_status(engines, id)); }
  // Installs both halves a start needs; the FailedStarts rows install one half alone to reach a
  // specific failure.
  void install(const std::string& id) {
    data.install_model_files(id);
    data.install_runtime_for(id);
  }
  // The most recently spawned process. processes() keeps stopped ones too, so earlier handles stay
  // inspectable.
  std::shared_ptr<platform::sim::SimProcess> last() { return launcher->processes().back(); }
  // Entries in the engine's process table, read under its lock from the test thread.
  std::size_t table_size() { return engines->processes.lock_blocking()->size(); }
};

TEST(EngineLifecycle, FailedStarts) {
  struct Row {
    const char* what;
    std::string os, arch;
    std::function<void(SimEngines&)> prepare;
    std::string error;
    std::optional<LocalModelStatus> status;  // none: NotInstalled, nothing written
  };
  // The rows reach different failures: nothing installed, no release for linux/arm64, model files
  // without the runtime, a model folder lacking tokens.txt, and a refused spawn. Only the first
  // leaves the status untouched; each other row records an Error whose message matches the
  // returned error.
  const Row rows[] = {
      {"not installed", "", "", [](SimEngines&) {}, "Model not installed", std::nullopt},
      {"no release for the platform", "linux", "arm64", [](SimEngines& s) { s.install("sensevoice"); },
       "Sidecar sherpa-onnx not available on this platform",
       LocalModelStatus::error("Engine not available for this platform")},
      {"runtime missing", "", "", [](SimEngines& s) { s.data.install_model_files("sensevoice"); },
       "Install the runtime first", LocalModelStatus::error("Install the runtime first")},
      {"model folder without tokens", "", "",
       [](SimEngines& s) {
         s.data.install_model("sensevoice");
         s.data.install_runtime_for("sensevoice");
       },
       "Invalid model layout: Could not find tokens.txt in model directory or its subdir",
       LocalModelStatus::error("Invalid model layout: Could not find tokens.txt in model directory or its subdir")},
      {"spawn refused", "", "",
       [](SimEngines& s) {
         s.install("sensevoice");
         s.launcher->fail_next_spawn("Permission denied");
       },
       "Failed to spawn engine: Permission denied", LocalModelStatus::error("Failed to spawn engine: Permission denied")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SimEngines s(row.os, row.arch);
    row.prepare(s);
    const Status started = s.start("sensevoice");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), row.error);
    EXPECT_EQ(s.status("sensevoice"), row.status.value_or(status_of(Kind::NotInstalled)));
    // No failed start leaves a process running.
    EXPECT_EQ(s.launcher->running_count(), 0u);
  }

  // The sherpa-onnx arguments that cannot be built: the root has tokens only.
  SimEngines s;
  s.install("parakeet_tdt_06b");
  // Without the joiner file the start cannot build the sherpa-onnx arguments; the error names the
  // model root and is stored as the status too.
  const auto root = s.data.dir() / "models" / "parakeet_tdt_06b" / "model";
  std::filesystem::remove(root / "joiner.int8.onnx");
  const Status started = s.start("parakeet_tdt_06b");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No joiner*.onnx found in " + root.string());
  EXPECT_EQ(s.status("parakeet_tdt_06b"), LocalModelStatus::error(started.error()));
}

TEST(EngineLifecycle, ErrorIsNoDeadEndAndAFailedStartLeavesOthersRunning) {
  SimEngines s;
  s.install("whisper_base");
  ASSERT_TRUE(s.start("whisper_base"));
  // Not installed: nothing is stopped, nothing written.
  EXPECT_EQ(s.start("sensevoice").error(), "Model not installed");
  EXPECT_TRUE(s.last()->running());
  EXPECT_EQ(s.status("whisper_base"), status_of(Kind::Running));

  s.data.install_model_files("sensevoice");
  EXPECT_EQ(s.start("sensevoice").error(), "Install the runtime first");
  // Once the model files exist, the other server is stopped before the missing runtime is found,
  // so this failed start leaves nothing running. The Error is no dead end: installing the runtime
  // then lets the same start succeed.
  EXPECT_FALSE(s.launcher->processes()[0]->running()) << "the other server was stopped first";
  s.data.install_runtime_for("sensevoice");
  ASSERT_TRUE(s.start("sensevoice"));
  EXPECT_EQ(s.status("sensevoice"), status_of(Kind::Running));
  EXPECT_EQ(s.status("whisper_base"), status_of(Kind::Stopped));
}

TEST(EngineLifecycle, TransitionsOfOneModel) {
  SimEngines s;
  EXPECT_EQ(s.status("sensevoice"), status_of(Kind::NotInstalled));
  s.install("sensevoice");
  s.install("whisper_base");
  // NotInstalled until the files and runtime exist, Stopped once they do.
  EXPECT_EQ(s.status("sensevoice"), status_of(Kind::Stopped));
  // Stopping without a server changes nothing, an Error included.
  s.run(write_model_status(s.engines, "sensevoice", LocalModelStatus::error("earlier")));
  ASSERT_TRUE(s.stop("sensevoice"));
  EXPECT_EQ(s.status("sensevoice"), LocalModelStatus::error("earlier"));

  ASSERT_TRUE(s.start("sensevoice"));
  EXPECT_EQ(s.status("sensevoice"), status_of(Kind::Running));
  const auto first = s.last();
  // The sensevoice start passes --sense-voice-use-itn=1 as its last argument and runs from the
  // program's own directory.
  EXPECT_EQ(first->spec().args.back(), "--sense-voice-use-itn=1");
  EXPECT_EQ(first->spec().working_dir, first->spec().program.parent_path());

  // Running and started again: no second process, the others still stopped.
  ASSERT_TRUE(s.start("whisper_base"));
  // Starting whisper_base stops and releases sensevoice; the repeated start of a Running model
  // spawns nothing, so only two processes were ever made.
  ASSERT_TRUE(s.start("whisper_base"));
  EXPECT_EQ(s.launcher->processes().size(), 2u);
  EXPECT_FALSE(first->running());
  EXPECT_TRUE(first->released());
  EXPECT_EQ(s.status("sensevoice"), status_of(Kind::Stopped));
  // Starting (a start at work elsewhere) counts as started.
  s.run(write_model_status(s.engines, "sensevoice", status_of(Kind::Starting)));
  // A stored Starting status counts as a start already under way, so no third process is spawned.
  ASSERT_TRUE(s.start("sensevoice"));
  EXPECT_EQ(s.launcher->processes().size(), 2u);

  ASSERT_TRUE(s.stop("whisper_base"));
  EXPECT_EQ(s.status("whisper_base"), status_of(Kind::Stopped));
  EXPECT_EQ(s.table_size(), 0u);
}

TEST(EngineLifecycle, TheWatcherNoticesTheEndOfItsOwnProcessOnly) {
  LogCapture logs;
  SimEngines s;
  s.install("sensevoice");
  ASSERT_TRUE(s.start("sensevoice"));
  // The process ends on its own. The watcher marks the model Stopped, drops its table entry and
  // logs the exit code at Info.
  s.last()->exit(3);
  EXPECT_TRUE(soon([&] { return s.status("sensevoice") == status_of(Kind::Stopped); }));
  EXPECT_EQ(s.table_size(), 0u);
  EXPECT_EQ(logs.at(log::Level::Info), std::vector<std::string>{"Sidecar terminated: exit code 3"});

  // An exit that cannot be queried.
  ASSERT_TRUE(s.start("sensevoice"));
  // When the exit status cannot be queried, the model becomes Error with that message, one Error
  // line is logged and the entry is still removed.
  s.last()->fail_status_queries("No child processes");
  EXPECT_TRUE(soon([&] { return s.status("sensevoice") == LocalModelStatus::error("No child processes"); }));
  EXPECT_EQ(logs.at(log::Level::Error), std::vector<std::string>{"Sidecar wait error: No child processes"});
  EXPECT_EQ(s.table_size(), 0u);

  // A server that ended, stopped and started again before its watcher
  // looked: the old watcher leaves the new Running alone.
  ASSERT_TRUE(s.start("sensevoice"));
  const auto old = s.last();
  // The old process exits, then stop and start run before its watcher looks. The 200 ms wait, ten
  // watch intervals, gives the old watcher time to act; it must neither mark the new server
  // Stopped nor remove its entry.
  old->exit(1);
  ASSERT_TRUE(s.stop("sensevoice"));
  ASSERT_TRUE(s.start("sensevoice"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.status("sensevoice"), status_of(Kind::Running));
  EXPECT_TRUE(s.last()->running());
  EXPECT_EQ(s.table_size(), 1u);
}

TEST(EngineLifecycle, FailedStops) {
  SimEngines s;
  s.install("sensevoice");
  ASSERT_TRUE(s.start("sensevoice"));
  // A failed terminate is reported, yet the handle is released and the model counts as Stopped.
  s.last()->fail_terminate("Operation not permitted");
  EXPECT_EQ(s.stop("sensevoice").error(), "Failed to kill sidecar: Operation not permitted");
  // The handle went, and with it the process.
  EXPECT_TRUE(s.last()->released());
  EXPECT_EQ(s.status("sensevoice"), status_of(Kind::Stopped));

  ASSERT_TRUE(s.start("sensevoice"));
  // Likewise for a failing wait: the error is returned, the handle released and the table emptied.
  s.last()->fail_wait("Interrupted system call");
  EXPECT_EQ(s.stop("sensevoice").error(), "Failed to kill sidecar: Interrupted system call");
  EXPECT_TRUE(s.last()->released());
  EXPECT_EQ(s.table_size(), 0u);
}

TEST(EngineLifecycle, StartsAtOnceMakeOneServer) {
  SimEngines s;
  s.install("sensevoice");
  s.install("moonshine_small");
  std::vector<std::future<Status>> starts;
  for (int i = 0; i < 8; ++i) {
    // Eight starts run at once, alternating between two models (odd i is sensevoice). All succeed,
    // yet only one server runs and one table entry remains; whichever model won is Running and the
    // other Stopped.
    starts.push_back(s.runtime.spawn_future(start_sidecar(s.engines, i % 2 ? "sensevoice" : "moonshine_small")));
  }
  for (auto& f : starts) EXPECT_TRUE(f.get());
  EXPECT_EQ(s.launcher->running_count(), 1u);
  EXPECT_EQ(s.table_size(), 1u);
  const auto running = s.engines->processes.lock_blocking()->begin()->first;
  EXPECT_EQ(s.status(running), status_of(Kind::Running));
  EXPECT_EQ(s.status(running == "sensevoice" ? "moonshine_small" : "sensevoice"), status_of(Kind::Stopped));
}

TEST(EngineLifecycle, DroppingTheStateEndsItsServers) {
  SimEngines s;
  s.install("sensevoice");
  ASSERT_TRUE(s.start("sensevoice"));
  const auto process = s.last();
  // Dropping the fixture's reference to the engine state stops its process and releases the handle
  // without any stop call.
  s.engines.reset();
  EXPECT_FALSE(process->running());
  EXPECT_TRUE(process->released());
}

TEST(EngineLifecycle, DownloadMarks) {
  SimEngines s;
  auto first = s.run(begin_download(s.engines, "model:sensevoice"));
  ASSERT_TRUE(first.has_value());
  // A second begin for the same key fails with already_downloading: plus the key and leaves the
  // first mark's token uncancelled.
  EXPECT_EQ(s.run(begin_download(s.engines, "model:sensevoice")).error(), "already_downloading:model:sensevoice");
  EXPECT_FALSE(first->is_cancelled()) << "the running download is not affected";
  EXPECT_TRUE(s.run(begin_download(s.engines, "runtime:sherpa-onnx")).has_value());
  EXPECT_TRUE(s.run(is_downloading(s.engines, "runtime:sherpa-onnx")));
  // end_download forgets a mark without cancelling it. Ending a key never begun does not fail, and
  // a forgotten key can be begun again.
  s.run(end_download(s.engines, "model:sensevoice"));
  s.run(end_download(s.engines, "model:nothing"));
  EXPECT_FALSE(s.run(is_downloading(s.engines, "model:sensevoice")));
  EXPECT_FALSE(first->is_cancelled()) << "forgotten, not cancelled";
  EXPECT_TRUE(s.run(begin_download(s.engines, "model:sensevoice")).has_value());
}

TEST(EngineLifecycle, StatusLabels) {
  // The label text is the kind's name; Running carries no error, while an Error label carries its
  // message.
  EXPECT_EQ(model_status_label(status_of(Kind::NotInstalled)).text, "NotInstalled");
  EXPECT_EQ(model_status_label(status_of(Kind::Running)).text, "Running");
  EXPECT_EQ(model_status_label(status_of(Kind::Running)).error, std::nullopt);
  const auto error = model_status_label(LocalModelStatus::error("why"));
  EXPECT_EQ(error.text, "Error");
  EXPECT_EQ(error.error, "why");
}

}  // namespace
}  // namespace dikto::stt::lifecycle
