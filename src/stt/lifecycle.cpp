/*
 * Runs the local engine servers as child processes, one model's server at a time, and keeps each
 * model's status in step with its process. start_sidecar holds start_lock while it stops every
 * other catalog model, marks the model Starting and builds the command with server_command. It
 * then spawns the process through the environment's launcher, stores the handle under a fresh
 * start number, marks the model Running and spawns a watcher. The watcher polls the handle, and
 * only while its entry still carries the same start number does it remove the entry and record
 * Stopped or Error. stop_sidecar takes the entry out first, so that watcher records nothing. A map
 * of download keys to cancellation tokens, and per-key transfer mutexes, complete the shared
 * state.
 */
#include "stt/lifecycle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async/runtime.hpp"
#include "core/async/timer.hpp"
#include "core/log.hpp"
#include "stt/model_layout.hpp"
#include "stt/models.hpp"
#include "stt/sidecars.hpp"

namespace dikto::stt::lifecycle {
namespace {

constexpr std::string_view kLifecycleTarget = "dikto_voice::stt::lifecycle";
constexpr std::string_view kUnsupported = "Unsupported local model";

using Kind = LocalModelStatus::Kind;

// The final status of a watcher, written while `processes` is still held, so
// that a newer start of the same model always writes after it.
boost::asio::awaitable<void> watch_sidecar(std::weak_ptr<LocalEngineState> weak, std::string model_id,
                                           std::uint64_t start) {
  // Polls every watch_interval until the process ends, the entry is no longer this start's, or the
  // state is gone.
  for (;;) {
    std::chrono::milliseconds interval{0};
    {
      // The strong reference lives only inside this block, so a sleeping watcher does not keep the
      // state, and with it every server, alive.
      auto engines = weak.lock();
      if (!engines) co_return;
      interval = engines->env.watch_interval;
    }
    co_await async::sleep_for(interval);
    auto engines = weak.lock();
    if (!engines) co_return;
    // `processes` stays locked through the status write below, which keeps the lock order and puts
    // this watcher's final status after the Running of its own start.
    auto processes = co_await engines->processes.lock();
    const auto it = processes->find(model_id);
    // Stopped, replaced or removed by someone else: theirs to record.
    if (it == processes->end() || it->second.start != start) co_return;
    auto ended = it->second.handle->try_wait();
    // A present but empty result means the process is still running; an error means the wait
    // itself failed and is recorded as Error.
    if (ended && !*ended) continue;
    LocalModelStatus final_status;
    if (ended) {
      log::info(kLifecycleTarget, "Sidecar terminated: {}", (*ended)->describe());
      final_status = {Kind::Stopped, {}};
    } else {
      log::error(kLifecycleTarget, "Sidecar wait error: {}", ended.error());
      final_status = LocalModelStatus::error(ended.error());
    }
    processes->erase(it);
    auto statuses = co_await engines->statuses.lock();
    statuses->insert_or_assign(model_id, std::move(final_status));
    co_return;
  }
}

// Builds the status inside: g++ 12 destroys an aggregate temporary written in
// a co_await expression twice (see core/async/runtime.hpp).
boost::asio::awaitable<void> set_status(EnginesPtr engines, std::string model_id, Kind kind,
                                        std::string message = {}) {
  LocalModelStatus status{kind, std::move(message)};
  co_await write_model_status(std::move(engines), std::move(model_id), std::move(status));
}

void spawn_watcher(const EnginesPtr& engines, std::string model_id, std::uint64_t start,
                   const boost::asio::any_io_executor& executor) {
  // The shared state is passed as a weak_ptr. The watcher goes to the current runtime when there
  // is one, otherwise it is detached on the executor of the start that made it.
  auto watcher = watch_sidecar(engines, std::move(model_id), start);
  if (auto* runtime = async::Runtime::current()) {
    runtime->spawn(std::move(watcher));
  } else {
    boost::asio::co_spawn(executor, std::move(watcher), boost::asio::detached);
  }
}

// The program and arguments of the model's server, checked step by step.
struct ServerCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

Result<ServerCommand> server_command(const EngineEnvironment& env, const std::string& model_id,
                                     std::string* status_message) {
  // The detailed message is returned and the status gets the override when one is given. For
  // example, a missing release returns "Sidecar <engine> not available on this platform" but
  // records "Engine not available for this platform".
  const auto failed = [&](std::string message, std::optional<std::string> status = std::nullopt) {
    *status_message = status.value_or(message);
    return fail(std::move(message));
  };
  const models::LocalModelInfo* info = models::find_local_model(model_id);
  if (info == nullptr) return failed("Model not installed");
  auto model_path = models::model_path(env.data_dir, model_id, *info);
  if (!model_path) return failed(model_path.error());

  const auto engine = sidecars::engine_for_model(model_id);
  if (!engine) return failed(std::string(kUnsupported));
  if (!sidecars::sidecar_release(*engine, env.os, env.arch)) {
    return failed("Sidecar " + *engine + " not available on this platform", "Engine not available for this platform");
  }
  if (!sidecars::is_sidecar_installed(env.data_dir, *engine)) return failed("Install the runtime first");
  auto binary = sidecars::sidecar_binary_path_for_model(env.data_dir, model_id);
  if (!binary) return failed(binary.error());

  ServerCommand command{std::move(*binary), {}};
  // whisper_base takes its model path and port directly. Every other model must run on sherpa-onnx
  // and get its arguments from the model folder's layout.
  if (model_id == "whisper_base") {
    command.args = {"--model", model_path->native(), "--port", std::to_string(env.port)};
    return command;
  }
  if (*engine != "sherpa-onnx") return failed(std::string(kUnsupported));
  auto root = models::find_model_root(*model_path);
  if (!root) return failed("Invalid model layout: " + root.error());
  auto args = models::sherpa_server_args(*root, env.port);
  if (!args) return failed(args.error());
  command.args = std::move(*args);
  for (const std::string& arg : command.args) {
    // The loop must stop right after emplace_back, because appending can reallocate the vector
    // that the range-for is walking. At most one flag is added.
    if (arg.size() >= 19 && arg.starts_with("--sense-voice-model")) {
      command.args.emplace_back("--sense-voice-use-itn=1");
      break;
    }
  }
  return command;
}

}  // namespace

ModelStatusLabel model_status_label(const LocalModelStatus& status) {
  switch (status.kind) {
    case Kind::NotInstalled:
      return {"NotInstalled", std::nullopt};
    case Kind::Stopped:
      return {"Stopped", std::nullopt};
    case Kind::Starting:
      return {"Starting", std::nullopt};
    case Kind::Running:
      return {"Running", std::nullopt};
    case Kind::Error:
      return {"Error", status.message};
  }
  // Reached only for a Kind value outside the listed enumerators.
  return {"Stopped", std::nullopt};
}

ModelDisplayInfo model_display_info(std::string_view model_id) {
  if (model_id == "sensevoice") return {"SenseVoice Small", "Fast", "50+ languages"};
  if (model_id == "whisper_base") return {"Whisper Base", "Good quality", "99+ languages"};
  if (model_id == "moonshine_small") return {"Moonshine Small", "Fastest", "English"};
  if (model_id == "parakeet_tdt_06b") return {"Parakeet TDT 0.6B", "High accuracy", "English"};
  return {std::string(model_id), "\u2014", "\u2014"};
}

// Every call prunes entries whose mutex no one holds any more, so the map does not grow with old
// keys. Two callers get the same mutex for a key only while some shared_ptr to it is alive.
std::shared_ptr<async::AsyncMutex<>> LocalEngineState::transfer_lock(std::string_view key) {
  std::lock_guard lock(transfer_mu_);
  std::erase_if(transfer_locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = transfer_locks_[std::string(key)];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<async::AsyncMutex<>>();
    slot = mutex;
  }
  return mutex;
}

// Fills in the defaults before `env` becomes const, so every later reader sees a complete
// environment.
LocalEngineState::LocalEngineState(EngineEnvironment environment) : env([&] {
  if (environment.os.empty()) environment.os = sidecars::build_os();
  if (environment.arch.empty()) environment.arch = sidecars::build_arch();
  if (!environment.waits) environment.waits = async::shared_real_waits();
  return std::move(environment);
}()) {}

boost::asio::awaitable<LocalModelStatus> read_model_status(EnginesPtr engines, std::string model_id) {
  auto statuses = co_await engines->statuses.lock();
  // A recorded status wins over the disk. With no record, an installed model reads as Stopped and
  // one that is not installed reads as NotInstalled.
  if (const auto it = statuses->find(model_id); it != statuses->end()) co_return it->second;
  co_return LocalModelStatus{models::is_model_installed(engines->env.data_dir, model_id) ? Kind::Stopped
                                                                                          : Kind::NotInstalled,
                             {}};
}

boost::asio::awaitable<void> write_model_status(EnginesPtr engines, std::string model_id, LocalModelStatus status) {
  auto statuses = co_await engines->statuses.lock();
  statuses->insert_or_assign(std::move(model_id), std::move(status));
}

boost::asio::awaitable<Status> start_sidecar(EnginesPtr engines, std::string model_id) {
  const EngineEnvironment& env = engines->env;
  // Checked before any lock is taken or status is written, so this failure leaves everything as it
  // was.
  if (!models::is_model_installed(env.data_dir, model_id)) co_return fail("Model not installed");

  // The guard lives until the coroutine returns, covering the stops, the spawn and the watcher's
  // creation.
  auto one_start = co_await engines->start_lock.lock();
  for (const models::LocalModelInfo& other : models::local_model_catalog()) {
    // Stopping a model with no process is a no-op, and failures are ignored: the model's status
    // becomes Stopped anyway.
    if (other.id != model_id) (void)co_await stop_sidecar(engines, other.id);
  }
  const LocalModelStatus now = co_await read_model_status(engines, model_id);
  if (now.kind == Kind::Starting || now.kind == Kind::Running) co_return ok();
  co_await set_status(engines, model_id, Kind::Starting);

  std::string status_message;
  // status_message gets the short text for the recorded Error, while the returned error keeps the
  // detailed one.
  auto command = server_command(env, model_id, &status_message);
  if (!command) {
    co_await set_status(engines, model_id, Kind::Error, std::move(status_message));
    co_return fail(std::move(command.error()));
  }
  platform::LaunchSpec spec{command->program, std::move(command->args), command->program.parent_path()};
  // Without a launcher the start still fails in the normal way and records Error "Failed to spawn
  // engine: not supported here".
  auto child = env.launcher ? env.launcher->spawn(spec)
                            : Result<std::unique_ptr<platform::ChildProcess>>(fail("not supported here"));
  if (!child) {
    std::string message = "Failed to spawn engine: " + child.error();
    co_await set_status(engines, model_id, Kind::Error, message);
    co_return fail(std::move(message));
  }

  // The atomic increment gives each start a unique number. A watcher of an older process compares
  // it with the entry and leaves a replaced entry alone.
  const std::uint64_t start = ++engines->starts;
  auto executor = co_await boost::asio::this_coro::executor;
  // The executor is taken before locking so spawn_watcher can fall back to it when no runtime is
  // current.
  auto processes = co_await engines->processes.lock();
  // An older handle of this model is dropped here, which ends its process.
  processes->insert_or_assign(model_id, ServerProcess{std::move(*child), start});
  co_await set_status(engines, model_id, Kind::Running);
  spawn_watcher(engines, model_id, start, executor);
  co_return ok();
}

boost::asio::awaitable<Status> stop_sidecar(EnginesPtr engines, std::string model_id) {
  auto processes = co_await engines->processes.lock();
  // Extracting the entry, rather than just reading it, means this process's watcher finds no entry
  // and records nothing.
  auto node = processes->extract(model_id);
  if (node.empty()) co_return ok();
  std::unique_ptr<platform::ChildProcess> handle = std::move(node.mapped().handle);
  Status stopped = handle->terminate();
  if (stopped) {
    auto exited = co_await handle->wait();
    if (!exited) stopped = fail(std::move(exited.error()));
  }
  // Dropping the handle ends and reaps a process that is still there, so
  // the server is gone even when the request or the wait failed (its
  // watcher, whose entry is gone, records nothing).
  handle.reset();
  // The model is marked Stopped even when terminate or the wait failed, since the handle's drop
  // has ended the process.
  co_await set_status(engines, model_id, Kind::Stopped);
  if (!stopped) co_return fail("Failed to kill sidecar: ", stopped.error());
  co_return ok();
}

boost::asio::awaitable<Result<CancellationToken>> begin_download(EnginesPtr engines, std::string key) {
  auto downloads = co_await engines->downloads.lock();
  // A duplicate key fails and leaves the running download's token in place.
  if (downloads->contains(key)) co_return fail("already_downloading:" + key);
  CancellationToken token;
  downloads->emplace(std::move(key), token);
  co_return token;
}

boost::asio::awaitable<void> end_download(EnginesPtr engines, std::string key,
                                          std::optional<CancellationToken> own) {
  auto downloads = co_await engines->downloads.lock();
  const auto it = downloads->find(key);
  // Without `own`, any entry for the key is erased. With it, only the entry holding that same
  // token is erased.
  if (it != downloads->end() && (!own || it->second.same_as(*own))) downloads->erase(it);
}

boost::asio::awaitable<bool> cancel_download(EnginesPtr engines, std::string key) {
  std::optional<CancellationToken> token;
  {
    auto downloads = co_await engines->downloads.lock();
    // The entry is removed under the lock, and the token is cancelled only after the lock is
    // released. Whatever the cancellation sets off therefore does not run while `downloads` is
    // locked.
    auto node = downloads->extract(key);
    if (node.empty()) co_return false;
    token = std::move(node.mapped());
  }
  token->cancel();
  co_return true;
}

boost::asio::awaitable<bool> is_downloading(EnginesPtr engines, std::string key) {
  auto downloads = co_await engines->downloads.lock();
  co_return downloads->contains(key);
}

}  // namespace dikto::stt::lifecycle
