#include "pkg/dateparse/resolve.hpp"

#include <cerrno>
#include <ctime>
#include <algorithm>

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
  if (!zone) zone = other.zone;
  if (!repeat) repeat = other.repeat;
  same_time = same_time || other.same_time;
  offset_from_time = offset_from_time || other.offset_from_time;
  needs_time = needs_time || other.needs_time;
  impossible = impossible || other.impossible;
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

using Date = std::chrono::year_month_day;

Date AddDays(Date d, long long days) { return Date(std::chrono::sys_days(d) + std::chrono::days(days)); }

int WeekdayOf(Date d) { return static_cast<int>(std::chrono::weekday(std::chrono::sys_days(d)).c_encoding()); }

int LastDay(int year, unsigned month) {
  return static_cast<int>(static_cast<unsigned>(
      std::chrono::year_month_day_last(std::chrono::year(year), std::chrono::month_day_last(std::chrono::month(month)))
          .day()));
}

// The date months later, the day kept or cut to the month's last day.
Date AddMonths(Date d, long long months) {
  const long long total = static_cast<int>(d.year()) * 12LL + (static_cast<unsigned>(d.month()) - 1) + months;
  const long long year = total >= 0 ? total / 12 : -((-total + 11) / 12);
  const unsigned month = static_cast<unsigned>(total - year * 12) + 1;
  const int last = LastDay(static_cast<int>(year), month);
  const int day = std::min(static_cast<int>(static_cast<unsigned>(d.day())), last);
  return Date(std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
              std::chrono::day(static_cast<unsigned>(day)));
}

// The instant of the zone's wall clock reading d h:m:s, as seconds since the
// epoch; hours past 23 carry into the next day ("24:00" is midnight at the
// end of d).
std::optional<long long> LocalAt(const Zone& zone, Date d, int hour, int minute, int second) {
  if (!d.ok() || static_cast<int>(d.year()) < -30000 || static_cast<int>(d.year()) > 30000) return std::nullopt;
  const std::chrono::local_seconds reading = std::chrono::local_days(std::chrono::sys_days(d).time_since_epoch()) +
                                             std::chrono::hours(hour) + std::chrono::minutes(minute) +
                                             std::chrono::seconds(second);
  std::optional<std::chrono::sys_seconds> instant = zone.Instant(reading);
  if (!instant) return std::nullopt;
  return instant->time_since_epoch().count();
}

// The hour a part of the day stands for.
int PartHour(DayPart part) {
  switch (part) {
    case DayPart::FirstThing:
      return 8;
    case DayPart::Morning:
      return 9;
    case DayPart::Noon:
      return 12;
    case DayPart::Afternoon:
      return 15;
    case DayPart::Evening:
      return 18;
    case DayPart::Night:
      return 20;
    case DayPart::EndOfDay:
      return 17;
    case DayPart::None:
      break;
  }
  return 9;
}

// The hour on the 24-hour clock, with am/pm or the part of the day; -1 when
// an hour from 1 to 12 is left open.
int ClockHour(const Clock& clock, DayPart part) {
  int h = clock.hour;
  if (clock.meridiem == Meridiem::Am) return h == 12 ? 0 : h;
  if (clock.meridiem == Meridiem::Pm) return h < 12 ? h + 12 : h;
  if (clock.exact || h == 0 || h > 12) return h;
  switch (part) {
    case DayPart::FirstThing:
    case DayPart::Morning:
      return h == 12 ? 0 : h;
    case DayPart::Afternoon:
    case DayPart::Evening:
    case DayPart::EndOfDay:
      return h < 12 ? h + 12 : h;
    case DayPart::Night:
      // "12 at night" is midnight, "2 at night" the small hours.
      if (h == 12) return 24;
      return h <= 4 ? h + 24 : h + 12;
    case DayPart::Noon:
    case DayPart::None:
      break;
  }
  return -1;
}

}  // namespace

