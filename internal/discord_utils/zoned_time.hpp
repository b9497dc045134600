#pragma once
// A point in time together with the zone it is written in.
//
// Times shown to users keep the zone they came from: a creation time decoded
// from an ID is in the host's local zone, while a timestamp Discord sends
// keeps the offset written in it (always UTC in practice).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::discord_utils {

struct ZonedTime {
  std::chrono::system_clock::time_point Time;
  // The fixed offset from UTC the time is written in; empty for the host's
  // local zone.
  std::optional<std::chrono::minutes> Offset;
};

// The instant in the host's local zone.
ZonedTime LocalTime(std::chrono::system_clock::time_point time);

// The instant in UTC.
ZonedTime UtcTime(std::chrono::system_clock::time_point time);

// Parses an ISO-8601 timestamp as Discord writes them:
// "2021-03-04T05:06:07.123000+00:00", also without the fraction and with "Z"
// for UTC. The result keeps the written offset as its zone.
Result<ZonedTime> ParseTimestamp(std::string_view text);

// The time as "YYYY-MM-DD HH:MM:SS" in its own zone, without the zone.
// Fractions of a second are dropped (the second the instant falls in).
std::string FormatStamp(const ZonedTime& time);

}  // namespace halcy::discord_utils
