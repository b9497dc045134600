#include "internal/discord_utils/date_strings.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace halcy::discord_utils {
namespace {

// now - then in nanoseconds, held at the ends of the 64-bit range instead of
// wrapping around.
std::int64_t saturatingNanosBetween(std::chrono::system_clock::time_point now,
                                    std::chrono::system_clock::time_point then) {
  using std::chrono::nanoseconds;
  const std::int64_t a = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t b = std::chrono::duration_cast<nanoseconds>(then.time_since_epoch()).count();
  std::int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return d;
}

// "1 days 2 hours  ago." for s seconds; "Now" for none.
std::string relativeText(std::int64_t s) {
  const std::int64_t days = s / 86400;
  std::int64_t r = s - days * 86400;
  const std::int64_t hours = r / 3600;
  r -= hours * 3600;
  const std::int64_t minutes = r / 60;
  const std::int64_t seconds = r - minutes * 60;

  std::string relative;
  if (days != 0) relative += fmt::format("{} days ", days);
  if (hours != 0) relative += fmt::format("{} hours ", hours);
  if (minutes != 0) relative += fmt::format("{} minutes ", minutes);
  if (seconds != 0) relative += fmt::format("{} seconds ", seconds);
  if (relative.empty()) {
    relative = "Now";
  } else {
    relative += " ago.";
  }
  return relative;
}

// "YYYY-MM-DD HH:MM:SS" of a UTC instant in milliseconds, by the civil
// calendar (years before 1 as "-0001", years past 9999 with more digits).
std::string utcStamp(std::chrono::sys_time<std::chrono::milliseconds> utc) {
  using namespace std::chrono;
  // The calendar's years (-32767 to 32767) hold every instant Discord can
  // write; one beyond is shown at their end, where days in milliseconds
  // still fit 64 bits.
  static constexpr sys_time<milliseconds> kFirst{sys_days{year::min() / January / 1}};
  static constexpr sys_time<milliseconds> kLast{sys_days{year::max() / December / 31} + days{1} - milliseconds{1}};
  utc = std::clamp(utc, kFirst, kLast);
  const auto day = floor<days>(utc);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(floor<seconds>(utc - day));
  const int year = static_cast<int>(date.year());
  const std::string year_text = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year_text, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

}  // namespace

std::string ParseDateString(const ZonedTime& time, std::chrono::system_clock::time_point now) {
  // Integer division truncates toward zero, so for a time in the future
  // every part comes out negative (or zero).
  const std::int64_t s = saturatingNanosBetween(now, time.Time) / 1'000'000'000;
  return fmt::format("{}\n{}", relativeText(s), FormatStamp(time));
}

std::string ParseDateString(std::chrono::sys_time<std::chrono::milliseconds> utc,
                            std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  // now in milliseconds holds in 64 bits whatever the clock says; the
  // difference is held at the ends of the range instead of wrapping.
  const std::int64_t a = std::chrono::floor<milliseconds>(now.time_since_epoch()).count();
  const std::int64_t b = utc.time_since_epoch().count();
  std::int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) {
    d = b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return fmt::format("{}\n{}", relativeText(d / 1000), utcStamp(utc));
}

std::string ParseDateString(std::chrono::sys_time<std::chrono::milliseconds> utc) {
  return ParseDateString(utc, std::chrono::system_clock::now());
}

std::string ParseDateString(const ZonedTime& time) { return ParseDateString(time, std::chrono::system_clock::now()); }

}  // namespace halcy::discord_utils
