// Two bot processes whose shard ranges overlap, on one database: the second
// stops before it runs a shard the first one runs.
#include <signal.h>

#include <algorithm>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

TEST_F(BotFixture, AShardAnotherProcessRunsStopsTheStart) {
  StartBot({{"HALCY_SHARDS", "2"}, {"HALCY_SHARD_IDS", "0-1"}});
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
}

}  // namespace
}  // namespace halcy::testing
