#pragma once
// Finds the point in time an English reminder text speaks of.
//
//   Parse("remind me in 2 hours to stretch", now)
//     -> Match{"in 2 hours", 10, now + 2h}
//
// The text is read in two rule sets, English words first and then the
// language-neutral forms (ISO dates, numeric dates and clock times), without
// regard to letter case. Each rule finds matches; the matches, ordered by
// position, form a cluster from the first one on: every following match that
// begins at most 5 characters after the end of the previous one joins it, the
// rest of the text is ignored. The phrase runs from the start of the cluster's
// first match to the end of its last and is always an exact substring of the
// text; the parts of the cluster combine into one point in time ("next
// tuesday at 3pm", "at 9am tomorrow", "tomorrow 10:15").
//
// Everything is computed in the process's local zone (TZ), the zone of the
// base time. Incomplete expressions resolve forward, as a person setting a
// reminder means them:
//   - a clock time without a day is its next occurrence: today, or tomorrow
//     when it has passed; an hour without am/pm ("at 9") is the nearer of
//     9:00 and 21:00 that lies ahead;
//   - with a day, an hour without am/pm from 1 to 6 is in the afternoon
//     ("friday at 5" is 17:00), from 7 to 11 in the morning, 12 is noon;
//   - a weekday is its next occurrence, 1 to 7 days ahead ("next friday"
//     too); "this friday" on a Friday is today;
//   - a date without a year that has passed this year is next year's; "the
//     15th" that has passed this month is next month's.
// Defaults where the text names no clock time:
//   - a future day ("tomorrow", "friday", "december 25", "the 15th",
//     "end of the month") is at 9:00;
//   - "today" and "later today" are 3 hours from now (at most 23:59 today);
//   - "morning" 9:00, "first thing" 8:00, "noon"/"midday"/"lunch" 12:00,
//     "afternoon" 15:00, "evening" 18:00, "tonight"/"night" 20:00,
//     "end of the day"/"eod" 17:00, "midnight" 0:00 at the end of the day;
//   - "this weekend"/"the weekend" is Saturday 10:00, "next weekend" the
//     Saturday of the following week;
//   - "next week", "next month", "next year" are one week, month or year from
//     now at the same clock time, like "in a week";
//   - durations ("in 2 hours", "in 1h30m", "in a couple of days") count from
//     the base time: hours, minutes and seconds as elapsed time (so "in 2
//     hours" is 7200 s, also across a daylight-saving change), days, weeks,
//     months and years on the calendar (the same clock time 3 days later);
//   - past expressions ("5 minutes ago", "yesterday", "last friday") give
//     the past; "yesterday" alone keeps the base's clock time.
// Texts without a time give nothing: plain numbers ("buy 2 apples",
// "room 101", "version 3.5") and words that only sometimes name a time
// ("a second opinion", "I may be late", "sun", "wed") in ordinary use.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::dateparse {

struct Match {
  std::string phrase;                          // exact substring of the text
  std::size_t offset = 0;                      // byte offset of the phrase in the text
  std::chrono::system_clock::time_point time;  // the point in time meant
};

// Parses relative to base, in the process's local zone (TZ). Error (a time
// the clock cannot hold, such as "in 900000 years") | nothing found | the match.
halcy::Result<std::optional<Match>> Parse(std::string_view text, std::chrono::system_clock::time_point base);

}  // namespace halcy::dateparse