Resolved Resolve(const Parts& parts, system_clock::time_point base, const Zone& zone) {
  const auto base_seconds = std::chrono::floor<std::chrono::seconds>(base.time_since_epoch());
  const system_clock::duration fraction = base.time_since_epoch() - base_seconds;
  const long long base_s = base_seconds.count();
  if (base_s > kLimitSeconds || base_s < -kLimitSeconds) return {};
  // The base as the zone's wall clock shows it.
  std::tm now{};
  {
    const std::chrono::sys_seconds at(base_seconds);
    const std::chrono::local_seconds local(base_seconds + zone.At(at).offset);
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const Date date{std::chrono::sys_days(day.time_since_epoch())};
    const std::chrono::hh_mm_ss time(local - day);
    now.tm_year = static_cast<int>(date.year()) - 1900;
    now.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    now.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    now.tm_hour = static_cast<int>(time.hours().count());
    now.tm_min = static_cast<int>(time.minutes().count());
    now.tm_sec = static_cast<int>(time.seconds().count());
  }

  if (parts.offset_from_time && parts.offset && parts.offset->Calendar()) {
    // "2 days from friday": the day found, then moved on the calendar.
    Parts inner = parts;
    inner.offset = Offset{0, 0, 0, parts.offset->seconds};
    Resolved found = Resolve(inner, base, zone);
    if (!found.time) return found;
    const auto at = std::chrono::floor<std::chrono::seconds>(*found.time);
    const std::chrono::local_seconds local(at.time_since_epoch() +
                                           zone.At(std::chrono::sys_seconds(at.time_since_epoch())).offset);
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::seconds time_of_day = local - day;
    const Offset& o = *parts.offset;
    if (o.years > 1000 || o.years < -1000 || o.months > 12000 || o.months < -12000 || o.days > 400000 ||
        o.days < -400000) {
      return {};
    }
    const Date moved =
        AddDays(AddMonths(Date(std::chrono::sys_days(day.time_since_epoch())), o.years * 12 + o.months), o.days);
    const int s = static_cast<int>(time_of_day.count());
    std::optional<long long> t = LocalAt(zone, moved, s / 3600, s % 3600 / 60, s % 60);
    if (!t) return {};
    return FromSeconds(*t, *found.time - at);
  }
  Offset offset = parts.offset.value_or(Offset{});
  if (offset.years > 100000 || offset.years < -100000 || offset.months > 1200000 || offset.months < -1200000 ||
      offset.days > 40000000 || offset.days < -40000000 || offset.seconds > kLimitSeconds * 2 ||
      offset.seconds < -kLimitSeconds * 2) {
    return std::nullopt;
  }
  const Date today(std::chrono::year(now.tm_year + 1900), std::chrono::month(static_cast<unsigned>(now.tm_mon) + 1),
                   std::chrono::day(static_cast<unsigned>(now.tm_mday)));
  // The day the calendar part of a duration lands on ("in 3 days at 5pm").
  Date start = today;
  if (offset.Calendar()) start = AddDays(AddMonths(today, offset.years * 12 + offset.months), offset.days);
  if (!start.ok()) return std::nullopt;

  const bool has_day = parts.relative_days || parts.weekday || parts.day || parts.month || parts.anchor != Anchor::None;
  const bool has_time = parts.clock.has_value() || parts.part != DayPart::None;

  if (!has_day && !has_time) {
    // A duration alone: the wall clock moves by the calendar units, then the
    // elapsed seconds follow.
    long long seconds = base_s;
    if (offset.Calendar()) {
      std::optional<long long> local = LocalAt(zone, start, now.tm_hour, now.tm_min, now.tm_sec);
      if (!local) return std::nullopt;
      seconds = *local;
    }
    return FromSeconds(seconds + offset.seconds, fraction);
  }

  // "later today", and "today" alone: a few hours from now, within the day.
  const bool later_today =
      parts.anchor == Anchor::LaterToday || (parts.relative_days == 0 && !has_time && parts.anchor == Anchor::None &&
                                             !parts.weekday && !parts.day && !parts.month);
  if (later_today && !has_time) {
    std::optional<long long> end = LocalAt(zone, today, 23, 59, 0);
    if (!end) return std::nullopt;
    long long t = std::min(base_s + 3 * 3600, *end);
    return FromSeconds(std::max(t, base_s), fraction);
  }

  // Which day. `forward` marks a time without a day of its own: it moves to
  // tomorrow when it has passed today. `yearly` and `monthly` mark dates
  // that move to next year or next month when they have passed.
  Date date = start;
  bool forward = false, yearly = false, monthly = false, past = false;
  int default_hour = 9;
  const int wd_start = WeekdayOf(start);
  if (parts.month && parts.day) {
    const int year = parts.year.value_or(static_cast<int>(start.year()));
    const unsigned month = static_cast<unsigned>(*parts.month);
    int day = *parts.day;
    if (day > LastDay(year, month)) {
      // "2027-02-29" is no date; "february 29" waits for a leap year.
      if (parts.year || !(month == 2 && day == 29)) {
        Resolved none;
        none.no_such_date = true;
        return none;
      }
    }
    date = Date(std::chrono::year(year), std::chrono::month(month), std::chrono::day(static_cast<unsigned>(day)));
    yearly = !parts.year;
  } else if (parts.month) {
    const int year = parts.year.value_or(static_cast<int>(start.year()));
    const unsigned month = static_cast<unsigned>(*parts.month);
    // "end of june": its last day.
    const unsigned day = parts.anchor == Anchor::EndOfMonth ? static_cast<unsigned>(LastDay(year, month)) : 1;
    date = Date(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day));
    yearly = !parts.year;
  } else if (parts.day && parts.weekday) {
    // "friday the 13th": the next 13th that is a Friday.
    Date d = Date(start.year(), start.month(), std::chrono::day(1));
    bool found = false;
    for (int i = 0; i < 40 && !found; ++i, d = AddMonths(d, 1)) {
      if (*parts.day > LastDay(static_cast<int>(d.year()), static_cast<unsigned>(d.month()))) continue;
      const Date candidate(d.year(), d.month(), std::chrono::day(static_cast<unsigned>(*parts.day)));
      if (candidate >= start && WeekdayOf(candidate) == *parts.weekday) {
        date = candidate;
        found = true;
      }
    }
    if (!found) {
      Resolved none;
      none.no_such_date = true;
      return none;
    }
  } else if (parts.day) {
    Date month_start = start;
    if (parts.anchor == Anchor::StartOfNextMonth) {
      month_start = AddMonths(Date(start.year(), start.month(), std::chrono::day(1)), 1);
    }
    Date d = Date(month_start.year(), month_start.month(), std::chrono::day(1));
    for (int i = 0; i < 12 && *parts.day > LastDay(static_cast<int>(d.year()), static_cast<unsigned>(d.month())); ++i) {
      d = AddMonths(d, 1);
    }
    date = Date(d.year(), d.month(), std::chrono::day(static_cast<unsigned>(*parts.day)));
    monthly = parts.anchor != Anchor::StartOfNextMonth;
  } else if (parts.relative_days) {
    date = AddDays(start, *parts.relative_days);
    past = *parts.relative_days < 0;
  } else if (parts.weekday) {
    const int wd = *parts.weekday;
    const int ahead = (wd - wd_start + 7) % 7;
    switch (parts.weekday_mode) {
      case WeekdayMode::Next:
        date = AddDays(start, ahead == 0 ? 7 : ahead);
        break;
      case WeekdayMode::This:
        date = AddDays(start, ahead);
        break;
      case WeekdayMode::Last: {
        const int back = (wd_start - wd + 7) % 7;
        date = AddDays(start, -(back == 0 ? 7 : back));
        past = true;
        break;
      }
      case WeekdayMode::NextWeek: {
        const Date monday = AddDays(start, -((wd_start + 6) % 7));
        date = AddDays(monday, 7 + (wd + 6) % 7);
        break;
      }
      case WeekdayMode::AfterNext:
        date = AddDays(start, (ahead == 0 ? 7 : ahead) + 7);
        break;
      case WeekdayMode::Every:
        date = AddDays(start, ahead);
        break;
    }
  } else {
    switch (parts.anchor) {
      case Anchor::Weekend:
        // Saturday, or Sunday when Saturday has gone by.
        date = AddDays(start, wd_start == 0 ? 0 : 6 - wd_start);
        default_hour = 10;
        break;
      case Anchor::NextWeekend: {
        const Date monday = AddDays(start, -((wd_start + 6) % 7));
        date = AddDays(monday, 12);
        default_hour = 10;
        break;
      }
      case Anchor::EndOfWeek:
        date = AddDays(start, (5 - wd_start + 7) % 7);
        break;
      case Anchor::EndOfMonth:
        date = Date(start.year(), start.month(),
                    std::chrono::day(static_cast<unsigned>(
                        LastDay(static_cast<int>(start.year()), static_cast<unsigned>(start.month())))));
        break;
      case Anchor::EndOfYear:
        date = Date(start.year(), std::chrono::December, std::chrono::day(31));
        break;
      case Anchor::StartOfNextMonth:
        date = AddMonths(Date(start.year(), start.month(), std::chrono::day(1)), 1);
        break;
      case Anchor::LaterToday:
      case Anchor::None:
        forward = !parts.relative_days;
        break;
    }
  }
  if (!date.ok() && !(parts.day == 29 && parts.month == 2)) return std::nullopt;

  // Which clock time. Candidates in order; the first that lies ahead wins
  // when the time is to move forward.
  int hour = default_hour, minute = 0, second = 0;
  int open_hour = -1;  // an hour from 1 to 12 without am/pm
  bool keep_clock = false;
  if (parts.clock) {
    minute = parts.clock->minute;
    second = parts.clock->second;
    hour = ClockHour(*parts.clock, parts.part);
    if (hour < 0) {
      open_hour = parts.clock->hour;
      // With a day: 1 to 6 in the afternoon, 7 to 11 in the morning, 12 noon.
      hour = open_hour <= 6 ? open_hour + 12 : open_hour;
      // Unless the rest of the text says which: "at 6 to wake up", "at 12
      // to eat lunch", "at 8 for dinner". The hour is then fixed.
      if (parts.hint == Hint::Morning) {
        hour = open_hour == 12 ? 24 : open_hour;
        open_hour = -1;
      } else if (parts.hint == Hint::Evening) {
        hour = open_hour == 12 ? 12 : open_hour + 12;
        open_hour = -1;
      } else if (parts.hint == Hint::Noon && open_hour == 12) {
        hour = 12;
        open_hour = -1;
      }
    }
  } else if (parts.part != DayPart::None) {
    hour = PartHour(parts.part);
  } else if (past || parts.same_time) {
    keep_clock = true;
  }
  if (keep_clock) {
    hour = now.tm_hour;
    minute = now.tm_min;
    second = now.tm_sec;
  }

  auto at = [&](Date d, int h) { return LocalAt(zone, d, h, minute, second); };
  std::optional<long long> result;
  if (forward) {
    // Today or tomorrow, whichever is the next occurrence; an open hour is
    // the nearer of its morning and evening readings.
    for (int day = 0; day < 2 && !result; ++day) {
      const Date d = AddDays(date, day);
      if (open_hour >= 0) {
        // 1 to 6 without am/pm are afternoon hours: nobody sets "at 2"
        // meaning two at night.
        const int first = open_hour == 12 ? 12 : open_hour;
        const int second_reading = open_hour == 12 ? 24 : open_hour + 12;
        for (int h : {first, second_reading}) {
          if (h == open_hour && open_hour <= 6) continue;
          std::optional<long long> t = at(d, h);
          if (!t) return std::nullopt;
          if (*t > base_s) {
            result = t;
            break;
          }
        }
      } else {
        std::optional<long long> t = at(d, hour);
        if (!t) return std::nullopt;
        if (*t > base_s || day == 1) result = t;
      }
    }
  } else {
    Date d = date;
    if (yearly) {
      // A date without a year that has passed is next year's (and 29
      // February the next leap year's).
      for (int i = 0; i < 9; ++i) {
        const int y = static_cast<int>(date.year()) + i;
        const unsigned m = static_cast<unsigned>(date.month());
        // "end of february": that year's last day.
        const std::chrono::day dd =
            parts.anchor == Anchor::EndOfMonth ? std::chrono::day(static_cast<unsigned>(LastDay(y, m))) : date.day();
        if (static_cast<int>(static_cast<unsigned>(dd)) > LastDay(y, m)) continue;
        d = Date(std::chrono::year(y), date.month(), dd);
        if (d > today || (d == today && (parts.clock || parts.part != DayPart::None))) {
          std::optional<long long> t = at(d, hour);
          if (!t) return std::nullopt;
          if (*t > base_s) break;
        }
        if (d == today && !parts.clock && parts.part == DayPart::None) {
          // Today's date with no time: later today.
          std::optional<long long> end = LocalAt(zone, today, 23, 59, 0);
          if (!end) return std::nullopt;
          return FromSeconds(std::max(base_s, std::min(base_s + 3 * 3600, *end)), fraction);
        }
      }
    } else if (monthly) {
      for (int i = 0; i < 13; ++i) {
        const Date m = AddMonths(Date(date.year(), date.month(), std::chrono::day(1)), i);
        if (*parts.day > LastDay(static_cast<int>(m.year()), static_cast<unsigned>(m.month()))) continue;
        d = Date(m.year(), m.month(), std::chrono::day(static_cast<unsigned>(*parts.day)));
        if (d > today) break;
        if (d == today) {
          if (!parts.clock && parts.part == DayPart::None) {
            std::optional<long long> end = LocalAt(zone, today, 23, 59, 0);
            if (!end) return std::nullopt;
            return FromSeconds(std::max(base_s, std::min(base_s + 3 * 3600, *end)), fraction);
          }
          std::optional<long long> t = at(d, hour);
          if (!t) return std::nullopt;
          if (*t > base_s) break;
        }
      }
    }
    result = at(d, hour);
    if (!result) return std::nullopt;
    // "this weekend" on Saturday afternoon: Sunday; "tonight" at ten: in an
    // hour; "this friday" on a Friday evening: today all the same.
    if (*result <= base_s && !past) {
      if (parts.anchor == Anchor::Weekend && WeekdayOf(d) == 6) {
        result = at(AddDays(d, 1), hour);
        if (!result) return std::nullopt;
      } else if (parts.anchor == Anchor::Weekend && WeekdayOf(d) == 0) {
        // Said on a Sunday once its morning has gone: the coming Saturday.
        result = at(AddDays(d, 6), hour);
        if (!result) return std::nullopt;
      } else if (parts.weekday_mode == WeekdayMode::Every && parts.weekday) {
        // "every friday at 9" on a Friday at ten: the first is next week's.
        result = at(AddDays(d, 7), hour);
        if (!result) return std::nullopt;
      }
      if (*result <= base_s && parts.relative_days == 0 && !parts.clock &&
          (parts.part == DayPart::Evening || parts.part == DayPart::Night)) {
        result = base_s + 3600;
      }
    }
  }
  if (!result) return std::nullopt;
  long long seconds = *result;
  if ((!parts.clock && parts.part == DayPart::None) || parts.offset_from_time) seconds += offset.seconds;
  return FromSeconds(seconds, keep_clock ? fraction : system_clock::duration::zero());
}

}  // namespace halcy::dateparse
