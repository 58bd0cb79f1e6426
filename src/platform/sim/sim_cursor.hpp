#pragma once
// A cursor the test moves; either reading can be made to fail.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cursor.hpp"

namespace dikto::platform::sim {

class SimCursor final : public Cursor {
 public:
  explicit SimCursor(PhysicalPosition at = {}) : at_{static_cast<double>(at.x), static_cast<double>(at.y)} {}

  void move_to(PhysicalPosition at) { move_to(CursorPoint{static_cast<double>(at.x), static_cast<double>(at.y)}); }
  // Fractional positions reach the system reading truncated toward zero and
  // the framework's as they are.
  void move_to(CursorPoint at) {
    std::lock_guard lock(mu_);
    at_ = at;
  }
  // The system's (or the framework's) reading fails with `error`; nullopt
  // makes it succeed again.
  void fail_system(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    system_error_ = std::move(error);
  }
  void fail_framework(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    framework_error_ = std::move(error);
  }

  Result<PhysicalPosition> system_position() const override {
    std::lock_guard lock(mu_);
    if (system_error_) return std::unexpected(*system_error_);
    const auto whole = [](double v) {
      return static_cast<std::int32_t>(std::clamp(std::isnan(v) ? 0.0 : std::trunc(v), -2147483648.0, 2147483647.0));
    };
    return PhysicalPosition{whole(at_.x), whole(at_.y)};
  }
  Result<CursorPoint> framework_position() const override {
    std::lock_guard lock(mu_);
    if (framework_error_) return std::unexpected(*framework_error_);
    return at_;
  }

 private:
  mutable std::mutex mu_;
  CursorPoint at_;
  std::optional<std::string> system_error_;
  std::optional<std::string> framework_error_;
};

}  // namespace dikto::platform::sim
