#pragma once
// The lenient RFC 3339 reading shared by the entry readers and the row reader.

#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::history {

// Reads "YYYY-MM-DD" + ("T" | "t" | " ") + "hh:mm:ss[.frac]" + offset, where
// the offset is "Z", "z", "UTC" in any case, or a sign (also U+2212) with
// hours and minutes, the colon optional. Blanks may stand before "-" and ":",
// after the time and at the end. The result is the UTC instant (the fraction
// kept to the nanosecond; second 60 reads as the next second).
// Errors, alone: "input is out of range", "input contains invalid
// characters", "premature end of input", "trailing input".
Result<time::Instant> parse_datetime(std::string_view text);

}  // namespace dikto::history
