#include "diagnostics/latency_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "config/paths.hpp"
#include "core/env.hpp"
#include "core/text.hpp"

namespace dikto::diagnostics {
namespace {

namespace fs = std::filesystem;

std::uint64_t now_micros() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

std::uint64_t js_to_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Appends the line to the trace file in `dir`; any failure drops it.
void append_line(const fs::path& dir, const std::string& line) {
  const fs::path file = dir / "latency-trace.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The trace is on and its folder is there.
bool tracing(const fs::path& dir) { return latency_debug_enabled(dir) && config::create_config_dir(dir); }

}  // namespace

bool latency_debug_enabled(const fs::path& dir) {
  if (auto value = env::read("DIKTO_LATENCY_DEBUG")) {
    if (*value == "1" || text::equals_ascii_ci(*value, "true")) return true;
  }
  if (!config::create_config_dir(dir)) return false;
  std::error_code ec;
  return fs::is_regular_file(dir / "latency-debug", ec);
}

void append_latency_trace(const fs::path& dir, std::string_view message) {
  if (!tracing(dir)) return;
  std::string line = std::to_string(now_micros());
  line.append("\t").append(message).append("\n");
  append_line(dir, line);
}

void append_frontend_latency_trace(const fs::path& dir, std::string_view event, std::optional<double> js_timestamp) {
  if (!tracing(dir)) return;
  std::string line = std::to_string(now_micros());
  line.append("\t").append(event);
  if (js_timestamp) line.append("\t").append(std::to_string(js_to_u64(*js_timestamp)));
  line.append("\n");
  append_line(dir, line);
}

}  // namespace dikto::diagnostics
