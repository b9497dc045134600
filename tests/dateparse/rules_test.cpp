// Each category of expressions: the phrase found and the time it means,
// read from Wednesday 2027-03-10 14:30:00 in a zone without daylight saving
// time.
#include <gtest/gtest.h>

#include <string>

#include "pkg/dateparse/dateparse.hpp"
#include "tests/dateparse/local_zone.hpp"

namespace halcy::dateparse {
namespace {

using testing::Local;
using testing::ScopedZone;
using testing::Stamp;

// One text and what Parse must make of it. The time is held as a string so that a failure shows
// two readable clock times instead of raw tick counts.
struct Case {
  const char* text;
  const char* phrase;  // the phrase found
  // In the form Stamp writes, "YYYY-MM-DD HH:MM:SS", and compared to the second.
  const char* time;    // its local reading
};

// GoogleTest builds a new fixture for each TEST_F, so the zone is set before a test's body runs
// and put back after it, even when an assertion ends the body early.
class RulesTest : public ::testing::Test {
 protected:
  // Taking the array by reference lets the compiler deduce N, so each test can pass a table of its
  // own length and the loop below still knows where it ends.
  template <std::size_t N>
  void Check(const Case (&cases)[N]) {
    // Computed inside the method, when zone_ is already in force; a static or global base would be
    // converted in whatever zone the process started with.
    const auto base = Local(2027, 3, 10, 14, 30);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const Result<std::optional<Match>> r = Parse(c.text, base);
      // Two separate checks: an error means a time was read but refused, an empty value means no
      // time was found. Either one leaves Check at once, so later cases do not run, while the
      // EXPECT lines below let the loop go on.
      ASSERT_TRUE(r.has_value()) << r.error().text();
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->phrase, c.phrase);
      EXPECT_EQ(Stamp((*r)->time), c.time);
    }
  }

  // POSIX writes offsets with the sign reversed, so this is 5:30 ahead of UTC. The string carries
  // no daylight saving rule, so adding days never shifts the hour.
  ScopedZone zone_{"XST-05:30"};
};

TEST_F(RulesTest, Durations) {
  // Vague amounts have fixed values: "a few" is 3, "a bit" is 30 minutes, "a little while" is an
  // hour. A bare number after hours counts as minutes, so "1h30" is 14:30 plus 1:30, or 16:00.
  // Days, weeks and months keep the base's clock time instead of falling back to a morning hour.
  const Case cases[] = {
      {"in 5 minutes", "in 5 minutes", "2027-03-10 14:35:00"},
      {"in 2 hours", "in 2 hours", "2027-03-10 16:30:00"},
      {"in an hour", "in an hour", "2027-03-10 15:30:00"},
      {"in half an hour", "in half an hour", "2027-03-10 15:00:00"},
      {"in a week", "in a week", "2027-03-17 14:30:00"},
      {"in 1 hour and 30 minutes", "in 1 hour and 30 minutes", "2027-03-10 16:00:00"},
      {"in 90 seconds", "in 90 seconds", "2027-03-10 14:31:30"},
      {"in 2h", "in 2h", "2027-03-10 16:30:00"},
      {"in 1h30m", "in 1h30m", "2027-03-10 16:00:00"},
      {"in 1h30", "in 1h30", "2027-03-10 16:00:00"},
      {"in 10 mins", "in 10 mins", "2027-03-10 14:40:00"},
      {"in 3 days", "in 3 days", "2027-03-13 14:30:00"},
      {"in 2 weeks", "in 2 weeks", "2027-03-24 14:30:00"},
      {"in 6 months", "in 6 months", "2027-09-10 14:30:00"},
      {"in a couple of hours", "in a couple of hours", "2027-03-10 16:30:00"},
      {"in a few minutes", "in a few minutes", "2027-03-10 14:33:00"},
      {"5 minutes from now", "5 minutes from now", "2027-03-10 14:35:00"},
      {"in twenty-five minutes", "in twenty-five minutes", "2027-03-10 14:55:00"},
      {"in thirty five minutes", "in thirty five minutes", "2027-03-10 15:05:00"},
      {"in an hour and a half", "in an hour and a half", "2027-03-10 16:00:00"},
      {"in 2.5 hours", "in 2.5 hours", "2027-03-10 17:00:00"},
      {"in 2 hours, 15 minutes", "in 2 hours, 15 minutes", "2027-03-10 16:45:00"},
      {"in a fortnight", "in a fortnight", "2027-03-24 14:30:00"},
      // A range counts from its first number.
      {"in 10 to 15 minutes", "in 10 to 15 minutes", "2027-03-10 14:40:00"},
      {"in 2-3 days", "in 2-3 days", "2027-03-12 14:30:00"},
      {"in a bit", "in a bit", "2027-03-10 15:00:00"},
      {"in a little while", "in a little while", "2027-03-10 15:30:00"},
      {"after 30 minutes", "after 30 minutes", "2027-03-10 15:00:00"},
      {"2 hours later", "2 hours later", "2027-03-10 16:30:00"},
      {"10 mins check the oven", "10 mins", "2027-03-10 14:40:00"},
      {"remind me 15 minutes to stretch", "15 minutes", "2027-03-10 14:45:00"},
      // A month later on a shorter month is its last day.
      {"in 1 month", "in 1 month", "2027-04-10 14:30:00"},
  };
  Check(cases);
}

