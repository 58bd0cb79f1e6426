/*
 * Formats floating values from their shortest round-trip digits. shortest splits the scientific
 * output of to_chars into a sign, a digit string and a decimal point position. append_plain_digits
 * places that point by padding with zeros. append_float chooses plain or exponent form from the
 * point's position and turns non-finite values into "null", while format_plain always uses plain
 * notation.
 */
#include "core/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace dikto::json {
namespace {

// value = 0.<digits> x 10^point, digits without leading or trailing zeros.
struct Shortest {
  bool negative = false;
  std::string digits;
  int point = 0;
};

template <class F>
Shortest shortest(F value) {
  char buf[64];
  // With no precision given, to_chars yields the shortest digits that read back as the same F, so
  // a float gets float-width digits.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Shortest s;
  if (!text.empty() && text.front() == '-') {
    s.negative = true;
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  // The dot is dropped from the mantissa. For example, "1.25e+02" gives digits "125" and exponent
  // 2.
  for (char c : text.substr(0, e)) {
    if (c != '.') s.digits += c;
  }
  int exponent = 0;
  auto exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The digits are read as 0.ddd, so the point sits one place after the scientific exponent; for
  // 125 the point is 3.
  s.point = exponent + 1;
  return s;
}

void append_plain_digits(std::string& out, const Shortest& s, bool keep_fraction) {
  const int n = static_cast<int>(s.digits.size());
  // Digits "1" with point -3 give "0.0001".
  if (s.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.point), '0');
    out += s.digits;
  } else if (s.point >= n) {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.point - n), '0');
    if (keep_fraction) out += ".0";
  } else {
    out.append(s.digits, 0, static_cast<std::size_t>(s.point));
    out += '.';
    out.append(s.digits, static_cast<std::size_t>(s.point));
  }
}

template <class F>
void append_float(std::string& out, F value, int lowest_point, int highest_point) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero is handled before shortest because its digits would be a lone "0", which the digit rule
  // excludes.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  Shortest s = shortest(value);
  if (s.negative) out += '-';
  // The plain range is exclusive at the low end. For f64, 1e-5 has point -4 and prints "0.00001",
  // while 1e-6 has point -5 and prints "1e-6".
  if (s.point > lowest_point && s.point <= highest_point) {
    append_plain_digits(out, s, true);
    return;
  }
  out += s.digits[0];
  if (s.digits.size() > 1) {
    out += '.';
    out.append(s.digits, 1);
  }
  // Digits "15" with point 21 give "1.5e+20".
  const int exponent = s.point - 1;
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exponent));
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, -5, 16); }

void append_f32(std::string& out, float value) { append_float(out, value, -6, 13); }

std::string format_plain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  Shortest s = shortest(value);
  std::string out = s.negative ? "-" : "";
  append_plain_digits(out, s, false);
  return out;
}

}  // namespace dikto::json
