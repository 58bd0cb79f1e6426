#pragma once
// The local engine servers as child processes: one server program per
// engine, run for one model at a time on the loopback port, started, watched
// and stopped here; the status of every built-in model's server; and the
// marks of running downloads.
//
//   auto engines = std::make_shared<LocalEngineState>(EngineEnvironment{...});
//   Status started = co_await start_sidecar(engines, "sensevoice");
//   LocalModelStatus now = co_await read_model_status(engines, "sensevoice");
//
// Locks: `processes` before `statuses`; `downloads` is never held with
// another. A start holds `start_lock` from the stops of the other models to
// the new process's watcher, so two starts at once never make two servers.
// Dropping the state ends every server it started.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/mutex.hpp"
#include "core/async/waits.hpp"
#include "core/result.hpp"
#include "platform/process_launcher.hpp"
#include "platform/system_info.hpp"

namespace dikto::stt::lifecycle {

// Every engine server listens on 127.0.0.1 at this port.
inline constexpr std::uint16_t kEnginePort = 10080;

struct LocalModelStatus {
  enum class Kind : std::uint8_t { NotInstalled, Stopped, Starting, Running, Error };
  Kind kind = Kind::Stopped;
  std::string message;  // why, for Error

  static LocalModelStatus error(std::string message) { return {Kind::Error, std::move(message)}; }
  bool operator==(const LocalModelStatus&) const = default;
};

struct ModelStatusLabel {
  std::string_view text;  // "NotInstalled", "Stopped", "Starting", "Running", "Error"
  std::optional<std::string> error;  // the message of Error
};
ModelStatusLabel model_status_label(const LocalModelStatus& status);

// What the front end shows of a model: its name, quality and languages; an
// unknown id gives itself and two em dashes.
struct ModelDisplayInfo {
  std::string label;
  std::string quality;
  std::string languages;
};
ModelDisplayInfo model_display_info(std::string_view model_id);

// What the engines run on, fixed for the life of the state.
struct EngineEnvironment {
  // The per-user local data folder with "models" and "sidecars" (empty: none).
  std::filesystem::path data_dir;
  std::shared_ptr<platform::ProcessLauncher> launcher;
  // Who owns the listener on the port (the clients check their peer).
  std::shared_ptr<platform::SystemInfo> system;
  std::uint16_t port = kEnginePort;
  // The platform whose engine releases are looked up.
  std::string os;
  std::string arch;
  // The fixed wait after a start on demand, and its clock.
  std::shared_ptr<async::Waits> waits;
  std::chrono::milliseconds ready_wait{2000};
  // How often a watcher looks whether its server has ended.
  std::chrono::milliseconds watch_interval{500};
};

// A running server and the start that made it.
struct ServerProcess {
  std::unique_ptr<platform::ChildProcess> handle;
  std::uint64_t start = 0;
};

using ProcessMap = std::map<std::string, ServerProcess, std::less<>>;
using StatusMap = std::map<std::string, LocalModelStatus, std::less<>>;
// Download key ("model:<id>", "runtime:<engine>") to its cancellation token.
using ActiveDownloads = std::map<std::string, CancellationToken, std::less<>>;

struct LocalEngineState {
  // Missing services get the defaults: the build's platform, real waits.
  explicit LocalEngineState(EngineEnvironment environment);

  const EngineEnvironment env;
  async::AsyncMutex<ProcessMap> processes;
  async::AsyncMutex<StatusMap> statuses;
  async::AsyncMutex<ActiveDownloads> downloads;
  async::AsyncMutex<> start_lock;
  std::atomic<std::uint64_t> starts{0};

  // The lock of one download key's files: held by a download from its start
  // to the end of its clean-up (also after a cancellation has removed its
  // key), and by a runtime's removal, so that a new download of the key
  // waits for the files of the last one, and an installation and a removal
  // of one runtime never overlap.
  std::shared_ptr<async::AsyncMutex<>> transfer_lock(std::string_view key);

 private:
  std::mutex transfer_mu_;
  std::map<std::string, std::weak_ptr<async::AsyncMutex<>>, std::less<>> transfer_locks_;
};

using EnginesPtr = std::shared_ptr<LocalEngineState>;

// The recorded status, else Stopped or NotInstalled by what the disk holds.
boost::asio::awaitable<LocalModelStatus> read_model_status(EnginesPtr engines, std::string model_id);
boost::asio::awaitable<void> write_model_status(EnginesPtr engines, std::string model_id, LocalModelStatus status);

// Starts the model's server (after stopping every other model's): fails with
// "Model not installed" (nothing changes), else leaves Running, or Error with
// the message it returns. A model already Starting or Running is left as it is.
boost::asio::awaitable<Status> start_sidecar(EnginesPtr engines, std::string model_id);

// Ends the model's server and waits for its exit; Stopped. Nothing to do
// when it has none. Error: "Failed to kill sidecar: <cause>".
boost::asio::awaitable<Status> stop_sidecar(EnginesPtr engines, std::string model_id);

// Registers a download: its new token, or "already_downloading:<key>".
boost::asio::awaitable<Result<CancellationToken>> begin_download(EnginesPtr engines, std::string key);
// Forgets a download without cancelling it; given the download's own token,
// only while the key is still that download's (a cancelled download must not
// forget the next one of its key).
boost::asio::awaitable<void> end_download(EnginesPtr engines, std::string key,
                                          std::optional<CancellationToken> own = std::nullopt);
// Forgets the download of this key and cancels it; false when none runs.
boost::asio::awaitable<bool> cancel_download(EnginesPtr engines, std::string key);
boost::asio::awaitable<bool> is_downloading(EnginesPtr engines, std::string key);

}  // namespace dikto::stt::lifecycle
