#pragma once
// The logging facade. Every module logs under its own target, for example
// "dikto_voice::config". Records go to the installed sinks; until another sink
// is installed they go to the terminal (stderr).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace dikto::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  virtual void flush() {}
};

// The most detailed level that is passed to the sinks (default Info).
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(max_level()); }

// Replaces every sink with this one (nullptr: records are dropped).
void set_sink(std::shared_ptr<Sink> sink);
// Adds a sink beside the ones already installed.
void add_sink(std::shared_ptr<Sink> sink);
// Installs the program's one logger as the only sink. Only the first call
// succeeds; later calls change nothing and return false.
bool install_logger(std::shared_ptr<Sink> logger);
// Back to the single terminal sink.
void reset_sinks();
void flush();

std::shared_ptr<Sink> make_terminal_sink();

void write(Level level, std::string_view target, std::string_view message);

// Secrets that must never appear in a log line (provider keys, tokens, the
// sync secret). set_secrets replaces the whole set; values shorter than
// kMinSecretLength are ignored (they would blank out ordinary words without
// protecting anything). redact_secrets turns each occurrence into
// "[secret redacted]"; sinks that store or print records apply it.
inline constexpr std::size_t kMinSecretLength = 6;
void set_secrets(std::vector<std::string> secrets);
std::string redact_secrets(std::string text);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> fmt, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(fmt, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Error, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Trace, target, f, std::forward<Args>(a)...);
}

}  // namespace dikto::log
