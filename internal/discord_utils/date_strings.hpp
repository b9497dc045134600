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

// A UTC instant to the millisecond, as Discord's timestamps are (a member's
// joined_at): the same text, the stamp in UTC. Any such instant works, also
// far outside the years 1678 to 2262 that the clock's nanoseconds hold: it is
// never converted to them.
std::string ParseDateString(std::chrono::sys_time<std::chrono::milliseconds> utc);
std::string ParseDateString(std::chrono::sys_time<std::chrono::milliseconds> utc,
                            std::chrono::system_clock::time_point now);

}  // namespace halcy::discord_utils
