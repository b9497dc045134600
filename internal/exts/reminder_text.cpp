#include "internal/exts/reminder_text.hpp"

#include <fmt/format.h>

namespace halcy::exts {

std::string ReminderText(std::string_view request, std::string_view phrase) {
  std::string text(request);
  if (phrase.empty()) return text;
  const std::string cut = std::string(phrase) + " ";
  if (const auto at = text.find(cut); at != std::string::npos) text.erase(at, cut.size());
  return text;
}

std::string ReminderTime(std::chrono::system_clock::time_point when, const dateparse::Zone& zone) {
  using namespace std::chrono;
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds instant = floor<seconds>(when);
  const dateparse::Zone::Reading reading = zone.At(instant);
  const local_seconds local(instant.time_since_epoch() + reading.offset);
  const auto day = floor<days>(local);
  const year_month_day date{sys_days(day.time_since_epoch())};
  const hh_mm_ss time(local - day);
  const weekday wd{sys_days(day.time_since_epoch())};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kWeekdays[wd.c_encoding()],
                     static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                     time.seconds().count(), reading.abbreviation);
}

std::string RepeatText(const dateparse::Repeat& repeat) {
  using dateparse::RepeatUnit;
  const char* unit = "day";
  switch (repeat.unit) {
    case RepeatUnit::Minute: unit = "minute"; break;
    case RepeatUnit::Hour: unit = "hour"; break;
    case RepeatUnit::Day: unit = "day"; break;
    case RepeatUnit::Week: unit = "week"; break;
    case RepeatUnit::Month: unit = "month"; break;
    case RepeatUnit::Year: unit = "year"; break;
  }
  if (repeat.count == 1) return fmt::format("every {}", unit);
  return fmt::format("every {} {}s", repeat.count, unit);
}

std::string ReminderConfirmation(std::chrono::system_clock::time_point when, std::string_view text,
                                 const dateparse::Zone& zone, const std::optional<dateparse::Repeat>& repeat) {
  std::string reply = fmt::format("I will remind you at {}, with `{}`", ReminderTime(when, zone), text);
  if (repeat) reply += fmt::format(", and again {} after that", RepeatText(*repeat));
  return reply;
}

std::string ReminderCapReached(std::int64_t cap) {
  return fmt::format("You have {} reminders waiting already, the most one member may have: this one is not stored. "
                     "Add it again once one of them has been delivered.",
                     cap);
}

}  // namespace halcy::exts
