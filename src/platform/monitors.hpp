#pragma once
// The desktop's monitors as the framework reports them: each one's area and
// work area (the part the taskbar or panels leave free) in physical pixels,
// its scale factor and whether it is the primary one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A rectangle of physical pixels: x <= px < x + width, y <= py < y + height.
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;

  PhysicalPosition origin() const { return {x, y}; }
  bool contains(PhysicalPosition p) const {
    return std::int64_t{p.x} >= x && std::int64_t{p.x} < std::int64_t{x} + width && std::int64_t{p.y} >= y &&
           std::int64_t{p.y} < std::int64_t{y} + height;
  }
};

struct Monitor {
  std::string name;
  PhysicalRect area;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

class Monitors {
 public:
  virtual ~Monitors() = default;
  // Every monitor, in the order the desktop lists them.
  virtual Result<std::vector<Monitor>> list() const = 0;

  // The primary monitor; none when the desktop names none.
  Result<std::optional<Monitor>> primary() const;
  // The monitor a window with this outer rectangle is on: the one holding
  // the rectangle's centre, else the one it overlaps most; none when it
  // overlaps no monitor.
  Result<std::optional<Monitor>> holding(PhysicalRect window) const;
};

}  // namespace dikto::platform