// Uses its own base instead of Check, whose base on the 10th exists in each month and could not
// show the shortening. From 31 January a month on would be 31 February, so the result is the 28th,
// 2027 not being a leap year.
TEST_F(RulesTest, MonthsKeepTheDayOrTheMonthsLastDay) {
  const auto base = Local(2027, 1, 31, 10, 0);
  const Result<std::optional<Match>> r = Parse("in a month", base);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(Stamp((*r)->time), "2027-02-28 10:00:00");
}

TEST_F(RulesTest, ClockTimes) {
  // A clock time already past moves to the next day. "at 9" at 14:30 has missed 09:00 but not
  // 21:00, so it is tonight; "at 2" is taken as 14:00, half an hour gone, so it becomes tomorrow's
  // 14:00 and not 02:00 in the night. In "at 10 to 5" the first number is minutes before the hour,
  // giving 16:50.
  const Case cases[] = {
      {"at 5pm", "at 5pm", "2027-03-10 17:00:00"},
      {"at 5:30 pm", "at 5:30 pm", "2027-03-10 17:30:00"},
      {"at 17:30", "at 17:30", "2027-03-10 17:30:00"},
      {"17:30", "17:30", "2027-03-10 17:30:00"},
      // An hour without am/pm is its next reading; 1 to 6 are afternoons.
      {"at 9", "at 9", "2027-03-10 21:00:00"},
      {"at 2", "at 2", "2027-03-11 14:00:00"},
      {"at 9am", "at 9am", "2027-03-11 09:00:00"},
      {"at noon", "at noon", "2027-03-11 12:00:00"},
      {"at midnight", "at midnight", "2027-03-11 00:00:00"},
      {"tonight", "tonight", "2027-03-10 20:00:00"},
      {"this evening", "this evening", "2027-03-10 18:00:00"},
      {"in the morning", "in the morning", "2027-03-11 09:00:00"},
      {"tomorrow morning", "tomorrow morning", "2027-03-11 09:00:00"},
      {"first thing tomorrow", "first thing tomorrow", "2027-03-11 08:00:00"},
      {"at half past four", "at half past four", "2027-03-10 16:30:00"},
      {"quarter to five", "quarter to five", "2027-03-10 16:45:00"},
      {"at ten past seven", "at ten past seven", "2027-03-10 19:10:00"},
      {"at 10 to 5", "at 10 to 5", "2027-03-10 16:50:00"},
      {"at five thirty", "at five thirty", "2027-03-10 17:30:00"},
      {"at 5 o'clock", "at 5 o'clock", "2027-03-10 17:00:00"},
      {"at 8 p.m.", "at 8 p.m.", "2027-03-10 20:00:00"},
      {"@6pm", "@6pm", "2027-03-10 18:00:00"},
      {"at 7 in the evening", "at 7 in the evening", "2027-03-10 19:00:00"},
      {"at 12am", "at 12am", "2027-03-11 00:00:00"},
      {"at 0700", "at 0700", "2027-03-11 07:00:00"},
      {"by eod", "by eod", "2027-03-10 17:00:00"},
      {"at 3.30", "at 3.30", "2027-03-10 15:30:00"},
  };
  Check(cases);
}

