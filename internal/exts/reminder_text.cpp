/*
 * Builds the texts the reminder commands send, and reads the number a member types for a page or a
 * reminder. Everything here works on its arguments alone, without the database or Discord, and the
 * current time is passed in. ReminderTime is the shared base: confirmations and the time zone
 * replies print their times through it. Text typed by a member goes through Shown in the list and
 * in the unknown zone reply, which shortens it and keeps it inside its inline code.
 */
#include "internal/exts/reminder_text.hpp"

#include <charconv>

#include <fmt/format.h>

namespace halcy::exts {

std::string ReminderText(std::string_view request, std::string_view phrase) {
  std::string text(request);
  if (phrase.empty()) return text;
  // The blank is cut along with the phrase so that no double blank stays behind: "me in 2 hours to
  // stretch" without "in 2 hours" becomes "me to stretch".
  const std::string cut = std::string(phrase) + " ";
  if (const auto at = text.find(cut); at != std::string::npos) text.erase(at, cut.size());
  return text;
}

std::string ReminderTime(std::chrono::system_clock::time_point when, const dateparse::Zone& zone) {
  using namespace std::chrono;
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds towards the past also for instants before 1970, where a plain cast would round up
  // to the next second.
  const sys_seconds instant = floor<seconds>(when);
  const dateparse::Zone::Reading reading = zone.At(instant);
  // Adding the offset before the split into day and time lets the date and weekday follow the
  // zone: 01:04:09 UTC on 18 May at an offset of -4 hours reads 21:04:09 on 17 May.
  const local_seconds local(instant.time_since_epoch() + reading.offset);
  const auto day = floor<days>(local);
  const year_month_day date{sys_days(day.time_since_epoch())};
  const hh_mm_ss time(local - day);
  const weekday wd{sys_days(day.time_since_epoch())};
  // c_encoding counts from 0 for Sunday, which is why the weekday table starts there; months count
  // from 1, hence the - 1.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kWeekdays[wd.c_encoding()],
                     static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                     time.seconds().count(), reading.abbreviation);
}

std::string RepeatText(const dateparse::Repeat& repeat) {
  using dateparse::RepeatUnit;
  // Stays in force for a unit value that matches no case, so the pointer is never unset.
  const char* unit = "day";
  switch (repeat.unit) {
    case RepeatUnit::Minute:
      unit = "minute";
      break;
    case RepeatUnit::Hour:
      unit = "hour";
      break;
    case RepeatUnit::Day:
      unit = "day";
      break;
    case RepeatUnit::Week:
      unit = "week";
      break;
    case RepeatUnit::Month:
      unit = "month";
      break;
    case RepeatUnit::Year:
      unit = "year";
      break;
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

// Takes the unit by name. An unknown name gives an empty string, which RemindersPage treats as a
// reminder that does not repeat.
std::string RepeatShown(std::int64_t count, std::string_view unit) {
  std::optional<dateparse::RepeatUnit> u = dateparse::RepeatUnitNamed(unit);
  if (!u) return {};
  return RepeatText(dateparse::Repeat{count, *u});
}

namespace {

std::string ZoneNow(const dateparse::Zone& zone, std::chrono::sys_seconds now) {
  return fmt::format("it is {} there", ReminderTime(now, zone));
}

// The text cut to at most `limit` bytes on a character boundary, backticks
// turned into apostrophes, so it stays inside its inline code.
std::string Shown(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) out += c == '`' ? '\'' : c;
  if (out.size() <= limit) return out;
  // out[cut] is the first byte to go. While it is a UTF-8 continuation byte (10xxxxxx) the cut
  // would split a character, so it moves back: with a limit of 64 and a two-byte character at 63
  // and 64, the cut lands on 63. The ellipsis is added on top of the limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out + "\u2026";
}

}  // namespace

std::string TimeZoneShown(const std::optional<dateparse::Zone>& zone, std::chrono::sys_seconds now) {
  if (!zone) {
    return fmt::format(
        "You have set no time zone: your reminders are read in the server's ({}). Set yours with "
        "timezone followed by its name, e.g. timezone America/New_York",
        ZoneNow(dateparse::Zone::Local(), now));
  }
  return fmt::format("Your time zone is {} ({})", zone->Name(), ZoneNow(*zone, now));
}

std::string TimeZoneSet(const dateparse::Zone& zone, std::chrono::sys_seconds now) {
  return fmt::format("Your time zone is now {} ({}).", zone.Name(), ZoneNow(zone, now));
}

std::string UnknownTimeZone(std::string_view name, const std::vector<std::string>& closest) {
  std::string reply = fmt::format("There is no time zone `{}`.", Shown(name, 64));
  if (!closest.empty()) {
    reply += " The closest names:";
    for (std::size_t i = 0; i < closest.size(); ++i) reply += (i == 0 ? " " : ", ") + closest[i];
  }
  return reply;
}

std::optional<std::size_t> PageNumber(std::string_view word) {
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
  // The whole word must be digits: "2x" stops before its end, and a sign fails because n is
  // unsigned. Zero is refused since pages count from 1, and nine characters at most keep the value
  // below 1,000,000,000.
  if (error != std::errc() || end != word.data() + word.size() || n == 0 || word.size() > 9) return std::nullopt;
  return n;
}

// Builds all the pages and shows one. The page must be at least 1, as PageNumber ensures: 0 would
// pass the upper check and then index before the first page.
discord::Embed RemindersPage(const std::vector<ListedReminder>& reminders, std::size_t page) {
  // Pages fill the description up to a margin under Discord's 4,096
  // characters (bytes are never fewer than characters).
  constexpr std::size_t kPageBytes = 3900;
  std::vector<std::string> pages;
  for (const ListedReminder& r : reminders) {
    std::string entry = fmt::format("**{}** \u00b7 {}{}\n`{}`\n", r.Number, r.When,
                                    r.Repeats.empty() ? std::string() : " \u00b7 " + r.Repeats, Shown(r.Text, 300));
    // An entry is never split over two pages: with 3,800 bytes on the page, one of 150 would make
    // 3,950 and so opens the next page. Shown's limit of 300 keeps the member's text far below a
    // page.
    if (pages.empty() || pages.back().size() + entry.size() > kPageBytes) pages.emplace_back();
    pages.back() += entry;
  }
  discord::Embed embed;
  embed.Title = "Your reminders here";
  // Has to come before the range check, or an empty list would be answered with "There is no page
  // 1: your reminders fill 0."
  if (pages.empty()) {
    embed.Description = "You have no waiting reminders here.";
    return embed;
  }
  if (page > pages.size()) {
    embed.Description = fmt::format("There is no page {}: your reminders fill {}.", page, pages.size());
    return embed;
  }
  embed.Description = pages[page - 1];
  embed.Footer = discord::EmbedFooter{
      .Text = fmt::format("Page {} of {} \u00b7 forget <number> cancels one", page, pages.size()), .IconURL = {}};
  return embed;
}

std::string ReminderCapReached(std::int64_t cap) {
  return fmt::format(
      "You have {} reminders waiting already, the most one member may have: this one is not stored. "
      "Add it again once one of them has been delivered, or cancel one with forget.",
      cap);
}

}  // namespace halcy::exts
