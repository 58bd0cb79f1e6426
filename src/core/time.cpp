/*
 * Converts between Instant values (seconds since the Unix epoch plus nanoseconds), civil calendar
 * fields and RFC 3339 text, and supplies the real and the fixed clocks. Formatting shifts the
 * seconds by the UTC offset, splits them into civil fields through the date library and writes the
 * digits by hand. Parsing walks the text with a Reader cursor, checks each field, then subtracts
 * the written offset to reach UTC. Arithmetic goes through floor_div and normalise so nanos stays
 * in 0..999'999'999 even for instants before 1970.
 */
#include "core/time.hpp"

#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <date/date.h>
// The Debian build of the tz library reads the system's zoneinfo; its header
// must be compiled with the same setting to match the library.
#ifndef USE_OS_TZDB
#define USE_OS_TZDB 1
#endif
#include <date/tz.h>

#include "core/env.hpp"
#include "core/text.hpp"

namespace dikto::time {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Division rounding toward negative infinity, unlike the truncating built-in: floor_div(-7, 2)
// computes q = -3, sees a nonzero remainder with differing signs and returns -4. Without it, times
// before the epoch would land on the later second or day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Carries whole seconds out of nanos in either direction so the result keeps nanos in range:
// normalise(5, -1) moves one second across and returns {4, 999'999'999}.
Instant normalise(std::int64_t seconds, std::int64_t nanos) {
  seconds += floor_div(nanos, kNanosPerSecond);
  nanos -= floor_div(nanos, kNanosPerSecond) * kNanosPerSecond;
  return {seconds, static_cast<std::int32_t>(nanos)};
}

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

// Splits seconds into a day count and a second of the day by floor division, so -1 becomes day -1
// and second 86'399, which is 1969-12-31 23:59:59; the day count goes through the date library's
// sys_days for year, month and day.
Civil to_civil(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const auto sod = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()), sod / 3600, sod / 60 % 60, sod % 60};
}

// Expects a real calendar date; read_date checks the month and day before calling.
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  const date::sys_days sd{date::year{y} / date::month{m} / date::day{d}};
  return sd.time_since_epoch().count();
}

// The decimal digits of v, at least `width` (at most 20) of them.
void append_digits(std::string& out, std::uint64_t v, std::size_t width) {
  // Digits are produced least significant first, padded with zeros up to width, then appended in
  // reverse: v = 7 with width 2 fills "7", then "70", and appends "07".
  char buf[20];
  std::size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) out += buf[--n];
}

// Fixed modes truncate, never round. For Auto the digit count is the shortest exact one: nanos
// 120'000'000 is a multiple of 1'000'000, so 3 digits; the loop divides by 10 six times to 120 and
// ".120" is written. Nanos 500 needs all 9 digits.
void append_fraction(std::string& out, std::int32_t nanos, Fraction fraction) {
  std::size_t digits = 0;
  switch (fraction) {
    case Fraction::None: return;
    case Fraction::Millis: digits = 3; break;
    case Fraction::Micros: digits = 6; break;
    case Fraction::Nanos: digits = 9; break;
    case Fraction::Auto:
      if (nanos == 0) return;
      digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
      break;
  }
  out += '.';
  std::uint64_t scaled = static_cast<std::uint64_t>(nanos);
  for (std::size_t i = digits; i < 9; ++i) scaled /= 10;
  append_digits(out, scaled, digits);
}

// Digits written by hand: stamps are made for every stored log record.
std::string format_local(Instant t, std::int32_t offset_seconds, Fraction fraction, bool zulu) {
  // The offset is added before splitting, so the civil fields are local wall time.
  const Civil c = to_civil(t.seconds + offset_seconds);
  std::string out;
  out.reserve(36);
  // Years 0..9999 always get four digits and later years more; negative years go through fmt,
  // which pads the sign and digits to four characters.
  if (c.year >= 0) {
    append_digits(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    out += fmt::format("{:04}", c.year);
  }
  const std::pair<char, unsigned> parts[] = {{'-', c.month}, {'-', c.day}, {'T', c.hour}, {':', c.minute},
                                             {':', c.second}};
  for (const auto& [separator, value] : parts) {
    out += separator;
    append_digits(out, value, 2);
  }
  append_fraction(out, t.nanos, fraction);
  if (zulu) {
    out += 'Z';
  } else {
    // Only whole minutes are written: an offset of -19'800 gives minutes -330, abs_min 330 and
    // "-05:30". The sign comes from minutes, so a zero offset writes "+00:00".
    const std::int32_t minutes = offset_seconds / 60;
    const std::int32_t abs_min = minutes < 0 ? -minutes : minutes;
    out += minutes < 0 ? '-' : '+';
    append_digits(out, static_cast<std::uint64_t>(abs_min / 60), 2);
    out += ':';
    append_digits(out, static_cast<std::uint64_t>(abs_min % 60), 2);
  }
  return out;
}

// A small cursor over the text being read.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool at_end() const { return pos_ >= s_.size(); }
  // Past the end peek returns '\0', so every character test made by callers fails there without a
  // separate bounds check.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  std::size_t pos() const { return pos_; }
  void skip() { ++pos_; }
  // Exactly n ASCII digits.
  std::optional<unsigned> digits(std::size_t n) {
    // Returns none at the first non-digit, after having consumed the digits before it; every
    // caller abandons the parse on failure, so that partial advance is never used.
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = peek();
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
      skip();
    }
    return v;
  }
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    skip();
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Shows at most the first 64 bytes, decoded lossily so a cut through a multi-byte character or
// invalid input appears as U+FFFD, and marks longer input with "...".
std::unexpected<std::string> bad(std::string_view text, std::string_view reason) {
  std::string shown = text::from_utf8_lossy(text.substr(0, 64));
  if (text.size() > 64) shown += "...";
  return fail(fmt::format("Invalid RFC 3339 timestamp '{}': {}", shown, reason));
}

