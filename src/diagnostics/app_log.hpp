#pragma once
// The application's logger, installed behind the logging facade (core/log.hpp)
// once per process. Each record is redacted, formatted as one line
// ("09:05:03.007 WARN [target] message", time of day in UTC) and sent to the
// terminal (ERROR, WARN, INFO), to an in-memory ring of lines and, through the
// writer thread, to the logs table (both while logging is enabled at the
// record's level), and to the beta line buffer (ERROR, WARN).

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_records.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "diagnostics/log_store.hpp"

namespace dikto::diagnostics::app_log {

using config::LoggingConfig;
using config::LogLevel;

inline constexpr std::string_view kTarget = "dikto_voice::app_log";
inline constexpr std::uint32_t kForcedMinRecords = 2000;

// "Off", "Error", "Warn", "Info", "Debug".
std::string_view log_level_name(LogLevel level);
// A pre-release build always logs: enabled, Debug, at least 2000 lines.
LoggingConfig forced(LoggingConfig config, bool pre_release);
// Whether a facade level reaches the ring and the table under a setting.
bool level_passes(log::Level level, LogLevel setting);

// "HH:MM:SS.mmm" in UTC; an instant before 1970 counts as 1970.
std::string format_time_of_day(time::Instant t);
// Time of day, level name, target in square brackets, message.
std::string format_log_line(time::Instant t, log::Level level, std::string_view target, std::string_view message);
// RFC 3339 in UTC with "+00:00" and the shortest exact fraction (0, 3, 6 or 9 digits).
std::string format_record_timestamp(time::Instant t);

// --- the settings at start ---------------------------------------------------

// The forced logging settings of config.json in the configuration folder
// (config::read_startup_file).
LoggingConfig load_logging_config(const std::optional<std::filesystem::path>& config_dir,
                                  const LoggingConfig& defaults);

// --- the logger ----------------------------------------------------------------

struct LoggerOptions {
  bool pre_release = false;
  time::Clock* clock = nullptr;                             // default: the system clock
  std::function<void(std::string_view line)> console;      // default: stderr
  std::function<void(const std::string& line)> beta_lines;  // ERROR and WARN lines
  std::shared_ptr<LogWriter> writer;                        // null: nothing is stored
};

// Options of this build: pre-release from the application's version, records
// stored in data.db of the configuration folder (none without a folder).
LoggerOptions default_logger_options(const std::optional<std::filesystem::path>& config_dir);

class AppLogger final : public log::Sink {
 public:
  explicit AppLogger(LoggerOptions options);

  // The log operation.
  void write(const log::Record& record) override;
  // Flushes the terminal, then the writer.
  void flush() override;

  // The settings at start: put in force (forced) with an empty ring.
  void start(const LoggingConfig& startup);
  // Changes the user's settings (beneath any diagnostic frame).
  void reconfigure(const LoggingConfig& config);
  // The settings in force.
  LoggingConfig current_config() const;
  // While at least one diagnostic frame runs, logging is on at Debug with at
  // least 2000 lines over the user's settings, which come back in force when
  // the last frame ends. Frames are counted, so overlapping ones never undo
  // each other or a save made meanwhile.
  void begin_diagnostic_frame();
  void end_diagnostic_frame();
  bool pre_release() const { return options_.pre_release; }
  bool is_buffer_empty() const;
  std::vector<std::string> lines() const;
  // The ring as one text, lines joined with "\n", oldest first; read whole
  // under the lock so no line is half-seen.
  std::string text() const;

 private:
  LoggerOptions options_;
  mutable std::mutex mu_;
  // Under mu_: puts the user's settings, under the frames, in force.
  void apply_locked(std::string_view time_of_day);

  std::deque<std::string> lines_;
  LoggingConfig user_;    // the settings the user chose (forced in a pre-release build)
  int frames_ = 0;        // diagnostic frames running
  LoggingConfig config_;  // in force
};

// --- the process-wide logger ------------------------------------------------

// Installs the logger once (later calls do nothing) with the settings read
// from config.json of the configuration folder, lets DEBUG through the facade
// and says whether logging is active. Returns the installed logger (the first
// one, on later calls); the application state keeps it.
std::shared_ptr<AppLogger> init_logging(const LoggingConfig& defaults,
                                        const std::optional<std::filesystem::path>& config_dir, LoggerOptions options);
// The installed logger (before init_logging, one in its initial state).
std::shared_ptr<AppLogger> process_logger();
void reconfigure_logging(const LoggingConfig& config);
LoggingConfig current_logging_config();
bool is_log_buffer_empty();
// A copy of the ring, oldest line first.
std::vector<std::string> log_lines();
// The ring as one text (empty when nothing was logged).
std::string get_log_text();
// "[app_log FALLBACK] " + text on stderr.
void write_fallback(std::string_view text);
void log_injection_success(std::uint64_t chars, std::uint64_t words, std::string_view method);

// Reply of get_logging_state.
struct LoggingState {
  bool enabled = false;
  LogLevel level = LogLevel::Info;
  std::uint32_t max_records = 0;
  bool forced = false;
  bool operator==(const LoggingState&) const = default;
};
LoggingState get_logging_state();
// {"enabled":..,"level":"Info","max_records":..,"forced":..}
std::string serialize_logging_state(const LoggingState& state);
bool get_app_log_empty();

}  // namespace dikto::diagnostics::app_log
