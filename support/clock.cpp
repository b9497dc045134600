/*
 * Converts between instants and the local zone's wall-clock readings, leaving the zone's rules to
 * the C library in both directions.
 */
#include "support/clock.hpp"

#include <cerrno>
#include <ctime>

namespace halcy {

WallClockTime LocalReading(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(when);
  // The zone's offset at that instant (whole seconds), from the C library,
  // which reads TZ and the zone database.
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(micros)));
  std::tm local{};
  localtime_r(&t, &local);
  return WallClockTime(micros.time_since_epoch() + seconds(local.tm_gmtoff));
}

std::optional<std::chrono::system_clock::time_point> InstantOfLocalReading(WallClockTime reading) {
  using namespace std::chrono;
  // Rounding down keeps the fraction positive before 1970 too: -0.5 s splits into -1 s and 0.5 s,
  // which is added back at the end.
  const auto whole = floor<seconds>(reading);
  const auto day = floor<days>(whole);
  const year_month_day date(sys_days(day.time_since_epoch()));
  const hh_mm_ss time(whole - day);
  std::tm tm{};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(time.hours().count());
  tm.tm_min = static_cast<int>(time.minutes().count());
  tm.tm_sec = static_cast<int>(time.seconds().count());
  // Lets mktime find out whether summer time applies to the reading.
  tm.tm_isdst = -1;
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  // -1 is also a valid result, the last second before 1970, so only errno, cleared above, tells a
  // failure apart.
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(t) + (reading - whole)));
}

}  // namespace halcy