// Gregorian rule; year 0 counts as leap because it is divisible by 400.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Only defined for m in 1..12; read_date checks the month before calling.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads "YYYY-MM-DD" at the cursor, checking the calendar; the error is the reason.
std::expected<std::int64_t, const char*> read_date(Reader& r) {
  // Four digits bound the year to 0000..9999. All three fields are read before any range check, so
  // a syntax error is reported ahead of a range error.
  const auto y = r.digits(4);
  if (!y) return std::unexpected("expected a four-digit year");
  if (!r.take('-')) return std::unexpected("expected '-' after the year");
  const auto m = r.digits(2);
  if (!m) return std::unexpected("expected a two-digit month");
  if (!r.take('-')) return std::unexpected("expected '-' after the month");
  const auto d = r.digits(2);
  if (!d) return std::unexpected("expected a two-digit day");
  if (*m < 1 || *m > 12) return std::unexpected("month out of range");
  const int year = static_cast<int>(*y);
  if (*d < 1 || *d > days_in_month(year, *m)) return std::unexpected("day out of range");
  return days_from_civil(year, *m, *d);
}

}  // namespace

// Floor division keeps nanoseconds nonnegative: ms = -1 gives seconds -1 and nanos 999'000'000.
Instant Instant::from_unix_millis(std::int64_t ms) {
  const std::int64_t s = floor_div(ms, 1000);
  return {s, static_cast<std::int32_t>((ms - s * 1000) * 1'000'000)};
}

// Because nanos is never negative, its truncating division floors the total: {-1, 999'000'000}
// gives -1000 + 999 = -1.
std::int64_t Instant::unix_millis() const { return seconds * 1000 + nanos / 1'000'000; }

Instant add_millis(Instant t, std::int64_t ms) {
  const std::int64_t s = floor_div(ms, 1000);
  // The millisecond remainder adds up to 999'000'000 to nanos, which can pass a whole second, so
  // normalise carries it.
  return normalise(t.seconds + s, t.nanos + (ms - s * 1000) * 1'000'000);
}

// Computes the floored difference, then steps negatives with a sub-millisecond remainder back
// toward zero: from {0, 1} to {0, 0}, dn = -1, dn_ms = -1, ms = -1, remainder 999'999 is nonzero,
// result 0.
std::int64_t millis_between(Instant from, Instant to) {
  const std::int64_t dn = static_cast<std::int64_t>(to.nanos) - from.nanos;
  const std::int64_t dn_ms = floor_div(dn, 1'000'000);
  std::int64_t ms = (to.seconds - from.seconds) * 1000 + dn_ms;  // floor
  if (ms < 0 && dn - dn_ms * 1'000'000 != 0) ++ms;               // truncate toward zero
  return ms;
}

// ---- clocks ----

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
  }

  // Goes through localtime_r, so the offset follows the process's TZ setting and that zone's rules
  // at the given instant; a failed conversion reports 0.
  std::int32_t utc_offset_seconds(Instant at) const override {
    const auto t = static_cast<std::time_t>(at.seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
  }

  // A leading ':' on TZ is dropped before lookup. An unknown TZ name makes locate_zone throw,
  // which lands in the catch and gives "UTC" without consulting current_zone.
  std::string time_zone_name() const override {
    try {
      if (auto tz = env::read("TZ"); tz && !tz->empty()) {
        std::string_view name = *tz;
        if (name.front() == ':') name.remove_prefix(1);
        if (const auto* zone = date::locate_zone(name)) return zone->name();
      }
      if (const auto* zone = date::current_zone()) return zone->name();
    } catch (const std::exception&) {
      // No zone database or an unknown zone: fall through.
    }
    return "UTC";
  }
};

}  // namespace

// Function-local static: built once on first use and shared by every caller.
Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

