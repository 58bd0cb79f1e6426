/*
 * Parses one timestamp string into a UTC instant with a single forward Scanner over the text.
 * parse_datetime reads each part in order through the Scanner's digit, literal, fraction and
 * offset steps, and each step returns at its first failure with one of four fixed messages. Field
 * ranges and the calendar date are checked only after the whole text has been read, so a syntax
 * error later in the text is reported instead of an out-of-range value earlier in it.
 */
#include "history/datetime.hpp"

#include <chrono>

namespace dikto::history {
namespace {

constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

// Holds only the text and a read position that only moves forward; peek() requires !at_end().
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void advance() { ++i_; }
  void skip_blanks() {
    while (!at_end() && s_[i_] == ' ') ++i_;
  }

  // Exactly `n` digits.
  Result<int> digits(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (at_end()) return fail(kTooShort);
      char c = s_[i_];
      if (c < '0' || c > '9') return fail(kInvalid);
      v = v * 10 + (c - '0');
      ++i_;
    }
    return v;
  }

  Status literal(char want, bool blanks_before) {
    if (blanks_before) skip_blanks();
    if (at_end()) return fail(kTooShort);
    if (s_[i_] != want) return fail(kInvalid);
    ++i_;
    return ok();
  }

  // Case-sensitive prefix match at the current position; the position moves only on a match.
  bool consume(std::string_view word) {
    if (s_.substr(i_).starts_with(word)) {
      i_ += word.size();
      return true;
    }
    return false;
  }

  // Only the input is upper-cased, so `word` must be given in upper case; "utc" and "Utc" both
  // match "UTC".
  bool consume_ci(std::string_view word) {
    if (s_.size() - i_ < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      char c = s_[i_ + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[k]) return false;
    }
    i_ += word.size();
    return true;
  }

  // Fraction digits after '.', kept to 9 places (further digits dropped).
  Result<std::int32_t> fraction() {
    std::int32_t nanos = 0;
    int count = 0;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (count < 9) nanos = nanos * 10 + (s_[i_] - '0');
      ++count;
      ++i_;
    }
    if (count == 0) return fail(at_end() ? kTooShort : kInvalid);
    // Pads to nanoseconds: ".5" reads 5 with count 1 and becomes 500000000; with ten digits only
    // the first nine count.
    for (int k = count; k < 9; ++k) nanos *= 10;
    return nanos;
  }

  // Offset east of UTC in seconds.
  Result<std::int32_t> offset() {
    if (at_end()) return fail(kTooShort);
    // After "UTC" nothing more is read here, so "UTC+01:00" ends in trailing input.
    if (consume("Z") || consume("z") || consume_ci("UTC")) return 0;
    int sign = 0;
    if (consume("+")) {
      sign = 1;
    } else if (consume("-") || consume("\u2212")) {
      sign = -1;
    } else {
      return fail(kInvalid);
    }
    auto h = digits(2);
    if (!h) return std::unexpected(h.error());
    if (!at_end() && s_[i_] == ':') ++i_;
    auto m = digits(2);
    if (!m) return std::unexpected(m.error());
    if (*h > 23 || *m > 59) return fail(kOutOfRange);
    // Example: "+05:30" or "+0530" gives 19800; the caller subtracts it, so 12:00 local reads as
    // 06:30 UTC.
    return sign * (*h * 3600 + *m * 60);
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Declares `var` from `expr` and returns its error early; the enclosing function must return a
// Result.
#define DIKTO_SCAN(var, expr)                                \
  auto var = (expr);                                         \
  if (!var) return std::unexpected(std::move(var.error()))

}  // namespace

Result<time::Instant> parse_datetime(std::string_view text) {
  Scanner sc(text);
  DIKTO_SCAN(year, sc.digits(4));
  DIKTO_SCAN(dash1, sc.literal('-', true));
  DIKTO_SCAN(month, sc.digits(2));
  DIKTO_SCAN(dash2, sc.literal('-', true));
  DIKTO_SCAN(day, sc.digits(2));
  if (sc.at_end()) return fail(kTooShort);
  // Exactly one separator character; a second blank here fails as invalid characters because
  // digits() does not skip blanks.
  if (char c = sc.peek(); c != 'T' && c != 't' && c != ' ') return fail(kInvalid);
  sc.advance();
  DIKTO_SCAN(hour, sc.digits(2));
  DIKTO_SCAN(colon1, sc.literal(':', true));
  DIKTO_SCAN(minute, sc.digits(2));
  DIKTO_SCAN(colon2, sc.literal(':', true));
  DIKTO_SCAN(second, sc.digits(2));
  std::int32_t nanos = 0;
  if (!sc.at_end() && sc.peek() == '.') {
    sc.advance();
    DIKTO_SCAN(frac, sc.fraction());
    nanos = *frac;
  }
  sc.skip_blanks();
  DIKTO_SCAN(offset, sc.offset());
  sc.skip_blanks();
  if (!sc.at_end()) return fail(kTooLong);

  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day))};
  // Second 60 passes this check and adds 60 to the seconds, landing on second 00 of the next
  // minute.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return fail(kOutOfRange);
  std::int64_t days = sys_days(ymd).time_since_epoch().count();
  time::Instant t;
  t.seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - *offset;
  t.nanos = nanos;
  return t;
}

#undef DIKTO_SCAN

}  // namespace dikto::history
