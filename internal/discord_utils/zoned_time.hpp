#pragma once
// A point in time together with the zone it is written in.
//
// Times shown to users keep the zone they came from: a creation time decoded
// from an ID is in the host's local zone, while a timestamp Discord sends
// (read by the model's ParseTimestamp) is shown in UTC.
#include <chrono>
#include <optional>
#include <string>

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

// The time as "YYYY-MM-DD HH:MM:SS" in its own zone, without the zone.
// Fractions of a second are dropped (the second the instant falls in).
std::string FormatStamp(const ZonedTime& time);

}  // namespace halcy::discord_utils
