// Repeating times: the forms, their first occurrence, and each next one on
// the reader's wall clock across daylight-saving changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "pkg/dateparse/dateparse.hpp"
#include "tests/dateparse/local_zone.hpp"

namespace halcy::dateparse {
namespace {

using namespace std::chrono;
using testing::Local;
using testing::ScopedZone;
using testing::Stamp;

// "YYYY-MM-DD HH:MM" in UTC.
std::string Utc(system_clock::time_point t) {
  // Flooring to whole days gives midnight UTC of the instant's date, since system_clock counts
  // from the UTC epoch; what is left after subtracting it is the time of day. The process's local
  // zone plays no part.
  const auto day = floor<days>(t);
  const year_month_day date(day);
  // Seconds are cut off here, so the expected strings compare to the minute.
  const hh_mm_ss time(floor<minutes>(t - day));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count());
}

TEST(Repeats, FormsAndTheirFirstOccurrence) {
  // Set before Local runs, because mktime reads the zone in force at that moment. In a POSIX zone
  // string the sign is reversed: -05:30 means 5:30 ahead of UTC.
  ScopedZone zone("XST-05:30");
  const auto base = Local(2027, 3, 10, 14, 30);  // a Wednesday
  struct Case {
    const char* text;
    const char* phrase;
    const char* first;
    Repeat repeat;
  };
  // A weekday's first occurrence may still be today: from 14:30 on a Wednesday, 5pm falls on the
  // same day, while 9am has passed and waits until the 17th. The count does not delay a named day
  // or hour: "every other friday" starts on the coming Friday, the 12th. Without one it counts
  // from the base, so "every other week" starts two weeks on, the 24th, at 14:30.
  const Case cases[] = {
      {"me every monday at 9am to water", "every monday at 9am", "2027-03-15 09:00:00", {1, RepeatUnit::Week}},
      {"every wednesday at 5pm", "every wednesday at 5pm", "2027-03-10 17:00:00", {1, RepeatUnit::Week}},
      {"every wednesday at 9am", "every wednesday at 9am", "2027-03-17 09:00:00", {1, RepeatUnit::Week}},
      {"every other friday", "every other friday", "2027-03-12 09:00:00", {2, RepeatUnit::Week}},
      {"every 2 hours drink water", "every 2 hours", "2027-03-10 16:30:00", {2, RepeatUnit::Hour}},
      {"every 30 minutes", "every 30 minutes", "2027-03-10 15:00:00", {30, RepeatUnit::Minute}},
      {"every 3 days at 8am", "every 3 days at 8am", "2027-03-11 08:00:00", {3, RepeatUnit::Day}},
      {"every day at 3pm", "every day at 3pm", "2027-03-10 15:00:00", {1, RepeatUnit::Day}},
      {"every other week", "every other week", "2027-03-24 14:30:00", {2, RepeatUnit::Week}},
      {"every month", "every month", "2027-04-10 14:30:00", {1, RepeatUnit::Month}},
      {"every morning stretch", "every morning", "2027-03-11 09:00:00", {1, RepeatUnit::Day}},
      // An open hour is the nearer of its readings, as in "at 9".
      {"daily at 9", "daily at 9", "2027-03-10 21:00:00", {1, RepeatUnit::Day}},
      {"daily at 9am", "daily at 9am", "2027-03-11 09:00:00", {1, RepeatUnit::Day}},
      {"daily", "daily", "2027-03-11 14:30:00", {1, RepeatUnit::Day}},
      {"weekly on friday at 10am", "weekly on friday at 10am", "2027-03-12 10:00:00", {1, RepeatUnit::Week}},
      {"weekly", "weekly", "2027-03-17 14:30:00", {1, RepeatUnit::Week}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::optional<Match>> r = Parse(c.text, base);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->phrase, c.phrase);
    EXPECT_EQ(Stamp((*r)->time), c.first);
    // A missing repeat ends the test here, before the next line dereferences it.
    ASSERT_TRUE((*r)->repeat);
    EXPECT_EQ(*(*r)->repeat, c.repeat);
  }
  // A plain duration must leave repeat empty, which is what tells a single time from a repeating
  // one.
  const Result<std::optional<Match>> once = Parse("in 2 hours", base);
  ASSERT_TRUE(once && *once);
  EXPECT_FALSE((*once)->repeat);
}

TEST(Repeats, NextOccurrenceKeepsTheWallClockAcrossChanges) {
  // The zone is handed to NextOccurrence as an argument, so no TZ is set here. Results are written
  // in UTC, where a kept wall clock shows up as a shifted hour.
  const Zone new_york = *Zone::Named("America/New_York");
  struct Case {
    const char* name;
    Repeat repeat;
    system_clock::time_point previous, now;
    const char* next;
  };
  const system_clock::time_point sat_nine = sys_days(2027y / 3 / 13) + 14h;     // 09:00 EST
  const system_clock::time_point autumn_nine = sys_days(2027y / 11 / 6) + 13h;  // 09:00 EDT
  // New York's clocks go forward on 14 March 2027: 09:00 is 14:00 UTC the day before and 13:00 UTC
  // from then on, and the reverse happens on 7 November. Hours ignore this: 06:00 UTC plus two
  // hours is 08:00 UTC, though the wall clock goes from 01:00 to 04:00. Missed hours keep their
  // step from the previous time: 10:00, 12:00, 14:00, then 16:00 as the first after 15:30.
  const Case cases[] = {
      {"daily, spring change", {1, RepeatUnit::Day}, sat_nine, sat_nine + 1min, "2027-03-14 13:00"},
      {"daily, autumn change", {1, RepeatUnit::Day}, autumn_nine, autumn_nine + 1min, "2027-11-07 14:00"},
      {"weekly, spring change",
       {1, RepeatUnit::Week},
       sys_days(2027y / 3 / 8) + 14h,
       sys_days(2027y / 3 / 8) + 15h,
       "2027-03-15 13:00"},
      // Elapsed units: two real hours across the change.
      {"every 2 hours",
       {2, RepeatUnit::Hour},
       sys_days(2027y / 3 / 14) + 6h,
       sys_days(2027y / 3 / 14) + 6h,
       "2027-03-14 08:00"},
      // Occurrences missed while the bot was away are skipped.
      {"daily, missed",
       {1, RepeatUnit::Day},
       sys_days(2027y / 3 / 1) + 14h,
       sys_days(2027y / 3 / 10) + 15h,
       "2027-03-11 14:00"},
      {"every 2 hours, missed",
       {2, RepeatUnit::Hour},
       sys_days(2027y / 3 / 1) + 10h,
       sys_days(2027y / 3 / 1) + 15h + 30min,
       "2027-03-01 16:00"},
      // The 31st in a shorter month: its last day.
      {"monthly",
       {1, RepeatUnit::Month},
       sys_days(2027y / 1 / 31) + 14h,
       sys_days(2027y / 1 / 31) + 15h,
       "2027-02-28 14:00"},
      {"yearly",
       {1, RepeatUnit::Year},
       sys_days(2027y / 7 / 4) + 13h,
       sys_days(2027y / 7 / 4) + 14h,
       "2028-07-04 13:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer must lie after now, not merely after previous; the missed cases set the two far
    // apart to show it.
    std::optional<system_clock::time_point> next = NextOccurrence(c.repeat, c.previous, c.now, new_york);
    ASSERT_TRUE(next);
    EXPECT_EQ(Utc(*next), c.next);
  }
}

}  // namespace
}  // namespace halcy::dateparse
