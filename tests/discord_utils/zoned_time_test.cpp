#include "internal/discord_utils/zoned_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/discord_utils/local_zone.hpp"

namespace halcy::discord_utils {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct TimestampCase {
  const char* text;
  nanoseconds since_epoch;
  minutes offset;
  const char* stamp;
};

constexpr sys_days kMarch4 = sys_days{2021y / March / 4};

const TimestampCase kValid[] = {
    {"2021-03-04T05:06:07.123000+00:00", (kMarch4 + 5h + 6min + 7s + 123ms).time_since_epoch(), 0min,
     "2021-03-04 05:06:07"},
    {"2021-03-04T05:06:07+00:00", (kMarch4 + 5h + 6min + 7s).time_since_epoch(), 0min, "2021-03-04 05:06:07"},
    {"2021-03-04T05:06:07Z", (kMarch4 + 5h + 6min + 7s).time_since_epoch(), 0min, "2021-03-04 05:06:07"},
    {"2021-03-04T05:06:07.5+02:00", (kMarch4 + 3h + 6min + 7s + 500ms).time_since_epoch(), 120min,
     "2021-03-04 05:06:07"},
    {"2021-03-04T01:06:07-07:30", (kMarch4 + 8h + 36min + 7s).time_since_epoch(), -450min, "2021-03-04 01:06:07"},
    // Digits past the nanosecond are dropped.
    {"2021-03-04T05:06:07.1234567891+00:00", (kMarch4 + 5h + 6min + 7s + 123456789ns).time_since_epoch(), 0min,
     "2021-03-04 05:06:07"},
    {"2024-02-29T23:59:59.999999+00:00", (sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999us)
                                             .time_since_epoch(),
     0min, "2024-02-29 23:59:59"},
};

TEST(ParseTimestamp, ReadsDiscordTimestamps) {
  for (const TimestampCase& c : kValid) {
    SCOPED_TRACE(c.text);
    const Result<ZonedTime> t = ParseTimestamp(c.text);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    EXPECT_EQ(t->Time.time_since_epoch(), c.since_epoch);
    EXPECT_EQ(t->Offset, std::optional<minutes>(c.offset));
    EXPECT_EQ(FormatStamp(*t), c.stamp);
  }
}

TEST(ParseTimestamp, RefusesMalformedText) {
  const char* const invalid[] = {
      "",
      "2021-03-04",
      "2021-03-04T05:06:07",          // no zone
      "2021-03-04 05:06:07+00:00",    // blank instead of T
      "2021-13-04T05:06:07+00:00",    // month
      "2021-02-29T05:06:07+00:00",    // not a leap year
      "2021-03-04T24:00:00+00:00",    // hour
      "2021-03-04T05:60:07+00:00",    // minute
      "2021-03-04T05:06:60+00:00",    // second
      "2021-03-04T05:06:07.+00:00",   // empty fraction
      "2021-03-04T05:06:07+0000",     // offset without colon
      "2021-03-04T05:06:07+24:00",    // offset hour
      "2021-03-04T05:06:07+00:00 ",   // trailing text
      "2021-3-04T05:06:07+00:00",     // short field
      "9999-03-04T05:06:07+00:00",    // past the clock's range
  };
  for (const char* text : invalid) {
    EXPECT_FALSE(ParseTimestamp(text).has_value()) << text;
  }
  EXPECT_EQ(ParseTimestamp("x").error().text(), "invalid timestamp \"x\"");
}

class FormatStampTest : public testing::LocalZoneTest {};

TEST_F(FormatStampTest, WritesTheTimeInItsOwnZone) {
  const system_clock::time_point t = kMarch4 + 5h + 6min + 7s + 900ms;
  EXPECT_EQ(FormatStamp(UtcTime(t)), "2021-03-04 05:06:07");
  EXPECT_EQ(FormatStamp(LocalTime(t)), "2021-03-04 10:36:07");
  EXPECT_EQ(FormatStamp(ZonedTime{t, -5h}), "2021-03-04 00:06:07");
  // Before the Unix epoch the stamp is the second the instant falls in.
  EXPECT_EQ(FormatStamp(UtcTime(system_clock::time_point(-500ms))), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace halcy::discord_utils
