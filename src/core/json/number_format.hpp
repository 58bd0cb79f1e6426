#pragma once
// Number texts: the writers' forms of 64- and 32-bit floats (shortest digits
// that read back as the same value at that width) and the plain form used in
// messages.

#include <string>

namespace dikto::json {

// Writer form of a 64-bit float: plain notation when the decimal exponent of
// the first significant digit lies in [-5, 15], else d.ddde+X / d.ddde-X; a
// whole value keeps ".0"; NaN and the infinities give "null".
void append_f64(std::string& out, double value);
// The same at 32-bit width, plain for exponents in [-6, 12].
void append_f32(std::string& out, float value);

// Shortest digits, always in plain notation, no ".0" added ("1", "0.0001",
// "1000000000000000000000"). NaN gives "NaN" and the infinities "inf"/"-inf".
std::string format_plain(double value);

}  // namespace dikto::json
