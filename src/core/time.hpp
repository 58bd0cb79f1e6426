#pragma once
// Instants, the injectable clock, RFC 3339 text and integer-millisecond durations.
// An Instant is 64-bit seconds since 1970-01-01T00:00:00Z plus nanoseconds, so
// it reaches years 0000..9999 (and beyond) exactly, unlike system_clock.

#include <compare>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::time {

struct Instant {
  std::int64_t seconds = 0;  // since the Unix epoch, UTC, leap seconds not counted
  std::int32_t nanos = 0;    // 0 ..= 999'999'999

  static Instant from_unix_millis(std::int64_t ms);
  std::int64_t unix_millis() const;  // floor towards the past

  friend auto operator<=>(const Instant&, const Instant&) = default;
  friend bool operator==(const Instant&, const Instant&) = default;
};

// Durations are integer milliseconds.
Instant add_millis(Instant t, std::int64_t ms);
std::int64_t millis_between(Instant from, Instant to);  // to - from, truncated toward zero

// Wall-clock source; code that reads "now" or the local zone takes a Clock&.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  // Offset of local time from UTC at the given instant, in seconds (east positive).
  virtual std::int32_t utc_offset_seconds(Instant at) const = 0;
  // IANA name of the local time zone ("Europe/Paris"), "UTC" when unknown.
  virtual std::string time_zone_name() const = 0;
};

// The process's real clock and local zone (TZ, /etc/localtime).
Clock& system_clock();

// A clock for tests: fixed until set or advanced; fixed offset and zone name.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant now = {}, std::int32_t offset_seconds = 0, std::string zone = "UTC");
  Instant now() const override;
  std::int32_t utc_offset_seconds(Instant at) const override;
  std::string time_zone_name() const override;

  void set(Instant now);
  void advance_millis(std::int64_t ms);
  void set_zone(std::int32_t offset_seconds, std::string zone);

 private:
  mutable std::mutex mutex_;
  Instant now_;
  std::int32_t offset_;
  std::string zone_;
};

enum class Fraction {
  None,    // "2024-05-01T10:00:00Z"
  Millis,  // ".123"
  Micros,  // ".123456"
  Nanos,   // ".123456789"
  Auto,    // shortest of none/3/6/9 digits that is exact
};

// UTC "Z" form.
std::string format_rfc3339(Instant t, Fraction fraction = Fraction::None);
// Local form with a numeric offset ("+02:00", "-05:30"; 0 gives "+00:00").
// The offset is whole minutes; seconds of it are dropped.
std::string format_rfc3339_offset(Instant t, std::int32_t offset_seconds,
                                  Fraction fraction = Fraction::None);

// Reads RFC 3339 date-time text: "T"/"t" (or a space) between date and time,
// "Z"/"z" or "+hh:mm"/"-hh:mm", an optional fraction of any length (kept to the
// nanosecond), second 60 (a leap second) read as the next second.
// Malformed text gives "Invalid RFC 3339 timestamp '<text>': <reason>".
Result<Instant> parse_rfc3339(std::string_view text);

struct OffsetInstant {
  Instant instant;
  std::int32_t offset_seconds;  // as written; "Z" and "-00:00" give 0
};
Result<OffsetInstant> parse_rfc3339_with_offset(std::string_view text);

// Calendar date "%Y-%m-%d" of the instant shifted by offset_seconds (0: UTC date).
std::string format_date(Instant t, std::int32_t offset_seconds = 0);
// Reads "YYYY-MM-DD" as midnight UTC of that day.
Result<Instant> parse_date(std::string_view text);

}  // namespace dikto::time
