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
// begins at most 5 characters (not bytes) after the end of the previous one
// joins it, the rest of the text is ignored. The phrase runs from the start of the cluster's
// first match to the end of its last and is always an exact substring of the
// text; the parts of the cluster combine into one point in time ("next
// tuesday at 3pm", "at 9am tomorrow", "tomorrow 10:15").
//
// Everything is computed in the process's local zone (TZ), the zone of the
// base time. Incomplete expressions resolve forward, as a person setting a
// reminder means them:
//   - a clock time without a day is its next occurrence: today, or tomorrow
//     when it has passed. An hour without am/pm ("at 9") is the nearer of
//     9:00 and 21:00 that lies ahead; 1 to 6 alone are always afternoon
//     hours ("at 2" at 14:30 is 14:00 tomorrow); 12 is noon or midnight,
//     whichever comes first;
//   - with a day, an hour without am/pm from 1 to 6 is in the afternoon
//     ("friday at 5" is 17:00), from 7 to 11 in the morning, 12 is noon; a
//     part of the day decides it where one is given ("at 8 tonight");
//   - a weekday is its next occurrence, 1 to 7 days ahead, also with "next"
//     or "on"; "this friday" is 0 to 6 days ahead; "friday next week" and
//     "friday after next" are the Friday of the following week (weeks begin
//     on Monday); "last friday" is 1 to 7 days back;
//   - a date without a year that has passed this year is next year's (29
//     February the next leap year's); "the 15th" that has passed this month
//     is next month's; today's date without a clock time is "later today".
// Defaults where the text names no clock time:
//   - a day ("tomorrow", "friday", "december 25", "the 15th", "end of the
//     month") is at 9:00;
//   - "today" and "later today" are 3 hours from now, at most 23:59 today;
//   - "first thing" 8:00, "morning" 9:00, "noon"/"midday"/"lunch" 12:00,
//     "afternoon" 15:00, "end of the day"/"eod" 17:00, "evening" 18:00,
//     "tonight"/"night" 20:00 ("tonight" after 20:00 is an hour from now),
//     "midnight" 0:00 at the end of the day;
//   - "this weekend"/"the weekend" is Saturday 10:00 (Sunday once Saturday
//     has passed), "next weekend" the Saturday of the following week;
//     "end of the week" is Friday;
//   - "in december" is the 1st, "mid december" the 15th, "late december"
//     the 25th; "the start of next month" the 1st of next month;
//   - "next week", "next month", "next year" are one week, month or year from
//     now at the same clock time, like "in a week";
//   - durations ("in 2 hours", "in 1h30m", "in a couple of days", "5
//     minutes from now") count from the base time: hours, minutes and
//     seconds as elapsed time (so "in 2 hours" is 7200 s, also across a
//     daylight-saving change), days, weeks, months and years on the calendar
//     (the same clock time 3 days later; a month after 31 January is the
//     last day of February). "a couple" is 2, "a few" and "several" 3, "in a
//     bit" half an hour, "in a while" an hour;
//   - past expressions ("5 minutes ago", "yesterday", "last friday", "last
//     week") give the past; days in the past keep the base's clock time,
//     "last night" is 20:00 yesterday.
// Texts without a time give nothing: plain numbers ("buy 2 apples",
// "room 101", "version 3.5", "1/2 the bill"), and words that only sometimes
// name a time ("a second opinion", "I may be late", "the sun", "sat exam",
// "the 3rd floor", "about 5 topics") in ordinary use. A duration without
// "in", "after", "from now", "later" or "ago" counts only in digits at the
// start of the text or after "me" ("10 mins check the oven"); "for 30
// minutes" says how long, not when.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/dateparse/parts.hpp"
#include "pkg/dateparse/scan.hpp"
#include "pkg/dateparse/zone.hpp"
#include "support/error.hpp"

namespace halcy::dateparse {

struct Match {
  std::string phrase;                          // exact substring of the text
  std::size_t offset = 0;                      // byte offset of the phrase in the text
  std::chrono::system_clock::time_point time;  // the point in time meant (the first, when it repeats)
  std::optional<Repeat> repeat;                // "every monday", "daily at 9": how often it comes again
  std::optional<Zone> zone;                    // the zone the text named ("at 3pm UTC"), if any
};

// Parses relative to base, in the given zone (the process's local zone, TZ,
// unless told otherwise); a zone named in the text ("at 9am PST", "14:00
// Europe/Berlin", "3pm UTC+2") wins over it. Error (a time the clock cannot
// hold, such as "in 900000 years": kOutOfRange; a date the calendar lacks,
// such as "2027-02-29": kNoSuchDate) | nothing found | the match.
[[nodiscard]] halcy::Result<std::optional<Match>> Parse(std::string_view text,
                                                        std::chrono::system_clock::time_point base,
                                                        const Zone& zone = Zone::Local());

// The stored name of a unit ("minute", "hour", "day", "week", "month",
// "year") and back.
std::string_view RepeatUnitName(RepeatUnit unit);
std::optional<RepeatUnit> RepeatUnitNamed(std::string_view name);

}  // namespace halcy::dateparse
