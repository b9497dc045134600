// The advisory lock between two holders on one database: one gets it, the
// other not until the first gives it up, closes its connection, or loses its
// session; a holder whose session ended learns so on its next Hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/postgres/advisory_lock.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

constexpr std::int64_t kKey = 4242;

bool Holds(AdvisoryLock& lock) {
  auto held = lock.Hold();
  EXPECT_TRUE(held) << held.error().text();
  return held && *held;
}

class AdvisoryLockTest : public ScratchPool {};

TEST_F(AdvisoryLockTest, OneHolderAtATime) {
  auto first = std::make_unique<AdvisoryLock>(scratch.Conninfo(), kKey);
  AdvisoryLock second(scratch.Conninfo(), kKey);
  EXPECT_TRUE(Holds(*first));
  EXPECT_FALSE(Holds(second));
  EXPECT_TRUE(Holds(*first));  // asking again keeps it
  EXPECT_FALSE(Holds(second));
  // Another key is another lock.
  AdvisoryLock other(scratch.Conninfo(), kKey + 1);
  EXPECT_TRUE(Holds(other));

  first->Release();
  EXPECT_TRUE(Holds(second));
  EXPECT_FALSE(Holds(*first));

  // A holder that goes away (its connection closes) frees the lock.
  second.Release();
  EXPECT_TRUE(Holds(*first));
  first.reset();
  EXPECT_TRUE(Holds(second));
}

TEST_F(AdvisoryLockTest, AHolderWhoseSessionEndedLosesTheLock) {
  AdvisoryLock first(scratch.Conninfo(), kKey);
  AdvisoryLock second(scratch.Conninfo(), kKey);
  ASSERT_TRUE(Holds(first));
  ASSERT_FALSE(Holds(second));
  // The server ends the holder's session, as on a restart or a dead peer.
  scratch.Query("SELECT pg_terminate_backend(" + std::to_string(first.BackendPid()) + ", 5000)");
  EXPECT_TRUE(Holds(second));
  // The first finds its session gone, reconnects, and sees the lock taken.
  EXPECT_FALSE(Holds(first));
}

TEST(AdvisoryLock, AnUnreachableDatabaseIsAnErrorNotAHold) {
  AdvisoryLock lock("host=127.0.0.1 port=1 connect_timeout=2", kKey);
  auto held = lock.Hold();
  EXPECT_FALSE(held);
}

}  // namespace
}  // namespace halcy::postgres::test
