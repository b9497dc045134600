// Daylight-saving changes: elapsed durations count real time, days and
// clock times keep the wall clock.
#include <gtest/gtest.h>

#include "pkg/dateparse/dateparse.hpp"
#include "tests/dateparse/local_zone.hpp"

namespace halcy::dateparse {
namespace {

using namespace std::chrono_literals;
using testing::Local;
using testing::ScopedZone;
using testing::Stamp;

struct ZoneCase {
  const char* zone;
  int base[5];  // local year, month, day, hour, minute
  const char* text;
  const char* time;  // local reading
};

// New York moves its clocks on 14 March and 7 November 2027, Berlin on 28
// March and 31 October 2027.
const ZoneCase kCases[] = {
    // Two hours of real time across the change: the wall clock shows three
    // in spring and one in autumn.
    {"America/New_York", {2027, 3, 14, 0, 30}, "in 2 hours", "2027-03-14 03:30:00"},
    {"America/New_York", {2027, 11, 7, 0, 30}, "in 2 hours", "2027-11-07 01:30:00"},
    {"Europe/Berlin", {2027, 3, 28, 1, 30}, "in 2 hours", "2027-03-28 04:30:00"},
    {"Europe/Berlin", {2027, 10, 31, 1, 30}, "in 2 hours", "2027-10-31 02:30:00"},
    // Tomorrow at 9 is nine on the wall clock either side of the change.
    {"America/New_York", {2027, 3, 13, 20, 0}, "tomorrow at 9", "2027-03-14 09:00:00"},
    {"America/New_York", {2027, 11, 6, 20, 0}, "tomorrow at 9", "2027-11-07 09:00:00"},
    {"Europe/Berlin", {2027, 3, 27, 20, 0}, "tomorrow at 9", "2027-03-28 09:00:00"},
    {"Europe/Berlin", {2027, 10, 30, 20, 0}, "tomorrow at 9", "2027-10-31 09:00:00"},
    // A day later is the same clock time, 23 or 25 hours on.
    {"Europe/Berlin", {2027, 3, 27, 12, 0}, "in 1 day", "2027-03-28 12:00:00"},
    {"Europe/Berlin", {2027, 10, 30, 12, 0}, "in 1 day", "2027-10-31 12:00:00"},
    // A clock time that the spring change skips comes out an hour later.
    {"America/New_York", {2027, 3, 13, 20, 0}, "tomorrow at 2:30am", "2027-03-14 03:30:00"},
};

TEST(Zones, DaylightSavingChanges) {
  for (const ZoneCase& c : kCases) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.text);
    ScopedZone zone(c.zone);
    const auto base = Local(c.base[0], c.base[1], c.base[2], c.base[3], c.base[4]);
    const Result<std::optional<Match>> r = Parse(c.text, base);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(Stamp((*r)->time), c.time);
  }
}

TEST(Zones, ElapsedHoursAreRealTimeAndDaysAreNot) {
  ScopedZone zone("Europe/Berlin");
  const auto base = Local(2027, 3, 27, 12, 0);
  const Result<std::optional<Match>> hours = Parse("in 24 hours", base);
  const Result<std::optional<Match>> day = Parse("in 1 day", base);
  ASSERT_TRUE(hours && *hours && day && *day);
  EXPECT_EQ((*hours)->time - base, 24h);
  EXPECT_EQ((*day)->time - base, 23h);
}

TEST(Zones, TheSameTextMeansTheLocalClockOfEachZone) {
  const auto base = std::chrono::sys_days{std::chrono::year(2027) / 6 / 1} + 12h;  // 12:00 UTC
  for (auto [zone, expected] :
       {std::pair{"UTC0", "2027-06-02 09:00:00"}, std::pair{"Asia/Tokyo", "2027-06-02 09:00:00"},
        std::pair{"America/New_York", "2027-06-02 09:00:00"}}) {
    SCOPED_TRACE(zone);
    ScopedZone z(zone);
    const Result<std::optional<Match>> r = Parse("tomorrow at 9am", base);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(Stamp((*r)->time), expected);
  }
}

}  // namespace
}  // namespace halcy::dateparse
