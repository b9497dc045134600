#include "stackwise/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace stackwise {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The token in double quotes, with quotes, backslashes and control bytes
// escaped so that the error stays one readable line. Not the console's
// escaper: this library stands on its own (it links nothing of the bot's),
// and inside quotes a `"` must be escaped too, while bytes from U+0080 up are
// kept as they are, since the text is the caller's to print.
std::string quote(std::string_view token) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(token.size() + 2);
  out += '"';
  for (char c : token) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::unexpected<Error> readError(std::string_view token, std::string_view reason) {
  std::string text = "ReadNumber: parsing ";
  text += quote(token);
  text += ": ";
  text += reason;
  return std::unexpected(Error{std::move(text)});
}

// Where the parts of a well-formed number token lie.
struct NumberShape {
  bool negative = false;
  std::string_view body;      // the token without a leading +
  std::string_view mantissa;  // digits and the optional point
  std::string_view exponent;  // the exponent's sign and digits, empty without one
};

// Takes one optional sign, digits with an optional point, and an optional exponent: ".5" and "5."
// pass, while ".", "1e", "inf" and "+-1" don't. The token must not be empty, as its first
// character is read without a length check.
std::optional<NumberShape> shapeOf(std::string_view token) {
  NumberShape shape;
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    shape.negative = token[i] == '-';
    ++i;
  }
  // from_chars accepts a minus but no plus, so a plus is dropped here.
  shape.body = token[0] == '+' ? token.substr(1) : token;
  std::size_t mantissaStart = i;
  std::size_t digits = 0;
  while (i < token.size() && isDigit(token[i])) ++i, ++digits;
  if (i < token.size() && token[i] == '.') {
    ++i;
    while (i < token.size() && isDigit(token[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  shape.mantissa = token.substr(mantissaStart, i - mantissaStart);
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    std::size_t exponentStart = i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < token.size() && isDigit(token[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
    shape.exponent = token.substr(exponentStart, i - exponentStart);
  }
  if (i != token.size()) return std::nullopt;
  return shape;
}

// The decimal exponent of the leading non-zero digit, saturated far beyond
// the range of a double. Only called for values that are not zero.
std::int64_t leadingExponent(const NumberShape& shape) {
  constexpr std::int64_t limit = 1'000'000'000;
  // In 0.0012e-3 position ends at 0, the digit 1 lies at place -3, and the exponent brings the
  // result to -6.
  std::int64_t position = -1;  // exponent of the digit before the point
  for (char c : shape.mantissa) {
    if (c == '.') break;
    ++position;
  }
  std::int64_t k = 0;
  bool found = false;
  std::int64_t place = position;
  for (char c : shape.mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      k = place;
      found = true;
      break;
    }
    --place;
  }
  if (!found) return 0;
  std::int64_t exponent = 0;
  bool negative = false;
  for (char c : shape.exponent) {
    if (c == '-') negative = true;
    if (!isDigit(c)) continue;
    // Clamping at every digit keeps the product far below the int64 limit, however long the
    // exponent is.
    exponent = std::min(limit, exponent * 10 + (c - '0'));
  }
  return k + (negative ? -exponent : exponent);
}

}  // namespace

void AppendNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  // Shortest round-trip digits in exponent form: [-]d[.ddd]e(+|-)dd[d].
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a double in exponent form
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = text.find('e');
  int k = 0;
  // Skips the plus, which from_chars rejects, but keeps the minus: e+03 gives 3 and e-03 gives -3.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), k);
  // Plain notation covers sizes from 0.0001 to below a million: 100000 has k = 5 and stays plain,
  // 1000000 has k = 6 and becomes 1e+06, and 0.00001 becomes 1e-05.
  if (k < -4 || k >= 6) {
    out += text;
    return;
  }
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  if (k >= 0) {
    // k + 1 digits stand before the point: 1200 has digits 12 and k = 3, so two zeros are added;
    // 12.5 has digits 125 and k = 1, so the point goes after 12.
    auto whole = static_cast<std::size_t>(k) + 1;
    if (n <= whole) {
      out.append(digits, n);
      out.append(whole - n, '0');
    } else {
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, n - whole);
    }
  } else {
    out += "0.";
    // 0.0012 has k = -3, which puts two zeros between the point and the digits 12.
    out.append(static_cast<std::size_t>(-k - 1), '0');
    out.append(digits, n);
  }
}

std::string FormatNumber(double value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

[[nodiscard]] Result<double> ReadNumber(std::string_view token) {
  if (token.empty()) return readError(token, "invalid syntax");
  std::optional<NumberShape> shape = shapeOf(token);
  if (!shape) return readError(token, "invalid syntax");
  double value = 0;
  const char* first = shape->body.data();
  const char* last = first + shape->body.size();
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is an error.
    if (leadingExponent(*shape) < 0) return shape->negative ? -0.0 : 0.0;
    return readError(token, "value out of range");
  }
  if (ec != std::errc() || end != last) return readError(token, "invalid syntax");
  return value;
}

std::optional<std::int64_t> ReadInteger(std::string_view token) {
  std::string_view digits = token;
  // One sign is taken off, so in "+-5" the minus is left over and fails the digit test.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!isDigit(c)) return std::nullopt;
  // from_chars takes a leading minus but no plus.
  std::string_view text = token.front() == '+' ? digits : token;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Values outside int64 end here: 9223372036854775808 gives nothing, while the same digits with a
  // minus are read.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace stackwise
