#include "config/time_text.hpp"

#include <chrono>

#include <fmt/chrono.h>

namespace dikto::config {

std::string utc_now_rfc3339() {
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

}  // namespace dikto::config
