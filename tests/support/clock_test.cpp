// The local wall-clock reading of an instant, across a zone's changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/clock.hpp"

namespace halcy {
namespace {

using namespace std::chrono;

class LocalReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    // Eastern United States, as a POSIX rule: summer time from the second
    // Sunday of March to the first Sunday of November.
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

WallClockTime Reading(year_month_day date, microseconds time_of_day) {
  return WallClockTime(sys_days(date).time_since_epoch() + time_of_day);
}

TEST_F(LocalReadingTest, FollowsTheZoneOffsetAtThatInstant) {
  struct Case {
    const char* name;
    sys_time<microseconds> instant;
    WallClockTime reading;
  };
  const Case cases[] = {
      {"winter", sys_days(2026y / 1 / 15) + 12h + 1us, Reading(2026y / 1 / 15, 7h + 1us)},
      {"summer", sys_days(2026y / 7 / 15) + 12h, Reading(2026y / 7 / 15, 8h)},
      // 2026-03-08 02:00 EST becomes 03:00 EDT.
      {"last second of winter time", sys_days(2026y / 3 / 8) + 6h + 59min + 59s,
       Reading(2026y / 3 / 8, 1h + 59min + 59s)},
      {"first second of summer time", sys_days(2026y / 3 / 8) + 7h, Reading(2026y / 3 / 8, 3h)},
      // 2026-11-01 02:00 EDT becomes 01:00 EST: the hour is read twice.
      {"first 01:30", sys_days(2026y / 11 / 1) + 5h + 30min, Reading(2026y / 11 / 1, 1h + 30min)},
      {"second 01:30", sys_days(2026y / 11 / 1) + 6h + 30min, Reading(2026y / 11 / 1, 1h + 30min)},
      {"before 1970", sys_days(1969y / 12 / 31) + 23h + 500000us, Reading(1969y / 12 / 31, 18h + 500000us)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocalReading(time_point_cast<system_clock::duration>(c.instant)), c.reading);
  }
}

}  // namespace
}  // namespace halcy
