// Zones: one named in the text wins over the reader's, which wins over the
// process's; each is cut out with the rest of the phrase. Times are given in
// UTC.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "pkg/dateparse/dateparse.hpp"
#include "tests/dateparse/local_zone.hpp"

namespace halcy::dateparse {
namespace {

using namespace std::chrono;
using testing::ScopedZone;

// "YYYY-MM-DD HH:MM" in UTC.
std::string Utc(system_clock::time_point t) {
  const auto day = floor<days>(t);
  const year_month_day date(day);
  const hh_mm_ss time(floor<minutes>(t - day));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count());
}

struct ZoneCase {
  const char* text;
  const char* phrase;
  const char* utc;
};

TEST(TextZones, EveryFormIsReadAndTakenIntoThePhrase) {
  // The process runs in New York; the base is Monday 2027-01-04 12:00 UTC
  // (07:00 there).
  ScopedZone zone("America/New_York");
  const system_clock::time_point base = sys_days(2027y / 1 / 4) + 12h;
  const ZoneCase cases[] = {
      {"me at 11pm UTC to join the call", "at 11pm UTC", "2027-01-04 23:00"},
      {"at 3pm GMT", "at 3pm GMT", "2027-01-04 15:00"},
      {"at 9am utc time to stand up", "at 9am utc time", "2027-01-05 09:00"},
      {"at 9am PST tomorrow", "at 9am PST tomorrow", "2027-01-05 17:00"},
      {"at 14:00 CET", "at 14:00 CET", "2027-01-04 13:00"},
      {"at 2pm CEST", "at 2pm CEST", "2027-01-04 13:00"},
      {"9am EDT", "9am EDT", "2027-01-04 14:00"},
      {"at 2pm CST", "at 2pm CST", "2027-01-04 20:00"},
      {"at 2pm MDT", "at 2pm MDT", "2027-01-04 21:00"},
      {"at 9am BST", "at 9am BST", "2027-01-05 09:00"},
      {"at 8pm IST", "at 8pm IST", "2027-01-04 14:30"},
      {"at 6pm JST", "at 6pm JST", "2027-01-05 09:00"},
      {"at 10am AEDT", "at 10am AEDT", "2027-01-04 23:00"},
      {"at 10am AEST", "at 10am AEST", "2027-01-04 23:00"},
      {"at 3pm eastern time", "at 3pm eastern time", "2027-01-04 20:00"},
      {"tomorrow at 9am Europe/Berlin", "tomorrow at 9am Europe/Berlin", "2027-01-05 08:00"},
      {"at 9am america/new_york", "at 9am america/new_york", "2027-01-04 14:00"},
      {"at 9am Pacific/Auckland", "at 9am Pacific/Auckland", "2027-01-04 20:00"},
      // 9:00 there is the base itself: not ahead, so tomorrow's.
      {"at 9am America/Argentina/Buenos_Aires", "at 9am America/Argentina/Buenos_Aires", "2027-01-05 12:00"},
      {"at 17:00+02:00", "at 17:00+02:00", "2027-01-04 15:00"},
      {"at 5pm -05:00", "at 5pm -05:00", "2027-01-04 22:00"},
      {"at 5pm +0530", "at 5pm +0530", "2027-01-05 11:30"},
      {"at 10am UTC+2", "at 10am UTC+2", "2027-01-05 08:00"},
      {"at 10am UTC+05:30", "at 10am UTC+05:30", "2027-01-05 04:30"},
      {"at 9am GMT-5", "at 9am GMT-5", "2027-01-04 14:00"},
      // Not zones: the minus of a range (its end is the time read), and
      // words that only look like one.
      {"tomorrow 10-11:30 meeting", "tomorrow 10-11:30", "2027-01-05 16:30"},
      {"at 5pm and/or later", "at 5pm", "2027-01-04 22:00"},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::optional<Match>> r = Parse(c.text, base);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->phrase, c.phrase);
    EXPECT_EQ(Utc((*r)->time), c.utc);
  }
}

TEST(TextZones, TheZoneNamedIsHandedBack) {
  ScopedZone zone("UTC0");
  const system_clock::time_point base = sys_days(2027y / 1 / 4) + 12h;
  const Result<std::optional<Match>> named = Parse("at 9am PST", base);
  ASSERT_TRUE(named && *named && (*named)->zone);
  EXPECT_EQ((*named)->zone->Name(), "America/Los_Angeles");
  const Result<std::optional<Match>> offset = Parse("at 9am UTC-3", base);
  ASSERT_TRUE(offset && *offset && (*offset)->zone);
  EXPECT_EQ((*offset)->zone->Name(), "UTC-03:00");
  const Result<std::optional<Match>> none = Parse("at 9am", base);
  ASSERT_TRUE(none && *none);
  EXPECT_FALSE((*none)->zone);
}

TEST(TextZones, TheReadersZoneAcrossDaylightSavingChanges) {
  // The process runs in UTC; the reader lives in New York, which moves its
  // clocks on 14 March and 7 November 2027.
  ScopedZone zone("UTC0");
  const Zone new_york = *Zone::Named("America/New_York");
  const ZoneCase cases[] = {
      {"tomorrow at 9am", "", "2027-03-14 13:00"},  // from Saturday 13 March, 20:00 UTC
      {"tomorrow at 9am", "", "2027-11-07 14:00"},  // from Saturday 6 November, 20:00 UTC
  };
  const system_clock::time_point bases[] = {sys_days(2027y / 3 / 13) + 20h, sys_days(2027y / 11 / 6) + 20h};
  for (int i = 0; i < 2; ++i) {
    const Result<std::optional<Match>> r = Parse(cases[i].text, bases[i], new_york);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(Utc((*r)->time), cases[i].utc);
  }
  // A zone in the text wins over the reader's.
  const Result<std::optional<Match>> r = Parse("tomorrow at 9am UTC", bases[0], new_york);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(Utc((*r)->time), "2027-03-14 09:00");
  // "today" is the reader's today: 21:00 UTC on 13 March is 16:00 in New
  // York, so "at 5pm" is an hour on, not tomorrow.
  const Result<std::optional<Match>> five = Parse("at 5pm", sys_days(2027y / 3 / 13) + 21h, new_york);
  ASSERT_TRUE(five && *five);
  EXPECT_EQ(Utc((*five)->time), "2027-03-13 22:00");
}

TEST(TextZones, NamesAreFoundWhateverTheirCaseAndCloseOnesSuggested) {
  for (auto [typed, name] :
       {std::pair{"America/New_York", "America/New_York"}, std::pair{"europe/BERLIN", "Europe/Berlin"},
        std::pair{"UTC", "UTC"}, std::pair{"utc+05:30", "UTC+05:30"}, std::pair{"UTC-8", "UTC-08:00"}}) {
    SCOPED_TRACE(typed);
    std::optional<Zone> zone = Zone::Named(typed);
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->Name(), name);
    EXPECT_EQ(Zone::Named(zone->Name()), zone);
  }
  for (const char* unknown : {"America/New_Yrok", "Mars/Olympus", "", "UTC+15", "posixrules"}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(Zone::Named(unknown));
  }
  const std::vector<std::string> close = ClosestZoneNames("America/New_Yrok", 3);
  ASSERT_EQ(close.size(), 3u);
  EXPECT_EQ(close[0], "America/New_York");
  EXPECT_EQ(ClosestZoneNames("tokyo", 1), std::vector<std::string>{"Asia/Tokyo"});
}

}  // namespace
}  // namespace halcy::dateparse
