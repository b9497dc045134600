// The shard locks of two processes on one database: a process with the same
// shard count is refused a shard another holds; one with another shard count
// is refused whatever its shards, also when both claim at the same instant;
// a refused claim leaves no lock behind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "internal/postgres/shard_locks.hpp"
#include "tests/support/test_database.hpp"

namespace halcy::postgres {

void PrintTo(const ShardConflict& conflict, std::ostream* out) {
  *out << (conflict.kind == ShardConflict::Kind::ShardHeld ? "shard held " : "other count ") << conflict.number;
}

namespace test {
namespace {

struct Claim {
  int count;
  int first;
  int last;
};

std::optional<ShardConflict> Take(ShardLocks& locks, Claim claim) {
  auto held = locks.Hold(claim.count, claim.first, claim.last);
  EXPECT_TRUE(held) << held.error().text();
  return held ? *held : std::nullopt;
}

// The advisory locks granted in the database, "class:key" in order
// ("halc" for the shards, "halt" for the counts), shared ones marked.
std::string Held(const halcy::testing::ScratchDatabase& db) {
  return db.Query("SELECT coalesce(string_agg(CASE classid WHEN " + std::to_string(kShardLockClass) +
                  " THEN 'shard' ELSE 'count' END" +
                  " || ':' || objid || CASE WHEN mode = 'ShareLock' THEN '(shared)' ELSE '' END, ',' ORDER BY classid, "
                  "objid, pid), '') "
                  "FROM pg_locks WHERE locktype = 'advisory' AND granted AND objsubid = 2 AND classid IN (" +
                  std::to_string(kShardLockClass) + ", " + std::to_string(kShardCountLockClass) +
                  ") AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");
}

struct Case {
  const char* name;
  Claim first;
  Claim second;
  std::optional<ShardConflict> refused;  // what stops the second, if anything
};

TEST(ShardLocks, ASecondProcessIsRefusedAnOverlapOrAnotherCount) {
  using Kind = ShardConflict::Kind;
  const std::vector<Case> cases = {
      {"same count, other shards", {4, 0, 1}, {4, 2, 3}, std::nullopt},
      {"same count, a shard in common", {8, 0, 7}, {8, 4, 7}, ShardConflict{Kind::ShardHeld, 4}},
      {"same count, the last shard in common", {4, 0, 3}, {4, 3, 3}, ShardConflict{Kind::ShardHeld, 3}},
      // Shard 1 of 4 carries the guilds of shards 1 and 5 of 8.
      {"more shards, overlapping guilds", {4, 0, 3}, {8, 0, 7}, ShardConflict{Kind::OtherCount, 4}},
      {"fewer shards, overlapping guilds", {8, 4, 7}, {4, 1, 1}, ShardConflict{Kind::OtherCount, 8}},
      // Shards 2-3 of 8 and 0-1 of 4 share no guild; another count is still
      // refused, as a change of count means stopping every process first.
      {"another count, guilds apart", {4, 0, 1}, {8, 2, 3}, ShardConflict{Kind::OtherCount, 4}},
      // A key of the count class above INT_MAX as pg_locks shows it: the
      // signed key -2 is the oid 2^32 - 2.
      {"a count lock with a key above INT_MAX", {-2, 0, 0}, {4, 1, 1}, ShardConflict{Kind::OtherCount, 4294967294}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    halcy::testing::ScratchDatabase db;
    auto first = std::make_unique<ShardLocks>(db.Conninfo());
    EXPECT_FALSE(first->Holding());
    ASSERT_EQ(Take(*first, c.first), std::nullopt);
    EXPECT_TRUE(first->Holding());
    const std::string first_alone = Held(db);
    ShardLocks second(db.Conninfo());
    const auto refused = Take(second, c.second);
    ASSERT_EQ(refused, c.refused);
    EXPECT_EQ(second.Holding(), !refused);
    if (!refused) continue;
    // The refused claim gave up what it had taken.
    EXPECT_EQ(Held(db), first_alone);
    // Once the first has gone, the second gets its shards.
    first.reset();
    EXPECT_EQ(Take(second, c.second), std::nullopt);
  }
}

TEST(ShardLocks, TheLocksShowTheirCountAndShards) {
  halcy::testing::ScratchDatabase db;
  ShardLocks first(db.Conninfo());
  ShardLocks second(db.Conninfo());
  ASSERT_EQ(Take(first, {4, 0, 1}), std::nullopt);
  ASSERT_EQ(Take(second, {4, 3, 3}), std::nullopt);
  EXPECT_EQ(Held(db), "shard:0,shard:1,shard:3,count:4(shared),count:4(shared)");
}

// Processes with different counts claiming at the same instant: at most one
// count runs (all of them refusing is allowed), round after round.
TEST(ShardLocks, ClaimsAtTheSameInstantNeverLetTwoCountsRun) {
  halcy::testing::ScratchDatabase db;
  // Shard numbers apart, so that only the counts' locks keep them apart:
  // shard 0 of 4 carries the guilds of shard 4 of 8.
  constexpr Claim kClaims[] = {{4, 0, 1}, {8, 4, 5}, {16, 8, 9}, {32, 12, 13}};
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<ShardLocks>> locks;
    for (std::size_t i = 0; i < std::size(kClaims); ++i) {
      // Connected beforehand, so that the claims themselves meet.
      locks.push_back(std::make_unique<ShardLocks>(db.Conninfo()));
      ASSERT_TRUE(locks.back()->Connect());
    }
    std::vector<int> ran(std::size(kClaims), 0);
    // Every thread spins until all are ready, so that they leave together.
    std::atomic<int> ready{0};
    {
      std::vector<std::jthread> claims;
      for (std::size_t i = 0; i < std::size(kClaims); ++i) {
        claims.emplace_back([&, i] {
          ready.fetch_add(1);
          while (ready.load() < static_cast<int>(std::size(kClaims))) {
          }
          auto held = locks[i]->Hold(kClaims[i].count, kClaims[i].first, kClaims[i].last);
          ran[i] = held && !*held ? 1 : 0;
        });
      }
    }
    int running = 0;
    for (int r : ran) running += r;
    ASSERT_LE(running, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace test
}  // namespace halcy::postgres