TEST_F(RulesTest, Days) {
  // The hour depends on the kind of day: 09:00 for a named day, 10:00 for a weekend, 20:00 for a
  // night, and the base's own 14:30 for "next week" and "next month". "today" lands three hours
  // after the base. "next monday" is the nearest Monday, the 15th, but "next weekend" skips the
  // coming one and gives the 20th.
  const Case cases[] = {
      {"today", "today", "2027-03-10 17:30:00"},
      {"later today", "later today", "2027-03-10 17:30:00"},
      {"tomorrow", "tomorrow", "2027-03-11 09:00:00"},
      {"tmrw", "tmrw", "2027-03-11 09:00:00"},
      {"the day after tomorrow", "the day after tomorrow", "2027-03-12 09:00:00"},
      {"on friday", "on friday", "2027-03-12 09:00:00"},
      {"friday", "friday", "2027-03-12 09:00:00"},
      // Today's weekday is next week's.
      {"wednesday", "wednesday", "2027-03-17 09:00:00"},
      {"next monday", "next monday", "2027-03-15 09:00:00"},
      {"monday next week", "monday next week", "2027-03-15 09:00:00"},
      {"friday after next", "friday after next", "2027-03-19 09:00:00"},
      {"this weekend", "this weekend", "2027-03-13 10:00:00"},
      {"next weekend", "next weekend", "2027-03-20 10:00:00"},
      {"next week", "next week", "2027-03-17 14:30:00"},
      {"next month", "next month", "2027-04-10 14:30:00"},
      {"end of the month", "end of the month", "2027-03-31 09:00:00"},
      {"friday night", "friday night", "2027-03-12 20:00:00"},
      {"on sat", "on sat", "2027-03-13 09:00:00"},
      {"thurs", "thurs", "2027-03-11 09:00:00"},
  };
  Check(cases);
}

TEST_F(RulesTest, Dates) {
  // A written year is kept even when the date has passed, so 2027-01-15 stays in January 2027
  // while 1/15 moves to 2028. With slashes the month comes first unless that is impossible: 25/12
  // can only be 25 December. A month alone means its 1st, and "mid" its 15th.
  const Case cases[] = {
      {"on december 25", "on december 25", "2027-12-25 09:00:00"},
      {"on 25 dec", "on 25 dec", "2027-12-25 09:00:00"},
      // Past this year: next year's.
      {"jan 3rd", "jan 3rd", "2028-01-03 09:00:00"},
      {"the 15th", "the 15th", "2027-03-15 09:00:00"},
      // Past this month: next month's.
      {"on the 5th", "on the 5th", "2027-04-05 09:00:00"},
      {"on 2027-01-15", "on 2027-01-15", "2027-01-15 09:00:00"},
      {"on 1/15", "on 1/15", "2028-01-15 09:00:00"},
      {"on 12/25/2027", "on 12/25/2027", "2027-12-25 09:00:00"},
      {"25/12", "25/12", "2027-12-25 09:00:00"},
      {"on 15.04.2027", "on 15.04.2027", "2027-04-15 09:00:00"},
      {"2027-06-01T10:00", "2027-06-01T10:00", "2027-06-01 10:00:00"},
      {"the 25th of december", "the 25th of december", "2027-12-25 09:00:00"},
      {"december 25, 2028", "december 25, 2028", "2028-12-25 09:00:00"},
      {"may 5th", "may 5th", "2027-05-05 09:00:00"},
      {"on the twenty-fifth", "on the twenty-fifth", "2027-03-25 09:00:00"},
      {"christmas", "christmas", "2027-12-25 09:00:00"},
      {"new year's eve", "new year's eve", "2027-12-31 09:00:00"},
      {"in december", "in december", "2027-12-01 09:00:00"},
      {"mid april", "mid april", "2027-04-15 09:00:00"},
      {"the start of next month", "the start of next month", "2027-04-01 09:00:00"},
      {"by the end of next month", "by the end of next month", "2027-04-30 09:00:00"},
      {"the 3rd of next month", "the 3rd of next month", "2027-04-03 09:00:00"},
      // 29 February waits for a leap year.
      {"on feb 29", "on feb 29", "2028-02-29 09:00:00"},
  };
  Check(cases);
}

