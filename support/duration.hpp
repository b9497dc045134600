#pragma once
// Duration texts such as "300s", "1.5h", "2h45m" or "153.512ms".
//
// Two places speak this notation: the status rotation's interval is written
// as a duration text ("300s"), and ping shows the time its request took in
// the same form ("153.512ms"). A full reader and writer keep both exact for
// every value rather than for the one interval in use today.
#include <chrono>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy {

// Reads a duration text: an optional sign, then one or more decimal numbers
// written together, each with an optional fraction and a unit, one of ns, us,
// µs (U+00B5 or U+03BC), ms, s, m and h. "0" alone is zero; any other number
// needs a unit. Fractions are kept to whole nanoseconds, truncated. A
// duration beyond the range of 64-bit nanoseconds is an error.
[[nodiscard]] Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Writes a duration the way ParseDuration reads it back: under one second in
// the largest of ns, µs and ms that keeps a non-zero leading digit
// ("153.512ms"), otherwise as hours, minutes and seconds with leading zero
// units left out ("1.5s", "2m3.25s", "1h0m0s"). Fractional digits appear only
// as needed; zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace halcy
