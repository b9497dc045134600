// Identify turns between two pools on one database (two processes): of two
// takers of one bucket the second identifies only after the first's hold has
// passed; another bucket does not wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "internal/postgres/identify_turns.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class IdentifyTurnsTest : public ScratchPool {
 protected:
  std::unique_ptr<Pool> other = *Pool::Open(scratch.Conninfo());
};

TEST_F(IdentifyTurnsTest, OneBucketTakesTurnsOthersDoNot) {
  const IdentifyTurns mine(*pool), theirs(*other);
  std::promise<void> first_identified;
  Clock::time_point first_at, second_at, other_bucket_at;
  auto first = std::async(std::launch::async, [&] {
    return mine.Take(
        0,
        [&] {
          first_at = Clock::now();
          first_identified.set_value();
        },
        1500ms);
  });
  first_identified.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    return theirs.Take(
        0, [&] { second_at = Clock::now(); }, 0ms);
  });
  ASSERT_TRUE(theirs.Take(
      1, [&] { other_bucket_at = Clock::now(); }, 0ms));
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  EXPECT_GE(second_at - first_at, 1500ms);
  EXPECT_LT(other_bucket_at, second_at);
}

// A process that holds its turn too long (stalled, or its connection hung)
// keeps the others waiting only up to their bound; then they identify.
TEST_F(IdentifyTurnsTest, AStalledHolderDelaysOthersOnlyUpToTheirBound) {
  const IdentifyTurns mine(*pool);
  const IdentifyTurns theirs(*other, 200ms);
  std::promise<void> first_identified;
  auto first = std::async(std::launch::async, [&] {
    return mine.Take(
        0, [&] { first_identified.set_value(); }, 3s);
  });
  first_identified.get_future().wait();
  int identified = 0;
  auto waited = theirs.Take(
      0, [&] { ++identified; }, 0ms);
  EXPECT_FALSE(waited);
  EXPECT_EQ(identified, 1);
  // Their own pool is still usable, and the holder's turn ends as it should.
  EXPECT_TRUE(theirs.Take(
      1, [&] { ++identified; }, 0ms));
  EXPECT_EQ(identified, 2);
  EXPECT_TRUE(first.get());
}

TEST(IdentifyTurns, AnUnreachableDatabaseStillIdentifies) {
  auto pool = *Pool::Open("host=127.0.0.1 port=1 connect_timeout=2");
  const IdentifyTurns turns(*pool);
  bool identified = false;
  EXPECT_FALSE(turns.Take(
      0, [&] { identified = true; }, 0ms));
  EXPECT_TRUE(identified);
}

}  // namespace
}  // namespace halcy::postgres::test