TEST_F(RulesTest, CombinationsInEitherOrder) {
  // One part gives the day and the other the clock time, whichever comes first. A day changes how
  // an open hour is read: "at 9" alone is 21:00 tonight, but "tomorrow at 9" is 09:00. Midnight
  // closes the named day, so Monday the 15th at midnight is 00:00 on the 16th.
  const Case cases[] = {
      {"next tuesday at 3pm", "next tuesday at 3pm", "2027-03-16 15:00:00"},
      {"at 9am tomorrow", "at 9am tomorrow", "2027-03-11 09:00:00"},
      {"tomorrow 10:15", "tomorrow 10:15", "2027-03-11 10:15:00"},
      {"at 5pm on friday", "at 5pm on friday", "2027-03-12 17:00:00"},
      // With a day, 1 to 6 are afternoon hours and 7 to 11 morning ones.
      {"tomorrow at 5", "tomorrow at 5", "2027-03-11 17:00:00"},
      {"tomorrow at 9", "tomorrow at 9", "2027-03-11 09:00:00"},
      {"in 3 days at 5pm", "in 3 days at 5pm", "2027-03-13 17:00:00"},
      {"on march 20 at noon", "on march 20 at noon", "2027-03-20 12:00:00"},
      {"friday, 3pm", "friday, 3pm", "2027-03-12 15:00:00"},
      {"2027-04-02 at 14:00", "2027-04-02 at 14:00", "2027-04-02 14:00:00"},
      {"tomorrow at 3 in the afternoon", "tomorrow at 3 in the afternoon", "2027-03-11 15:00:00"},
      {"monday at midnight", "monday at midnight", "2027-03-16 00:00:00"},
  };
  Check(cases);
}

// Parse returns times before the base as ordinary matches, so a caller that wants future times has
// to compare them itself. "yesterday" and "last friday" keep the base's 14:30, unlike "tomorrow"
// and "friday", which take 09:00.
TEST_F(RulesTest, PastExpressions) {
  const Case cases[] = {
      {"5 minutes ago", "5 minutes ago", "2027-03-10 14:25:00"},
      {"yesterday", "yesterday", "2027-03-09 14:30:00"},
      {"yesterday at 5pm", "yesterday at 5pm", "2027-03-09 17:00:00"},
      {"last friday", "last friday", "2027-03-05 14:30:00"},
      {"last week", "last week", "2027-03-03 14:30:00"},
      {"last night", "last night", "2027-03-09 20:00:00"},
  };
  Check(cases);
}

TEST_F(RulesTest, TextsWithoutATimeGiveNothing) {
  // Many of these hold a word or number that is a time elsewhere: "may", "march", "sun", "sat" and
  // "second" need more around them to count. "for 30 minutes" says how long, not when, although a
  // bare "15 minutes" is accepted in Durations. Loosening a rule in the parser is likely to show
  // up here first.
  const char* const texts[] = {
      "",
      "remind me to call mom",
      "buy 2 apples",
      "room 101",
      "version 3.5",
      "get a second opinion",
      "wait a second",
      "I may be late",
      "may I ask",
      "march with the band",
      "buy sun cream",
      "the sun is out",
      "send the wed invites",
      "sat exam prep",
      "take the 2nd left",
      "the 3rd floor office",
      "on the second floor",
      "first thing I need is coffee",
      "the meeting is about 5 topics",
      "find a 24/7 pharmacy",
      "pay 1/2 the bill",
      "practice piano for 30 minutes",
      "once in a while",
      "ip 192.168.0.1",
      "a5pm",
      "   ",
      "\xE2\x98\x95\xE2\x98\x95",
  };
  const auto base = Local(2027, 3, 10, 14, 30);
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Result<std::optional<Match>> r = Parse(text, base);
    // Finding nothing is a success with an empty optional, not an error, so the result itself must
    // hold a value before its content is looked at.
    ASSERT_TRUE(r.has_value());
    // The streamed phrase is evaluated only when the expectation fails, which is when a match
    // exists to be dereferenced.
    EXPECT_FALSE(r->has_value()) << (*r)->phrase;
  }
}

// The two amounts differ in size: 5000 years gives 7027, an ordinary calendar year that still lies
// beyond a 64-bit nanosecond clock, which ends in 2262, while 900000000 years is past what
// std::chrono::year can represent at all.
TEST_F(RulesTest, ATimeTheClockCannotHoldIsAnError) {
  const auto base = Local(2027, 3, 10, 14, 30);
  for (const char* text : {"in 900000000 years", "in 5000 years"}) {
    SCOPED_TRACE(text);
    const Result<std::optional<Match>> r = Parse(text, base);
    ASSERT_FALSE(r.has_value());
    // The message is spelled out, so changing its wording in the parser means changing it here
    // too.
    EXPECT_EQ(r.error().text(), "time out of range");
  }
}

}  // namespace
}  // namespace halcy::dateparse
