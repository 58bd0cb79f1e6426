#pragma once
// The mouse cursor's position on the desktop, in physical pixels.

#include <cmath>
#include <cstdint>

#include "core/result.hpp"
#include "platform/monitors.hpp"

namespace dikto::platform {

// The framework's reading of the cursor, in fractional physical pixels.
struct CursorPoint {
  double x = 0;
  double y = 0;
};

class Cursor {
 public:
  virtual ~Cursor() = default;
  // The system's own reading.
  virtual Result<PhysicalPosition> system_position() const = 0;
  // The windowing framework's reading, asked when the system's fails.
  virtual Result<CursorPoint> framework_position() const = 0;

  // The system's reading, else the framework's, each coordinate rounded to
  // the nearest integer and held in the 32-bit range (not a number gives 0);
  // the system's error when both fail.
  Result<PhysicalPosition> position() const;
};

}  // namespace dikto::platform
