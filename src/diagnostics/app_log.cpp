/*
 * Sets up the application logger that the logging facade calls for every record, and the
 * process-wide slot that holds it. A record goes through AppLogger::write, which redacts and
 * formats it once, then sends it to the console, to an in-memory ring of lines, to the optional
 * LogWriter and to the beta-line callback, each with its own level rule. The settings in force
 * (config_) come from the user's settings passed through forced, once for a pre-release build and
 * again while any diagnostic frame is counted. init_logging must run before the facade delivers
 * records, because process_logger otherwise builds a fresh logger with default settings and no
 * writer.
 */
#include "diagnostics/app_log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "config/startup_settings.hpp"
#include "config/store.hpp"
#include "history/database.hpp"
#include "diagnostics/redact.hpp"

namespace dikto::diagnostics::app_log {
namespace {

void write_stderr(std::string_view text) {
  // One write per line; a failure is ignored.
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

// mu guards only the logger pointer; each AppLogger has its own mutex for its state.
struct ProcessLogger {
  std::mutex mu;
  std::shared_ptr<AppLogger> logger;
};

// A function-local static, so the slot is built on first use.
ProcessLogger& process() {
  static ProcessLogger p;
  return p;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Off: return "Off";
    case LogLevel::Error: return "Error";
    case LogLevel::Warn: return "Warn";
    case LogLevel::Info: return "Info";
    case LogLevel::Debug: return "Debug";
  }
  // Reached only for a value outside the listed enumerators.
  return "Info";
}

// Also used with frames_ > 0 as the flag, so a diagnostic frame forces the same settings. Example:
// max_records 500 becomes 2000, while 5000 stays 5000; a false flag returns config unchanged.
LoggingConfig forced(LoggingConfig config, bool pre_release) {
  if (!pre_release) return config;
  config.enabled = true;
  config.level = LogLevel::Debug;
  config.max_records = std::max(config.max_records, kForcedMinRecords);
  return config;
}

// Compares the raw integer values, so a record passes when its number is not above the setting's;
// this works only while both enumerations are numbered in the same order.
bool level_passes(log::Level level, LogLevel setting) {
  return static_cast<int>(level) <= static_cast<int>(setting);
}

namespace {

// "HH:MM:SS.mmm", written by hand: every logged line starts with it.
void append_time_of_day(std::string& out, time::Instant t) {
  // An instant before 1970 gives 00:00:00.000, milliseconds included. Days are dropped by the % 24
  // below.
  const std::int64_t s = t.seconds < 0 ? 0 : t.seconds;
  const std::int64_t ms = t.seconds < 0 ? 0 : t.nanos / 1'000'000;
  // Writes exactly n zero-padded digits from right to left; buf holds at most 3. Example: s =
  // 32703 and nanos = 7,000,000 give 09, 05, 03 and 007, so "09:05:03.007".
  const auto digits = [&out](std::int64_t v, int n) {
    char buf[3];
    for (int i = n - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
    out.append(buf, static_cast<std::size_t>(n));
  };
  digits(s / 3600 % 24, 2);
  out += ':';
  digits(s / 60 % 60, 2);
  out += ':';
  digits(s % 60, 2);
  out += '.';
  digits(ms, 3);
}

}  // namespace

std::string format_time_of_day(time::Instant t) {
  std::string out;
  append_time_of_day(out, t);
  return out;
}

std::string format_log_line(time::Instant t, log::Level level, std::string_view target, std::string_view message) {
  const std::string_view name = log::level_name(level);
  std::string line;
  // Reserves the exact length: 12 for the time, then the separators around the name and target.
  line.reserve(12 + 1 + name.size() + 2 + target.size() + 2 + message.size());
  append_time_of_day(line, t);
  line += ' ';
  line += name;
  line += " [";
  line += target;
  line += "] ";
  line += message;
  return line;
}

std::string format_record_timestamp(time::Instant t) {
  return time::format_rfc3339_offset(t, 0, time::Fraction::Auto);
}

LoggingConfig load_logging_config(const std::optional<std::filesystem::path>& config_dir,
                                  const LoggingConfig& defaults) {
  return forced(config::read_startup_file(config_dir, defaults).logging, config::is_prerelease_build());
}

LoggerOptions default_logger_options(const std::optional<std::filesystem::path>& config_dir) {
  LoggerOptions o;
  o.pre_release = config::is_prerelease_build();
  // The writer gets a callable that opens the history database in a copy of the folder. Without a
  // folder there is no writer, and records reach only the ring.
  if (config_dir) o.writer = std::make_shared<LogWriter>([dir = *config_dir] { return history::open_db(dir); });
  return o;
}

// --- AppLogger -----------------------------------------------------------------

AppLogger::AppLogger(LoggerOptions options) : options_(std::move(options)) {
  // Filled here so write() can call the clock and console without null checks.
  if (!options_.clock) options_.clock = &time::system_clock();
  if (!options_.console) options_.console = [](std::string_view line) { write_stderr(std::string(line) + '\n'); };
}

// Settings are read twice under mu_: a snapshot decides early exits and formatting outside the
// lock, and a recheck decides whether the line is kept.
void AppLogger::write(const log::Record& record) {
  bool store = false;
  std::uint32_t limit = 0;
  {
    std::lock_guard lock(mu_);
    store = config_.enabled && level_passes(record.level, config_.level);
    limit = config_.max_records;
  }
  const bool verbose = record.level == log::Level::Debug || record.level == log::Level::Trace;
  // Debug and Trace records are dropped before redaction unless they will be stored, because they
  // never go to the console.
  if (verbose && !store) return;

  std::string message = redact(record.message);
  const time::Instant now = options_.clock->now();
  std::string line = format_log_line(now, record.level, record.target, message);
  // Error, Warn and Info lines reach the console even while logging is disabled.
  if (!verbose) options_.console(line);

  if (store) {
    bool kept = false;
    {
      std::lock_guard lock(mu_);
      // The settings may have changed since the snapshot.
      if (config_.enabled && level_passes(record.level, config_.level)) {
        lines_.push_back(line);
        while (lines_.size() > config_.max_records) lines_.pop_front();
        kept = true;
      }
    }
    // Sent after mu_ is released, with the max_records snapshot taken before formatting and the
    // unredacted target.
    if (kept && options_.writer) {
      options_.writer->send(LogRecord{{}, std::string(log::level_name(record.level)), std::move(message),
                                      std::string(record.target), {}, limit, now});
    }
  }
  // Beta lines get every Error and Warn line, whether or not logging is enabled.
  if ((record.level == log::Level::Error || record.level == log::Level::Warn) && options_.beta_lines) {
    options_.beta_lines(line);
  }
}

void AppLogger::flush() {
  (void)std::fflush(stderr);
  if (options_.writer) options_.writer->flush();
}

// Unlike apply_locked, this clears the ring and adds no "Logging enabled" line.
void AppLogger::start(const LoggingConfig& startup) {
  std::lock_guard lock(mu_);
  user_ = forced(startup, options_.pre_release);
  config_ = forced(user_, frames_ > 0);
  lines_.clear();
}

void AppLogger::reconfigure(const LoggingConfig& config) {
  // The clock is read and the time formatted before the lock is taken, so mu_ is never held across
  // the clock call.
  const std::string time_of_day = format_time_of_day(options_.clock->now());
  std::lock_guard lock(mu_);
  user_ = forced(config, options_.pre_release);
  apply_locked(time_of_day);
}

void AppLogger::begin_diagnostic_frame() {
  const std::string time_of_day = format_time_of_day(options_.clock->now());
  std::lock_guard lock(mu_);
  ++frames_;
  apply_locked(time_of_day);
}

void AppLogger::end_diagnostic_frame() {
  const std::string time_of_day = format_time_of_day(options_.clock->now());
  std::lock_guard lock(mu_);
  // An unmatched end leaves the count at zero instead of going negative.
  if (frames_ > 0) --frames_;
  apply_locked(time_of_day);
}

// Called only with mu_ held.
void AppLogger::apply_locked(std::string_view time_of_day) {
  const bool was_enabled = config_.enabled;
  // A frame forces what a pre-release build forces.
  config_ = forced(user_, frames_ > 0);
  while (lines_.size() > config_.max_records) lines_.pop_front();
  // Rows of the table shrink with the writer's next batch.
  if (config_.enabled && !was_enabled) {
    // Added only on the off-to-on transition and only to the ring, never to the writer. Example: a
    // frame over disabled settings adds "… INFO [app_log] Logging enabled (level=Debug,
    // max_records=2000)".
    lines_.push_back(fmt::format("{} INFO [app_log] Logging enabled (level={}, max_records={})", time_of_day,
                                 log_level_name(config_.level), config_.max_records));
  }
}

LoggingConfig AppLogger::current_config() const {
  std::lock_guard lock(mu_);
  return config_;
}

bool AppLogger::is_buffer_empty() const {
  std::lock_guard lock(mu_);
  return lines_.empty();
}

std::vector<std::string> AppLogger::lines() const {
  std::lock_guard lock(mu_);
  return {lines_.begin(), lines_.end()};
}

std::string AppLogger::text() const {
  std::lock_guard lock(mu_);
  std::string out;
  // Lines are joined with no trailing newline, so an empty ring gives an empty string.
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    if (it != lines_.begin()) out += '\n';
    out += *it;
  }
  return out;
}

// --- the process-wide logger ------------------------------------------------

std::shared_ptr<AppLogger> init_logging(const LoggingConfig& defaults,
                                        const std::optional<std::filesystem::path>& config_dir, LoggerOptions options) {
  // The first caller sets the flag and continues; every later caller returns whatever the slot
  // holds.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return process_logger();

  const bool pre_release = options.pre_release;
  config::StartupSettings startup = config::read_startup_file(config_dir, defaults);
  startup.logging = forced(startup.logging, pre_release);
  // The secrets from the startup file are moved into the facade before any record is written.
  log::set_secrets(std::move(startup.secrets));

  auto logger = std::make_shared<AppLogger>(std::move(options));
  // The logger is started, stored in the slot, then registered with the facade. If registration
  // fails, it is still stored and returned.
  logger->start(startup.logging);
  {
    auto& p = process();
    std::lock_guard lock(p.mu);
    p.logger = logger;
  }
  if (!log::install_logger(logger)) {
    write_fallback(
        "CRITICAL: dikto::log::install_logger failed — another logger was already registered. "
        "In-app logging will not work.");
  }
  // The facade lets Debug through so this logger's own settings do the filtering in write().
  log::set_max_level(log::Level::Debug);

  if (startup.logging.enabled) {
    // This goes back through the facade into write(), so it appears on the console and, when
    // enabled, in the ring.
    log::info(kTarget, "App logging active at startup (level={}, max_records={})",
              log_level_name(startup.logging.level), startup.logging.max_records);
  } else {
    write_stderr("[app_log] Logging disabled in config. Enable in Settings > Advanced.\n");
  }
  return logger;
}

std::shared_ptr<AppLogger> process_logger() {
  auto& p = process();
  std::lock_guard lock(p.mu);
  // A logger built here is never started, so its settings are a default-constructed LoggingConfig
  // and it has no writer.
  if (!p.logger) p.logger = std::make_shared<AppLogger>(LoggerOptions{.pre_release = config::is_prerelease_build()});
  return p.logger;
}

// Each wrapper goes through process_logger, so calling one before init_logging creates the default
// logger.
void reconfigure_logging(const LoggingConfig& config) { process_logger()->reconfigure(config); }
LoggingConfig current_logging_config() { return process_logger()->current_config(); }
bool is_log_buffer_empty() { return process_logger()->is_buffer_empty(); }
std::vector<std::string> log_lines() { return process_logger()->lines(); }
std::string get_log_text() { return process_logger()->text(); }

void write_fallback(std::string_view text) { write_stderr(fmt::format("[app_log FALLBACK] {}\n", text)); }

void log_injection_success(std::uint64_t chars, std::uint64_t words, std::string_view method) {
  log::info(kTarget, "Injection success: chars={} words={} method={}", chars, words, method);
}

LoggingState get_logging_state() {
  auto logger = process_logger();
  const auto c = logger->current_config();
  // forced reports the pre-release build only, not a running diagnostic frame.
  return {c.enabled, c.level, c.max_records, logger->pre_release()};
}

std::string serialize_logging_state(const LoggingState& state) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("enabled");
  w.boolean(state.enabled);
  w.key("level");
  w.string(log_level_name(state.level));
  w.key("max_records");
  w.unsigned_integer(state.max_records);
  w.key("forced");
  w.boolean(state.forced);
  w.end_object();
  return out;
}

bool get_app_log_empty() { return is_log_buffer_empty(); }

}  // namespace dikto::diagnostics::app_log
