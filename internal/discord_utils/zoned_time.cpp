/*
 * Pairs instants with a zone and prints them; the zone changes only the calendar fields, never the
 * instant.
 */
#include "internal/discord_utils/zoned_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace halcy::discord_utils {

using std::chrono::system_clock;

ZonedTime LocalTime(system_clock::time_point time) { return ZonedTime{time, std::nullopt}; }

ZonedTime UtcTime(system_clock::time_point time) { return ZonedTime{time, std::chrono::minutes(0)}; }

std::string FormatStamp(const ZonedTime& time) {
  // Rounding down keeps instants before 1970 in their own second: -0.5 s becomes -1, not 0.
  const auto whole = std::chrono::floor<std::chrono::seconds>(time.Time.time_since_epoch()).count();
  std::tm parts{};
  if (time.Offset) {
    // gmtime_r applies no offset, so +120 minutes is added beforehand as 7200 seconds.
    const std::time_t shifted = std::time_t(whole + time.Offset->count() * 60);
    gmtime_r(&shifted, &parts);
  } else {
    const std::time_t t = std::time_t(whole);
    localtime_r(&t, &parts);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace halcy::discord_utils
