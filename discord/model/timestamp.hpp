#pragma once
// Discord's ISO 8601 timestamps ("2015-04-26T06:26:56.936000+00:00").
#include <chrono>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::discord {

// An instant as Discord gives it, to the millisecond.
using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;

// Date, "T" (or a blank), time with optional fraction, then "Z" or an offset
// (+HH:MM, +HHMM). The offset is applied: the result is UTC.
[[nodiscard]] Result<Timestamp> ParseTimestamp(std::string_view text);

// The form Discord sends: "2015-04-26T06:26:56.936000+00:00".
std::string FormatTimestamp(Timestamp at);

}  // namespace halcy::discord
