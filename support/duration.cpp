/*
 * Converts between duration texts and 64-bit nanosecond counts in integer arithmetic alone, so no
 * floating-point rounding enters. ParseDuration consumes the text from the front, one number and
 * unit at a time, adds each to an unsigned magnitude and applies the sign last. FormatDuration
 * also works on the magnitude. Both do so because the most negative count has the magnitude 2^63,
 * which no positive signed count can hold.
 */
#include "support/duration.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace halcy {
namespace {

// Largest magnitude of a 64-bit nanosecond count: that of its most negative
// value.
constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Units are compared exactly, so "S" or "H" is unknown.
std::optional<std::uint64_t> unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00B5s" || unit == "\u03BCs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// The digits of `value` as a fraction of 10^places, without trailing zeros,
// after a decimal point; empty when the fraction is zero.
std::string fraction(std::uint64_t value, int places) {
  std::string digits(places, '0');
  // Filling from the right keeps leading zeros, which carry the place value: 50 with 3 places
  // gives "050" and then ".05".
  for (int i = places - 1; i >= 0; --i, value /= 10) digits[i] = char('0' + value % 10);
  const std::size_t last = digits.find_last_not_of('0');
  if (last == std::string::npos) return {};
  return "." + digits.substr(0, last + 1);
}

}  // namespace

[[nodiscard]] halcy::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return halcy::Fail(fmt::format("invalid duration \"{}\"", text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" and "+0" are zero as well. "00" does not match here and
  // fails below for want of a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  std::uint64_t total = 0;  // magnitude, never above kMagnitudeLimit
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();

    std::uint64_t whole = 0;
    bool has_whole = false;
    for (; !s.empty() && isDigit(s[0]); s.remove_prefix(1)) {
      has_whole = true;
      // Checked before multiplying, so that the next step cannot wrap around and hide an overflow
      // from the check after it.
      if (whole > kMagnitudeLimit / 10) return invalid();
      whole = whole * 10 + std::uint64_t(s[0] - '0');
      if (whole > kMagnitudeLimit) return invalid();
    }

    // Eighteen fractional digits are far below a nanosecond of the largest
    // unit; later ones are read but do not count.
    std::uint64_t frac = 0;
    std::uint64_t scale = 1;
    bool has_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      for (; !s.empty() && isDigit(s[0]); s.remove_prefix(1)) {
        has_frac = true;
        // Once 18 digits are taken, frac and scale stand still together, so their ratio stays
        // right and neither overflows.
        if (scale < 1'000'000'000'000'000'000) {
          frac = frac * 10 + std::uint64_t(s[0] - '0');
          scale *= 10;
        }
      }
    }
    // "1.s" and ".5s" pass, as digits on one side of the point are enough; a lone point is
    // refused.
    if (!has_whole && !has_frac) return invalid();

    // The unit runs up to the next digit or point and is matched as a whole, so "1ms" is never
    // read as minutes. A sign inside the text falls into the unit: "1h-5m" fails on the unknown
    // unit "h-".
    std::size_t unit_length = 0;
    while (unit_length < s.size() && s[unit_length] != '.' && !isDigit(s[unit_length])) ++unit_length;
    if (unit_length == 0) return halcy::Fail(fmt::format("missing unit in duration \"{}\"", text));
    const std::string_view unit_text = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    const std::optional<std::uint64_t> unit = unitNanoseconds(unit_text);
    if (!unit) return halcy::Fail(fmt::format("unknown unit \"{}\" in duration \"{}\"", unit_text, text));

    // Dividing the limit instead of multiplying first keeps the product below from wrapping
    // around.
    if (whole > kMagnitudeLimit / *unit) return invalid();
    // Example: "1.5h" has whole 1, frac 5 and scale 10, so 3.6 * 10^12 is joined by 5 * 3.6 *
    // 10^12 / 10, which makes 5.4 * 10^12 ns.
    std::uint64_t value = whole * *unit;
    // Exact: frac < 10^18 and a unit is at most 3.6 * 10^12.
    value += std::uint64_t((unsigned __int128)frac * *unit / scale);
    if (value > kMagnitudeLimit) return invalid();
    total += value;
    if (total > kMagnitudeLimit) return invalid();
  }
  // Negated while unsigned, since a magnitude of 2^63 has no signed form to negate; it converts to
  // the most negative count.
  if (negative) return std::chrono::nanoseconds(std::int64_t(0 - total));
  // 2^63 is one above the largest positive count, so it is accepted only with a minus sign,
  // handled just before.
  if (total == kMagnitudeLimit) return invalid();
  return std::chrono::nanoseconds(std::int64_t(total));
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  if (count == 0) return "0s";
  const std::string sign = count < 0 ? "-" : "";
  // Unsigned negation, so that the most negative count has its magnitude.
  const std::uint64_t u = count < 0 ? 0 - std::uint64_t(count) : std::uint64_t(count);

  if (u < 1'000) return fmt::format("{}{}ns", sign, u);
  if (u < 1'000'000) return fmt::format("{}{}{}\u00B5s", sign, u / 1'000, fraction(u % 1'000, 3));
  // Example: 153,512,000 ns gives 153 and a remainder of 512,000, which six places write as
  // ".512".
  if (u < 1'000'000'000) return fmt::format("{}{}{}ms", sign, u / 1'000'000, fraction(u % 1'000'000, 6));

  const std::uint64_t seconds = u / 1'000'000'000;
  // The text grows from the right: 123.25 s starts as "3.25s" and becomes "2m3.25s". Exactly 3600
  // s has 60 minutes, so it passes through "0m0s" to "1h0m0s". Hours are the last unit and are not
  // reduced.
  std::string text = fmt::format("{}{}s", seconds % 60, fraction(u % 1'000'000'000, 9));
  const std::uint64_t minutes = seconds / 60;
  if (minutes > 0) {
    text = fmt::format("{}m{}", minutes % 60, text);
    const std::uint64_t hours = minutes / 60;
    if (hours > 0) text = fmt::format("{}h{}", hours, text);
  }
  return sign + text;
}

}  // namespace halcy
