#pragma once
// Relative date texts: how long ago a time was, and the time itself.
#include <chrono>
#include <string>

#include "internal/discord_utils/zoned_time.hpp"

namespace halcy::discord_utils {

// Two lines: "1 days 2 hours 3 seconds  ago." (only the parts that are not
// zero, each followed by a blank; "Now" under one second either way), a line
// break, and the time's stamp in its own zone (see FormatStamp). A time in
// the future gives negative parts.
std::string ParseDateString(const ZonedTime& time);

// The same, measured from the given current time instead of the host clock.
std::string ParseDateString(const ZonedTime& time, std::chrono::system_clock::time_point now);

}  // namespace halcy::discord_utils
