#include "pkg/dateparse/resolve.hpp"

#include <cerrno>
#include <ctime>

namespace halcy::dateparse {

void Parts::Merge(const Parts& other) {
  if (other.offset) {
    if (!offset) {
      offset = other.offset;
    } else {
      offset->years += other.offset->years;
      offset->months += other.offset->months;
      offset->days += other.offset->days;
      offset->seconds += other.offset->seconds;
    }
  }
  if (!relative_days) relative_days = other.relative_days;
  if (!weekday) {
    weekday = other.weekday;
    weekday_mode = other.weekday_mode;
  }
  if (!day) {
    year = other.year;
    month = other.month;
    day = other.day;
  }
  if (!clock) clock = other.clock;
  if (part == DayPart::None) part = other.part;
  if (anchor == Anchor::None) anchor = other.anchor;
}

namespace {

using std::chrono::system_clock;

// The nanosecond clock holds about 292 years either side of 1970.
constexpr long long kLimitSeconds = 9'000'000'000LL;

std::optional<system_clock::time_point> FromSeconds(long long seconds, system_clock::duration fraction) {
  if (seconds > kLimitSeconds || seconds < -kLimitSeconds) return std::nullopt;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(seconds)) +
                                  fraction);
}

// The local wall clock reading of y-m-d h:m:s as seconds since the epoch;
// fields out of range carry over (day 32 is the 1st of the next month).
std::optional<long long> LocalSeconds(long long year, long long month0, long long day, long long hour, long long minute,
                                      long long second) {
  if (year < -100000 || year > 100000) return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month0);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  tm.tm_isdst = -1;
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<long long>(t);
}

}  // namespace

std::optional<system_clock::time_point> Resolve(const Parts& parts, system_clock::time_point base) {
  const auto base_seconds = std::chrono::floor<std::chrono::seconds>(base.time_since_epoch());
  const system_clock::duration fraction = base.time_since_epoch() - base_seconds;
  const std::time_t base_t = static_cast<std::time_t>(base_seconds.count());
  std::tm now{};
  if (localtime_r(&base_t, &now) == nullptr) return std::nullopt;

  Offset offset = parts.offset.value_or(Offset{});
  if (offset.years > 100000 || offset.years < -100000 || offset.months > 1200000 || offset.months < -1200000 ||
      offset.days > 40000000 || offset.days < -40000000 || offset.seconds > kLimitSeconds * 2 ||
      offset.seconds < -kLimitSeconds * 2) {
    return std::nullopt;
  }
  long long seconds = base_seconds.count();
  if (offset.Calendar()) {
    // Calendar units keep the wall clock: months first (the 31st of a month
    // into a shorter one is its last day), then days.
    long long months = (now.tm_year + 1900LL) * 12 + now.tm_mon + offset.years * 12 + offset.months;
    long long year = months >= 0 ? months / 12 : -((-months + 11) / 12);
    long long month0 = months - year * 12;
    long long day = now.tm_mday;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const long long last = kDays[month0] + (month0 == 1 && leap ? 1 : 0);
    if (day > last) day = last;
    std::optional<long long> local = LocalSeconds(year, month0, day + offset.days, now.tm_hour, now.tm_min, now.tm_sec);
    if (!local) return std::nullopt;
    seconds = *local;
  }
  seconds += offset.seconds;
  return FromSeconds(seconds, fraction);
}

}  // namespace halcy::dateparse
