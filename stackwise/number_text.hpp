#pragma once
// The number text of the calculator: how floating-point results are written,
// and how number tokens are read.
//
// Writing: the shortest decimal digits that read back as the same double.
// With k the decimal exponent of the leading digit, k < -4 or k >= 6 gives the
// exponent form (1e+06, 1.234567e+06, 1.5e-07; at least two exponent digits),
// anything else plain decimals without trailing zeros (100000, 0.0001, 3.75).
// Infinities are +Inf and -Inf, not-a-number NaN, negative zero -0.
//
// Reading: an optional sign, digits with an optional decimal point (at least
// one digit in all), then optionally e or E, an optional sign and digits.
// Nothing else: no blanks, no infinity or NaN words, no hexadecimal, no digit
// separators. The value is rounded to the nearest double; a value too small
// for a double rounds to zero, one too large is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stackwise/result.hpp"

namespace stackwise {

// The number text of value.
std::string FormatNumber(double value);

// Appends the number text of value to out.
void AppendNumber(std::string& out, double value);

// Reads a decimal floating-point token. The error text names the conversion,
// quotes the token and ends with "invalid syntax" or "value out of range":
//   ReadNumber: parsing "1e400": value out of range
[[nodiscard]] Result<double> ReadNumber(std::string_view token);

// Reads a decimal integer: an optional + or - sign and one or more digits,
// within the signed 64-bit range. Anything else gives no value.
std::optional<std::int64_t> ReadInteger(std::string_view token);

}  // namespace stackwise