FixedClock::FixedClock(Instant now, std::int32_t offset_seconds, std::string zone)
    : now_(now), offset_(offset_seconds), zone_(std::move(zone)) {}

// Every accessor and mutator takes the mutex, so a test can move the clock from one thread while
// code reads it from another.
Instant FixedClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// The offset is fixed whatever instant is asked about.
std::int32_t FixedClock::utc_offset_seconds(Instant) const {
  std::lock_guard lock(mutex_);
  return offset_;
}

std::string FixedClock::time_zone_name() const {
  std::lock_guard lock(mutex_);
  return zone_;
}

void FixedClock::set(Instant now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

void FixedClock::advance_millis(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  now_ = add_millis(now_, ms);
}

void FixedClock::set_zone(std::int32_t offset_seconds, std::string zone) {
  std::lock_guard lock(mutex_);
  offset_ = offset_seconds;
  zone_ = std::move(zone);
}

// ---- RFC 3339 ----

std::string format_rfc3339(Instant t, Fraction fraction) { return format_local(t, 0, fraction, true); }

std::string format_rfc3339_offset(Instant t, std::int32_t offset_seconds, Fraction fraction) {
  // Drops the sub-minute part toward zero, since % keeps the dividend's sign: 3661 becomes 3660
  // and -3661 becomes -3660.
  offset_seconds -= offset_seconds % 60;
  return format_local(t, offset_seconds, fraction, false);
}

Result<OffsetInstant> parse_rfc3339_with_offset(std::string_view text) {
  Reader r(text);
  const auto days = read_date(r);
  if (!days) return bad(text, days.error());

  // At the end of the text peek gives '\0', which fails this test like any other wrong character.
  const char sep = r.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') return bad(text, "expected 'T' between date and time");
  r.skip();

  const auto hh = r.digits(2);
  if (!hh) return bad(text, "expected a two-digit hour");
  if (!r.take(':')) return bad(text, "expected ':' after the hour");
  const auto mm = r.digits(2);
  if (!mm) return bad(text, "expected two-digit minutes");
  if (!r.take(':')) return bad(text, "expected ':' after the minutes");
  const auto ss = r.digits(2);
  if (!ss) return bad(text, "expected two-digit seconds");
  if (*hh > 23) return bad(text, "hour out of range");
  if (*mm > 59) return bad(text, "minute out of range");
  if (*ss > 60) return bad(text, "second out of range");

  // Only the first nine fraction digits are kept; further digits are consumed and discarded,
  // truncating. ".5" gives count 1 and nanos 5, then ten-fold scaling eight times to 500'000'000.
  std::int64_t nanos = 0;
  if (r.take('.')) {
    std::size_t count = 0;
    while (r.peek() >= '0' && r.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + (r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) return bad(text, "expected digits after '.'");
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  // "+05:30" gives 19'800 and "-05:30" gives -19'800; "-00:00" ends as 0.
  std::int32_t offset = 0;
  const char z = r.peek();
  if (z == 'Z' || z == 'z') {
    r.skip();
  } else if (z == '+' || z == '-') {
    r.skip();
    const auto oh = r.digits(2);
    if (!oh) return bad(text, "expected a two-digit offset hour");
    if (!r.take(':')) return bad(text, "expected ':' in the offset");
    const auto om = r.digits(2);
    if (!om) return bad(text, "expected two-digit offset minutes");
    if (*oh > 23 || *om > 59) return bad(text, "offset out of range");
    offset = static_cast<std::int32_t>(*oh * 3600 + *om * 60);
    if (z == '-') offset = -offset;
  } else {
    return bad(text, r.at_end() ? "missing time zone offset" : "expected 'Z' or a numeric offset");
  }
  if (!r.at_end()) return bad(text, "unexpected text after the offset");

  // Second 60 just adds 60, so "23:59:60" normalises to 00:00:00 of the next day. Subtracting the
  // offset turns local wall time into UTC: "12:00:00+02:00" becomes 10:00:00Z.
  const std::int64_t local = *days * kSecondsPerDay + *hh * 3600 + *mm * 60 + *ss;
  return OffsetInstant{normalise(local - offset, nanos), offset};
}

Result<Instant> parse_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339_with_offset(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return parsed->instant;
}

std::string format_date(Instant t, std::int32_t offset_seconds) {
  // Shifting by the offset before splitting gives the local calendar day.
  const Civil c = to_civil(t.seconds + offset_seconds);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

Result<Instant> parse_date(std::string_view text) {
  Reader r(text);
  const auto days = read_date(r);
  // The reason stays null only when the date was read and nothing follows it.
  const char* reason = !days ? days.error() : r.at_end() ? nullptr : "unexpected text after the day";
  if (reason != nullptr) {
    return fail(fmt::format("Invalid date '{}': {}", text::from_utf8_lossy(text.substr(0, 64)), reason));
  }
  return Instant{*days * kSecondsPerDay, 0};
}

}  // namespace dikto::time
