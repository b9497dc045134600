/*
 * Hands the scanner's finding to callers as an error, nothing, or a match, and works out when a
 * repeating time comes next. The repeat and time in a match have the types NextOccurrence takes,
 * so each result can serve as the previous time of the next call. Unit names go both ways through
 * one table. No mutable state is kept here between calls.
 */
#include "pkg/dateparse/dateparse.hpp"

#include "pkg/dateparse/scan.hpp"

#include <utility>

namespace halcy::dateparse {

[[nodiscard]] halcy::Result<std::optional<Match>> Parse(std::string_view text,
                                                        std::chrono::system_clock::time_point base, const Zone& zone) {
  Scanned scanned = Scan(text, base, zone);
  // An error is tested before an absent match, so a refused time is not mistaken for text without
  // one.
  if (!scanned.error.empty()) return Fail(ErrorSource::Parse, std::move(scanned.error));
  if (!scanned.found) return std::optional<Match>();
  const Found& f = *scanned.found;
  return std::optional<Match>(Match{std::string(text.substr(f.offset, f.length)), f.offset, f.time, f.repeat, f.zone});
}

namespace {
constexpr std::pair<RepeatUnit, std::string_view> kUnitNames[] = {
    {RepeatUnit::Minute, "minute"}, {RepeatUnit::Hour, "hour"},   {RepeatUnit::Day, "day"},
    {RepeatUnit::Week, "week"},     {RepeatUnit::Month, "month"}, {RepeatUnit::Year, "year"},
};
}  // namespace

std::string_view RepeatUnitName(RepeatUnit unit) {
  for (const auto& [u, name] : kUnitNames) {
    if (u == unit) return name;
  }
  // A value outside the table also reads as "day", so the result alone does not reveal it.
  return "day";
}

std::optional<RepeatUnit> RepeatUnitNamed(std::string_view name) {
  for (const auto& [u, n] : kUnitNames) {
    if (n == name) return u;
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> NextOccurrence(const Repeat& repeat,
                                                                    std::chrono::system_clock::time_point previous,
                                                                    std::chrono::system_clock::time_point now,
                                                                    const Zone& zone) {
  using namespace std::chrono;
  // A count of at least 1 also keeps the step below from being zero, which the division by it
  // relies on.
  if (repeat.count < 1 || repeat.count > 100000) return std::nullopt;
  if (repeat.unit == RepeatUnit::Minute || repeat.unit == RepeatUnit::Hour) {
    const system_clock::duration step = duration_cast<system_clock::duration>(
        repeat.unit == RepeatUnit::Minute ? minutes(repeat.count) : hours(repeat.count));
    if (previous >= now) return previous + step;
    // Steps missed while the bot was away are skipped, not delivered in a burst.
    const auto missed = (now - previous) / step;
    // Every 15 minutes from 10:00, with now at 10:40: two whole steps have passed, so the third,
    // 10:45, is returned. At exactly 10:45 the answer is 11:00.
    return previous + (missed + 1) * step;
  }
  // The wall-clock reading of the previous occurrence, moved by whole days
  // or months, read back in the zone.
  const sys_seconds first = floor<seconds>(previous);
  const auto fraction = previous - first;
  const local_seconds reading(first.time_since_epoch() + zone.At(first).offset);
  const local_days day = floor<days>(reading);
  const seconds time_of_day = reading - day;
  const year_month_day date{sys_days(day.time_since_epoch())};
  // Each candidate is counted from the original date, not from the candidate before it, so a
  // shortened month does not stick: monthly from 31 January 2027 tries 28 February, then 31 March.
  for (long long n = 1; n <= 200000; ++n) {
    year_month_day next = date;
    switch (repeat.unit) {
      case RepeatUnit::Day:
        next = year_month_day(sys_days(date) + days(repeat.count * n));
        break;
      case RepeatUnit::Week:
        next = year_month_day(sys_days(date) + days(7 * repeat.count * n));
        break;
      case RepeatUnit::Month:
      case RepeatUnit::Year: {
        // Years go through the month arithmetic so that 29 February falls back to the 28th in
        // ordinary years.
        const long long months_on = repeat.unit == RepeatUnit::Month ? repeat.count * n : 12 * repeat.count * n;
        const year_month ym = year_month(date.year(), date.month()) + months(months_on);
        // The 31st in a shorter month: its last day.
        const year_month_day_last last(ym.year(), month_day_last(ym.month()));
        next = year_month_day(ym.year(), ym.month(), std::min(date.day(), last.day()));
        break;
      }
      case RepeatUnit::Minute:
      case RepeatUnit::Hour:
        break;
    }
    if (!next.ok() || static_cast<int>(next.year()) > 2200) return std::nullopt;
    const local_seconds at(local_days(sys_days(next).time_since_epoch()) + time_of_day);
    std::optional<sys_seconds> instant = zone.Instant(at);
    if (!instant) return std::nullopt;
    const system_clock::time_point t = *instant + fraction;
    // Strictly later: an occurrence falling exactly on now is passed over.
    if (t > now) return t;
  }
  return std::nullopt;
}

}  // namespace halcy::dateparse
