#pragma once
// Monitors the test sets, and a listing it can make fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitors.hpp"

namespace dikto::platform::sim {

class SimMonitors final : public Monitors {
 public:
  SimMonitors() = default;
  explicit SimMonitors(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}

  // One primary monitor of `width` x `height` at the origin, whose work area
  // leaves `taskbar` pixels free at the bottom.
  static Monitor single(std::uint32_t width = 1920, std::uint32_t height = 1080, std::uint32_t taskbar = 40,
                        double scale = 1.0) {
    return Monitor{"sim-0", {0, 0, width, height}, {0, 0, width, height - taskbar}, scale, true};
  }

  void set(std::vector<Monitor> monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
  }
  // Every later listing fails with `error` (nullopt: succeeds again).
  void fail(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
  }

  Result<std::vector<Monitor>> list() const override {
    std::lock_guard lock(mu_);
    if (error_) return std::unexpected(*error_);
    return monitors_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Monitor> monitors_;
  std::optional<std::string> error_;
};

}  // namespace dikto::platform::sim
