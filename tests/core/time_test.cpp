/*
 * Checks RFC 3339 writing and reading, calendar dates, millisecond arithmetic and clocks. An
 * Instant is whole Unix seconds plus nanoseconds. The nanoseconds stay in [0, 1e9) even before the
 * epoch, so one millisecond before it is {-1, 999'000'000}. The clock test changes the process TZ
 * variable and restores it, calling tzset after each change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/time.hpp"

namespace dikto::time {
namespace {

TEST(Time, WritesRfc3339) {
  const Instant t{1'714'557'600, 123'456'789};  // 2024-05-01T10:00:00Z
  EXPECT_EQ(format_rfc3339(t), "2024-05-01T10:00:00Z");
  EXPECT_EQ(format_rfc3339(t, Fraction::Millis), "2024-05-01T10:00:00.123Z");
  EXPECT_EQ(format_rfc3339(t, Fraction::Micros), "2024-05-01T10:00:00.123456Z");
  EXPECT_EQ(format_rfc3339(t, Fraction::Nanos), "2024-05-01T10:00:00.123456789Z");
  // Auto writes no fraction for whole seconds. Otherwise it writes the shortest of 3, 6 or 9
  // digits that loses nothing: 120 ms gives .120 and 1000 ns gives .000001.
  EXPECT_EQ(format_rfc3339({0, 0}, Fraction::Auto), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339({0, 120'000'000}, Fraction::Auto), "1970-01-01T00:00:00.120Z");
  EXPECT_EQ(format_rfc3339({0, 1'000}, Fraction::Auto), "1970-01-01T00:00:00.000001Z");
  // {-1, 500'000'000} is half a second before the epoch, so the date rolls back to the previous
  // day.
  EXPECT_EQ(format_rfc3339({-1, 500'000'000}, Fraction::Millis), "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(format_rfc3339_offset(t, 2 * 3600), "2024-05-01T12:00:00+02:00");
  // An offset of -(5*3600 + 30*60) = -19800 s moves 10:00 UTC to 04:30 local time.
  EXPECT_EQ(format_rfc3339_offset(t, -(5 * 3600 + 30 * 60), Fraction::Millis), "2024-05-01T04:30:00.123-05:30");
  EXPECT_EQ(format_rfc3339_offset(t, 0), "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(format_date(t), "2024-05-01");
  // 10:00 UTC plus 14 hours is 24:00, so the local date is the next day.
  EXPECT_EQ(format_date(t, 14 * 3600), "2024-05-02");
  EXPECT_EQ(format_date({-1, 0}), "1969-12-31");
}

TEST(Time, ReadsRfc3339) {
  struct Case {
    const char* text;
    Instant want;
    std::int32_t offset;
  };
  // Lower-case t and z are accepted, and so is a space between date and time. Only nine fraction
  // digits are kept, and -00:00 reads as offset 0. A non-zero offset gives the same instant as the
  // UTC text and is reported separately.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", {1'714'557'600, 0}, 0},
      {"2024-05-01t10:00:00z", {1'714'557'600, 0}, 0},
      {"2024-05-01 10:00:00Z", {1'714'557'600, 0}, 0},
      {"2024-05-01T12:00:00+02:00", {1'714'557'600, 0}, 7200},
      {"2024-05-01T04:30:00.5-05:30", {1'714'557'600, 500'000'000}, -19800},
      {"2024-05-01T10:00:00-00:00", {1'714'557'600, 0}, 0},
      {"2024-05-01T10:00:00.123456789123Z", {1'714'557'600, 123'456'789}, 0},
      {"1970-01-01T00:00:00.000000001Z", {0, 1}, 0},
      {"1969-12-31T23:59:59.999Z", {-1, 999'000'000}, 0},
      {"0000-01-01T00:00:00Z", {-62'167'219'200, 0}, 0},
      {"2000-02-29T00:00:00Z", {951'782'400, 0}, 0},
      {"2016-12-31T23:59:60Z", {1'483'228'800, 0}, 0},  // leap second: the next second
      {"2024-01-01T00:30:00+01:00", {1'704'065'400, 0}, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_rfc3339_with_offset(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->instant, c.want);
    EXPECT_EQ(parsed->offset_seconds, c.offset);
  }
}

TEST(Time, MalformedRfc3339IsAClearError) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "expected a four-digit year"},
      {"2024-05-01", "expected 'T' between date and time"},
      {"2024-05-01T10:00:00", "missing time zone offset"},
      {"2024-05-01T10:00Z", "expected ':' after the minutes"},
      {"2024-5-01T10:00:00Z", "expected a two-digit month"},
      {"2024-13-01T10:00:00Z", "month out of range"},
      {"2023-02-29T10:00:00Z", "day out of range"},
      {"2024-04-31T10:00:00Z", "day out of range"},
      {"2024-05-01T24:00:00Z", "hour out of range"},
      {"2024-05-01T10:60:00Z", "minute out of range"},
      {"2024-05-01T10:00:61Z", "second out of range"},
      {"2024-05-01T10:00:00.Z", "expected digits after '.'"},
      {"2024-05-01T10:00:00+2:00", "expected a two-digit offset hour"},
      {"2024-05-01T10:00:00+0200", "expected ':' in the offset"},
      {"2024-05-01T10:00:00+24:00", "offset out of range"},
      {"2024-05-01T10:00:00Zjunk", "unexpected text after the offset"},
      {"2024-05-01T10:00:00 Z", "expected 'Z' or a numeric offset"},
      {"+2024-05-01T10:00:00Z", "expected a four-digit year"},
      {"2024-05-01T10:00:00\xff", "expected 'Z' or a numeric offset"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed);
    // Errors quote the input after a fixed prefix. An invalid byte in the input is shown as
    // U+FFFD, which is why the last case expects different text.
    EXPECT_EQ(parsed.error(), std::string("Invalid RFC 3339 timestamp '") +
                                  (std::string(text) == "2024-05-01T10:00:00\xff" ? "2024-05-01T10:00:00\uFFFD" : text) +
                                  "': " + reason);
  }
}

TEST(Time, Year9999RoundTripsWithNanoseconds) {
  const char* text = "9999-12-31T23:59:59.999999999Z";
  auto t = parse_rfc3339(text);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->seconds, 253'402'300'799);
  EXPECT_EQ(t->nanos, 999'999'999);
  EXPECT_EQ(format_rfc3339(*t, Fraction::Nanos), text);
  EXPECT_EQ(format_rfc3339(*t, Fraction::Auto), text);
  // The +23:59 offset is subtracted, which takes 0001-01-01T00:00 back to 00:01 on the last day of
  // year 0. That year is still written with four digits.
  auto early = parse_rfc3339("0001-01-01T00:00:00.000000001+23:59");
  ASSERT_TRUE(early);
  EXPECT_EQ(format_rfc3339(*early, Fraction::Nanos), "0000-12-31T00:01:00.000000001Z");
  EXPECT_LT(*early, *t);
}

TEST(Time, DatesAndMillisecondDurations) {
  auto d = parse_date("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(format_rfc3339(*d), "2024-02-29T00:00:00Z");
  EXPECT_EQ(parse_date("2023-02-29").error(), "Invalid date '2023-02-29': day out of range");
  EXPECT_EQ(parse_date("2024-02-28x").error(), "Invalid date '2024-02-28x': unexpected text after the day");

  const Instant t{10, 999'000'000};
  // 10.999 s plus 2 ms is 11.001 s. 10.999 s minus 11 s is -0.001 s, which is written as {-1,
  // 999'000'000}.
  EXPECT_EQ(add_millis(t, 2), (Instant{11, 1'000'000}));
  EXPECT_EQ(add_millis(t, -11'000), (Instant{-1, 999'000'000}));
  // millis_between truncates toward zero. A gap of 1.0005 s gives 1000 or -1000 by direction, and
  // a gap of 0.999999 ms gives 0 both ways.
  EXPECT_EQ(millis_between({0, 0}, {1, 500'000}), 1000);
  EXPECT_EQ(millis_between({1, 500'000}, {0, 0}), -1000);
  EXPECT_EQ(millis_between({0, 0}, {0, 999'999}), 0);
  EXPECT_EQ(millis_between({0, 999'999}, {0, 0}), 0);
  EXPECT_EQ(Instant::from_unix_millis(-1), (Instant{-1, 999'000'000}));
  EXPECT_EQ(Instant::from_unix_millis(-1).unix_millis(), -1);
  // The latest instant of year 9999 still fits: 253'402'300'799 * 1000 + 999.
  EXPECT_EQ((Instant{253'402'300'799, 999'999'999}).unix_millis(), 253'402'300'799'999);
}

TEST(Time, Clocks) {
  FixedClock clock({100, 0}, 3600, "Europe/Paris");
  EXPECT_EQ(clock.now(), (Instant{100, 0}));
  // FixedClock moves only when told to: 1500 ms after {100, 0} is {101, 500'000'000}.
  clock.advance_millis(1500);
  EXPECT_EQ(clock.now(), (Instant{101, 500'000'000}));
  EXPECT_EQ(clock.utc_offset_seconds(clock.now()), 3600);
  clock.set_zone(-18000, "America/New_York");
  EXPECT_EQ(clock.time_zone_name(), "America/New_York");
  clock.set({5, 0});
  EXPECT_EQ(clock.now(), (Instant{5, 0}));

  // The system clock follows TZ.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  // tzset makes the C library reread TZ, so the new zone is seen by the system clock.
  tzset();
  Clock& sys = system_clock();
  // 19800 s is the +05:30 offset of that zone.
  EXPECT_EQ(sys.utc_offset_seconds({1'714'557'600, 0}), 19800);
  EXPECT_EQ(sys.time_zone_name(), "Asia/Kolkata");
  // TZ is restored, or removed if it was unset, so later tests see the original zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  const Instant a = sys.now();
  EXPECT_GT(a.seconds, 1'700'000'000);
  EXPECT_LE(a, sys.now());
}

}  // namespace
}  // namespace dikto::time
