/*
 * Returns the system's cursor reading, or else the framework's reading rounded and clamped to
 * 32-bit pixels.
 */
#include "platform/cursor.hpp"

#include <limits>

namespace dikto::platform {
namespace {

// std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. 3e9 clamps to
// 2147483647.
std::int32_t saturate_coordinate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

}  // namespace

Result<PhysicalPosition> Cursor::position() const {
  auto system = system_position();
  if (system) return system;
  auto framework = framework_position();
  // When both readings fail, the framework's error is dropped and the system's is returned.
  if (!framework) return std::unexpected(system.error());
  return PhysicalPosition{saturate_coordinate(framework->x), saturate_coordinate(framework->y)};
}

}  // namespace dikto::platform
