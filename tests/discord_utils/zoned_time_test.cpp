/*
 * Checks that FormatStamp writes an instant in the zone carried by its ZonedTime: UTC, the pinned
 * local zone or an explicit offset.
 */
#include "internal/discord_utils/zoned_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "tests/discord_utils/local_zone.hpp"

namespace halcy::discord_utils {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr sys_days kMarch4 = sys_days{2021y / March / 4};

class FormatStampTest : public testing::LocalZoneTest {};

TEST_F(FormatStampTest, WritesTheTimeInItsOwnZone) {
  // The 900 ms are dropped, not rounded up. From 05:06:07 UTC, the local zone adds 5:30 to give
  // 10:36:07, and an offset of -5h gives 00:06:07.
  const system_clock::time_point t = kMarch4 + 5h + 6min + 7s + 900ms;
  EXPECT_EQ(FormatStamp(UtcTime(t)), "2021-03-04 05:06:07");
  EXPECT_EQ(FormatStamp(LocalTime(t)), "2021-03-04 10:36:07");
  EXPECT_EQ(FormatStamp(ZonedTime{t, -5h}), "2021-03-04 00:06:07");
  // Before the Unix epoch the stamp is the second the instant falls in.
  EXPECT_EQ(FormatStamp(UtcTime(system_clock::time_point(-500ms))), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace halcy::discord_utils
