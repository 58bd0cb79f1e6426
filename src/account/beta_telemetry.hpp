#pragma once
// What pre-release builds tell the maker's service about themselves: a
// session id per run, the last 80 warning and error log lines sent in
// batches at most every 30 s ("error" when a line holds " ERROR ", else
// "warning"), and the last 400 lines of the in-memory log as a
// "debug_bundle" at start and every 30 min; each upload's outcome is an
// analytics event. A release build captures, starts and sends nothing.
//
// The line ring, the last flush time and the session id are process-wide
// (process_telemetry()); the logger hands every WARN and ERROR line to
// capture_line(). Log target dikto_voice::beta_telemetry.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/waits.hpp"
#include "platform/window_host.hpp"

namespace dikto::account::beta_telemetry {

inline constexpr std::string_view kTarget = "dikto_voice::beta_telemetry";
inline constexpr std::size_t kRingLines = 80;
inline constexpr std::size_t kBundleLines = 400;
inline constexpr std::uint64_t kTickMs = 5'000;
inline constexpr std::uint64_t kFlushWindowMs = 30'000;
inline constexpr std::uint64_t kBundleEveryMs = 1'800'000;
inline constexpr std::uint64_t kUploadTimeoutMs = 20'000;

// The telemetry of one run: the build's version, the session id, the line
// ring and the time of the last due flush (two locks, never held together).
class Telemetry {
 public:
  explicit Telemetry(std::string version);

  const std::string& version() const { return version_; }
  bool prerelease() const { return prerelease_; }
  // A random UUID, made on first use and kept for the run.
  std::string session_id();

  // Keeps a copy of the line (the oldest goes beyond 80); nothing in a
  // release build.
  void capture_line(std::string_view line);
  // When no flush happened yet or at least 30 s (by `now_ms`, monotonic)
  // have passed since the last one: restarts the window and takes every
  // line of the ring, oldest first. Otherwise nothing.
  std::vector<std::string> take_due_lines(std::uint64_t now_ms);

 private:
  const std::string version_;
  const bool prerelease_;
  std::mutex session_mu_;
  std::string session_id_;
  std::mutex ring_mu_;
  std::deque<std::string> ring_;
  std::mutex flush_mu_;
  std::optional<std::uint64_t> last_flush_ms_;
};

// The process's telemetry, for this build's version.
std::shared_ptr<Telemetry> process_telemetry();
// process_telemetry()->capture_line: the logger's hook.
void capture_line(std::string_view line);

// {"beta_build","telemetry_forced","session_id"}, the reply of get_beta_telemetry_state.
std::string telemetry_state_json(Telemetry& telemetry);

// "error" when a line holds " ERROR ", else "warning".
std::string_view batch_kind(const std::vector<std::string>& lines);
// The last 400 lines of a log text (lines end at "\n", a "\r" before it is
// dropped, a last line without an ending counts).
std::vector<std::string> bundle_lines(std::string_view log_text);

// Where the loops wait, and the in-memory log text the bundles are cut from.
struct TelemetryServices {
  std::shared_ptr<Telemetry> telemetry = process_telemetry();
  std::shared_ptr<async::Waits> waits = async::shared_real_waits();
  std::function<std::string()> log_text;
};

// In a pre-release build: logs the session, queues "beta_session_started"
// and starts the two loops for the rest of the process.
void start(platform::AppHandle app, TelemetryServices services);
// Every 5 s a flush of the due lines.
boost::asio::awaitable<void> error_flush_loop(platform::AppHandle app, TelemetryServices services);
void flush_error_lines(platform::AppHandle app, const std::shared_ptr<Telemetry>& telemetry, std::uint64_t now_ms);
// A bundle at once, then every 30 min.
boost::asio::awaitable<void> debug_bundle_loop(platform::AppHandle app, TelemetryServices services);
void upload_debug_bundle(platform::AppHandle app, const std::shared_ptr<Telemetry>& telemetry,
                         std::string_view log_text);
// Starts one upload (nothing for an empty list or a release build).
void spawn_log_upload(platform::AppHandle app, const std::shared_ptr<Telemetry>& telemetry, std::string kind,
                      std::vector<std::string> lines);
// POST {base}/api/beta/logs, 20 s at most; the outcome becomes an analytics event.
boost::asio::awaitable<void> upload_logs(platform::AppHandle app, std::shared_ptr<Telemetry> telemetry,
                                         std::string kind, std::vector<std::string> lines);

}  // namespace dikto::account::beta_telemetry
