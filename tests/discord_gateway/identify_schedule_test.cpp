// The identify schedule: shards of one bucket 5 s apart, buckets side by
// side, and the wait for the reset once the session starts are used up.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "discord/gateway/identify_gate.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
namespace gw = halcy::discord::gateway;
using Clock = std::chrono::steady_clock;

// The three vectors run in parallel, one entry per request; the test indexes all of them by the
// position in shards.
struct ScheduleCase {
  const char* name;
  gw::SessionStartLimit limit;
  std::vector<int> shards;  // in the order they ask, all at t = 0
  std::vector<std::chrono::seconds> at;
  std::vector<bool> waits_for_reset;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class IdentifyScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(IdentifyScheduleTest, HandsOutSlots) {
  const auto& c = GetParam();
  // A made-up time passed to every call, so nothing sleeps and a slot a day away is checked at
  // once.
  const Clock::time_point t0{};
  gw::IdentifySchedule schedule(c.limit, t0);
  for (std::size_t i = 0; i < c.shards.size(); ++i) {
    auto slot = schedule.Reserve(c.shards[i], t0);
    EXPECT_EQ(slot.at - t0, c.at[i]) << "shard " << c.shards[i];
    EXPECT_EQ(slot.waits_for_reset, c.waits_for_reset[i]) << "shard " << c.shards[i];
  }
}

// Each limit gives total, remaining, time to the reset and number of buckets; a shard's bucket is
// its id modulo that number. With 16 buckets, shards 0 and 16 share bucket 0, so 16 waits 5 s,
// while 15 goes at once. In the last case nothing remains until 30 s; the reset then allows two
// starts, at 30 s and 35 s, and the third waits a further day: 30 + 86400 = 86430 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifyScheduleTest,
    ::testing::Values(
        ScheduleCase{"one_bucket_five_seconds_apart",
                     {1000, 1000, 0ms, 1},
                     {0, 1, 2, 3},
                     {0s, 5s, 10s, 15s},
                     {false, false, false, false}},
        ScheduleCase{"buckets_identify_together",
                     {1000, 1000, 0ms, 2},
                     {0, 1, 2, 3},
                     {0s, 0s, 5s, 5s},
                     {false, false, false, false}},
        ScheduleCase{
            "sixteen_wide", {1000, 1000, 0ms, 16}, {0, 15, 16, 31}, {0s, 0s, 5s, 5s}, {false, false, false, false}},
        ScheduleCase{"a_shard_asking_again_waits_its_bucket",
                     {1000, 1000, 0ms, 4},
                     {1, 1, 2},
                     {0s, 5s, 0s},
                     {false, false, false}},
        ScheduleCase{
            "used_up_waits_for_the_reset", {1000, 1, 60'000ms, 4}, {0, 1, 2}, {0s, 60s, 60s}, {false, true, true}},
        ScheduleCase{"nothing_left_at_all", {2, 0, 30'000ms, 1}, {0, 1, 2}, {30s, 35s, 86430s}, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdentifySchedule, LaterRequestsStartFromTheirOwnTime) {
  const Clock::time_point t0{};
  gw::IdentifySchedule schedule({1000, 1000, 0ms, 1}, t0);
  EXPECT_EQ(schedule.Reserve(0, t0).at, t0);
  // 20 s later the bucket has long been free again.
  EXPECT_EQ(schedule.Reserve(1, t0 + 20s).at, t0 + 20s);
  // The slot at 20 s holds the bucket until 25 s, so a request at 21 s waits 4 s.
  EXPECT_EQ(schedule.Reserve(2, t0 + 21s).at, t0 + 25s);
}

}  // namespace
}  // namespace halcy::testing
