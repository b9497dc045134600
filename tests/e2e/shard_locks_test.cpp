// Two bot processes whose shard ranges overlap, on one database: the second
// stops before it runs a shard the first one runs.
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

// A shard's guilds depend on the shard count: a process with another count
// is refused, whether its count comes from the settings (refused before the
// gateway opens) or from Get Gateway Bot (right after).
TEST_F(BotFixture, AProcessWithAnotherShardCountStopsTheStart) {
  StartBot({{"HALCY_SHARDS", "2"}, {"HALCY_SHARD_IDS", "0-1"}}, false);
  ASSERT_TRUE(bot_->WaitForStdout("The Bot is now running.", 20s));
  ASSERT_TRUE(discord_->Gateway().WaitForLiveSessions(2, 10s));
  struct Case {
    const char* name;
    std::map<std::string, std::string> shards;
    const char* line;
  };
  const std::vector<Case> cases = {
      // Shard 1 of 4 carries half the guilds of shard 1 of 2.
      {"a range of 4",
       {{"HALCY_SHARDS", "4"}, {"HALCY_SHARD_IDS", "1"}},
       "The bot cannot start: another process runs the bot with 2 shards in all, not 4"},
      {"all of 3",
       {{"HALCY_SHARDS", "3"}},
       "The bot cannot start: another process runs the bot with 2 shards in all, not 3"},
      // The stand-in's Get Gateway Bot says 1.
      {"Discord's count", {}, "The bot cannot start: another process runs the bot with 2 shards in all, not 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = {{"DISCORD_TOKEN", discord_->Token()},
                                              {"DATABASE_URL", db_->Conninfo()},
                                              {"HALCY_DISCORD_API", discord_->ApiBase()}};
    env.insert(c.shards.begin(), c.shards.end());
    BotProcess second(HALCY_BOT_BINARY, env);
    auto status = second.WaitExit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 2);
    EXPECT_TRUE(second.WaitForStdout(c.line, 1s));
    const auto out = second.Stdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), "The Bot is now running."), 0);
  }
  // The first one goes on with its shards, and holds only its own locks.
  EXPECT_TRUE(discord_->Gateway().WaitForLiveSessions(2, 10s));
  EXPECT_EQ(ShardLockHolders(*db_), "0,1");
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
