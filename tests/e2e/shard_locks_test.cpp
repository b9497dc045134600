// Two bot processes whose shard ranges overlap, on one database: the second
// stops before it runs a shard the first one runs.
#include <signal.h>

#include <algorithm>
#include <string>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

// The shards whose locks are held in this test's database, in order ("0,1").
std::string ShardLockHolders(const ScratchDatabase& db) {
  return db.Query(
      "SELECT coalesce(string_agg(objid::text, ',' ORDER BY objid), '') FROM pg_locks "
      "WHERE locktype = 'advisory' AND granted AND classid = 1751215203 AND objsubid = 2 "
      "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");
}

TEST_F(BotFixture, AShardAnotherProcessRunsStopsTheStart) {
  // Two shards make two gateway sessions, more than the fixture's start waits for.
  StartBot({{"HALCY_SHARDS", "2"}, {"HALCY_SHARD_IDS", "0-1"}}, false);
  ASSERT_TRUE(bot_->WaitForStdout("The Bot is now running.", 20s));
  ASSERT_TRUE(discord_->Gateway().WaitForLiveSessions(2, 10s));
  EXPECT_EQ(ShardLockHolders(*db_), "0,1");
  BotProcess second(HALCY_BOT_BINARY, {{"DISCORD_TOKEN", discord_->Token()},
                                       {"DATABASE_URL", db_->Conninfo()},
                                       {"HALCY_DISCORD_API", discord_->ApiBase()},
                                       {"HALCY_SHARDS", "2"},
                                       {"HALCY_SHARD_IDS", "1"}});
  auto status = second.WaitExit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  EXPECT_TRUE(second.WaitForStdout("The bot cannot start: shard 1 is run by another process", 1s));
  const auto out = second.Stdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), "The Bot is now running."), 0);
  // The first one goes on with both; once it has gone, the shards are free
  // for another process.
  EXPECT_TRUE(discord_->Gateway().WaitForLiveSessions(2, 10s));
  bot_->Signal(SIGTERM);
  ASSERT_TRUE(bot_->WaitExit(15s));
  StartBot({{"HALCY_SHARDS", "2"}, {"HALCY_SHARD_IDS", "1"}}, false);
  EXPECT_TRUE(bot_->WaitForStdout("The Bot is now running.", 20s));
  EXPECT_EQ(ShardLockHolders(*db_), "1");
}

// The server ends the session holding the locks: the loss is told once, the
// locks are taken again on a new connection, and that is told too.
TEST_F(BotFixture, ALostLockConnectionIsToldAndTheLocksAreTakenAgain) {
  StartBot();
  ASSERT_EQ(ShardLockHolders(*db_), "0");
  db_->Exec(
      "SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND classid = 1751215203 "
      "AND objsubid = 2 AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");
  EXPECT_TRUE(
      bot_->WaitForStderr("Holding the shard locks failed: the database connection holding them was lost", 20s));
  EXPECT_TRUE(bot_->WaitForStderr("Holding the shard locks works again, after 1 failures", 20s));
  EXPECT_EQ(ShardLockHolders(*db_), "0");
  // A second process with the shard is refused again.
  BotProcess second(HALCY_BOT_BINARY, {{"DISCORD_TOKEN", discord_->Token()},
                                       {"DATABASE_URL", db_->Conninfo()},
                                       {"HALCY_DISCORD_API", discord_->ApiBase()}});
  auto status = second.WaitExit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  const auto err = bot_->Stderr();
  EXPECT_EQ(std::count_if(err.begin(), err.end(),
                          [](const std::string& line) {
                            return line.find("Holding the shard locks failed") != std::string::npos;
                          }),
            1);
}

}  // namespace
}  // namespace halcy::testing
