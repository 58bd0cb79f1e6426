/*
 * The system clock's current time as RFC 3339 text, to the microsecond.
 */
#include "config/time_text.hpp"

#include "core/time.hpp"

namespace dikto::config {

std::string utc_now_rfc3339() {
  return time::format_rfc3339(time::system_clock().now(), time::Fraction::Micros);
}

}  // namespace dikto::config
