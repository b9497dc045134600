#include "internal/discord_utils/date_strings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <ostream>
#include <string>

#include "internal/discord_utils/snowflake.hpp"
#include "tests/discord_utils/local_zone.hpp"

namespace halcy::discord_utils {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::LocalZoneTest;

// The fixed "current time" of these tests: 2020-05-18 22:05:10.250 UTC.
const system_clock::time_point kNow = sys_days{2020y / May / 18} + 22h + 5min + 10s + 250ms;

struct IntervalCase {
  const char* name;
  nanoseconds ago;  // now minus the time shown; negative for the future
  const char* relative;
  const char* stamp;  // the time in UTC
};

// Test output names the case, not the record's bytes.
void PrintTo(const IntervalCase& c, std::ostream* os) {
  *os << std::chrono::duration_cast<std::chrono::milliseconds>(c.ago).count() << "ms ago";
}

const IntervalCase kIntervalCases[] = {
    {"one of each", 90061s, "1 days 1 hours 1 minutes 1 seconds  ago.", "2020-05-17 21:04:09"},
    {"exactly one hour", 1h, "1 hours  ago.", "2020-05-18 21:05:10"},
    {"zero parts left out", 48h + 3min, "2 days 3 minutes  ago.", "2020-05-16 22:02:10"},
    {"one second", 1s, "1 seconds  ago.", "2020-05-18 22:05:09"},
    {"fractions truncated", 59s + 999ms, "59 seconds  ago.", "2020-05-18 22:04:10"},
    {"just now", 0s, "Now", "2020-05-18 22:05:10"},
    {"under a second ago", 999ms, "Now", "2020-05-18 22:05:09"},
    {"under a second ahead", -999ms, "Now", "2020-05-18 22:05:11"},
    {"five seconds ahead", -5s, "-5 seconds  ago.", "2020-05-18 22:05:15"},
    {"a day and more ahead", -90061s, "-1 days -1 hours -1 minutes -1 seconds  ago.", "2020-05-19 23:06:11"},
    {"years ago", 3 * 365 * 24h + 7s, "1095 days 7 seconds  ago.", "2017-05-19 22:05:03"},
};

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, RelativeTextThenStamp) {
  const IntervalCase& c = GetParam();
  const ZonedTime t = UtcTime(kNow - c.ago);
  EXPECT_EQ(ParseDateString(t, kNow), std::string(c.relative) + "\n" + c.stamp);
}

INSTANTIATE_TEST_SUITE_P(Intervals, IntervalTest, ::testing::ValuesIn(kIntervalCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// The difference is held at the end of the nanosecond range instead of
// wrapping around into the future.
TEST(ParseDateString, SaturatesAtTheRangeOfTheClock) {
  const ZonedTime oldest = UtcTime(system_clock::time_point::min());
  EXPECT_EQ(ParseDateString(oldest, system_clock::time_point::max()),
            "106751 days 23 hours 47 minutes 16 seconds  ago.\n1677-09-21 00:12:43");
  const ZonedTime latest = UtcTime(system_clock::time_point::max());
  EXPECT_EQ(ParseDateString(latest, system_clock::time_point::min()),
            "-106751 days -23 hours -47 minutes -16 seconds  ago.\n2262-04-11 23:47:16");
}

// Discord's timestamps to the millisecond, far outside what the clock's
// nanoseconds hold, with no overflow on the way.
TEST(ParseDateString, MillisecondInstantsOfAnyYear) {
  struct Case {
    const char* name;
    sys_time<milliseconds> when;
    const char* text;
  };
  const Case cases[] = {
      {"year 1", sys_days{1y / January / 1}, "737562 days 22 hours 5 minutes 10 seconds  ago.\n0001-01-01 00:00:00"},
      {"year 0", sys_days{0y / January / 1} + 1h + 30min,
       "737928 days 20 hours 35 minutes 10 seconds  ago.\n0000-01-01 01:30:00"},
      {"year -1", sys_days{year{-1} / December / 31} + 23h,
       "737928 days 23 hours 5 minutes 10 seconds  ago.\n-0001-12-31 23:00:00"},
      {"year 1600", sys_days{1600y / March / 1},
       "153480 days 22 hours 5 minutes 10 seconds  ago.\n1600-03-01 00:00:00"},
      {"year 9999", sys_days{9999y / December / 31} + 23h + 59min + 59s + 999ms,
       "-2914496 days -1 hours -54 minutes -49 seconds  ago.\n9999-12-31 23:59:59"},
      {"same as the clock's", time_point_cast<milliseconds>(kNow) - 1h, "1 hours  ago.\n2020-05-18 21:05:10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDateString(c.when, kNow), c.text);
  }
  // The ends of the millisecond range: held, not wrapped; the stamp at the
  // calendar's end.
  const auto oldest = sys_time<milliseconds>(milliseconds(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(ParseDateString(oldest, kNow),
            "106751991167 days 7 hours 12 minutes 55 seconds  ago.\n-32767-01-01 00:00:00");
  const auto latest = sys_time<milliseconds>(milliseconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_TRUE(ParseDateString(latest, kNow).ends_with("\n32767-12-31 23:59:59")) << ParseDateString(latest, kNow);
}

TEST(ParseDateString, ReadsTheHostClock) {
  const std::string text = ParseDateString(UtcTime(system_clock::now() - 2h - 500ms));
  EXPECT_TRUE(text.starts_with("2 hours  ago.\n")) << text;
}

// The stamp is written in the time's own zone: a creation time decoded from
// an ID in the local zone, a timestamp from Discord in its UTC offset.
class StampZoneTest : public LocalZoneTest {};

TEST_F(StampZoneTest, EachTimeKeepsItsZone) {
  const SnowflakeParts created = ParseSnowflake(175928847299117063);
  const auto now = created.CreationTime.Time + 1h;
  EXPECT_EQ(ParseDateString(created.CreationTime, now), "1 hours  ago.\n2016-04-30 16:48:25");

  // A timestamp Discord sent ("2016-04-30T11:18:25.000000+00:00"), in UTC.
  const ZonedTime joined = UtcTime(created.CreationTime.Time);
  EXPECT_EQ(ParseDateString(joined, now), "1 hours  ago.\n2016-04-30 11:18:25");

  EXPECT_EQ(ParseDateString(LocalTime(joined.Time), now), "1 hours  ago.\n2016-04-30 16:48:25");
}

}  // namespace
}  // namespace halcy::discord_utils
