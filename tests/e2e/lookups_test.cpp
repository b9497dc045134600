// HALCY_LOOKUPS: where the dispatcher takes the invoking channel and guild
// from. With rest it asks Discord for both on every prefixed message; with
// cache it takes them from the gateway-fed state cache and asks Discord only
// for what the cache lacks. Either way the command sees the same channel (its
// permission overwrites decide) and the same guild.
#include <map>
#include <string>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using standin::sandbox::kGuild;
using standin::sandbox::kTester;

struct LookupCase {
  std::string name;
  std::string setting;  // HALCY_LOOKUPS; empty: unset
  int channel_fetches;  // Get Channel requests for a channel the cache knows
  int guild_fetches;    // Get Guild requests
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookups : public BotFixture, public ::testing::WithParamInterface<LookupCase> {
 protected:
  int Requests(const std::string& route) const {
    int count = 0;
    for (const auto& request : discord_->Rest().Requests()) {
      if (request.method == "GET" && request.route == route) ++count;
    }
    return count;
  }
};

TEST_P(Lookups, ChannelAndGuildComeFromTheConfiguredSource) {
  const LookupCase& c = GetParam();
  std::map<std::string, std::string> env;
  if (!c.setting.empty()) env["HALCY_LOOKUPS"] = c.setting;
  StartBot(env);
  ProvisionGuild();
  discord_->Rest().ClearRequests();

  // get-logging-channel needs MANAGE_GUILD in the channel (its overwrites
  // take part) and the guild's ID; tester is an administrator.
  EXPECT_EQ(Ask(kTester, "Hy.glc"), "The logging channel is not set.");
  EXPECT_EQ(Requests("/channels/{channel_id}"), c.channel_fetches);
  EXPECT_EQ(Requests("/guilds/{guild_id}"), c.guild_fetches);

  // Typed in a thread: the thread is the invoking channel, fetched with Get
  // Channel or known to the cache from THREAD_CREATE, and the reply goes
  // there.
  auto thread = discord_->World().StartThread(standin::sandbox::kGeneral, kTester, {.name = "questions"});
  ASSERT_TRUE(thread) << thread.error().text();
  discord_->Rest().ClearRequests();
  EXPECT_EQ(Ask(kTester, "Hy.glc", *thread), "The logging channel is not set.");
  EXPECT_EQ(Requests("/channels/{channel_id}"), c.channel_fetches);
  EXPECT_EQ(Ask(standin::sandbox::kBob, "Hy.ping", *thread).substr(0, 5), "Pong!");
  EXPECT_EQ(BotMessages(standin::sandbox::kGeneral).size(), 1u);  // the first glc's answer only

  // A channel made behind the gateway's back: the cache lacks it, so even
  // with cache it is fetched (the guild still comes from the cache).
  const std::string hidden = "330000000000000001";
  ASSERT_TRUE(discord_->World().AddChannel(kGuild, {.id = hidden, .name = "hidden", .position = 9}));
  discord_->Rest().ClearRequests();
  EXPECT_EQ(Ask(kTester, "Hy.glc", hidden), "The logging channel is not set.");
  EXPECT_EQ(Requests("/channels/{channel_id}"), 1);
  EXPECT_EQ(Requests("/guilds/{guild_id}"), c.guild_fetches);
}

INSTANTIATE_TEST_SUITE_P(Settings, Lookups,
                         ::testing::Values(LookupCase{"Unset", "", 1, 1}, LookupCase{"Rest", "rest", 1, 1},
                                           LookupCase{"Cache", "cache", 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(BotFixture, UnknownLookupsSettingKeepsRestWithALoggerLine) {
  StartBot({{"HALCY_LOOKUPS", "gateway"}});
  EXPECT_TRUE(bot_->WaitForStderr("HALCY_LOOKUPS must be rest or cache; using rest", 5s));
  ProvisionGuild();
  discord_->Rest().ClearRequests();
  EXPECT_EQ(Ask(kTester, "Hy.glc"), "The logging channel is not set.");
  int guild_fetches = 0;
  for (const auto& request : discord_->Rest().Requests()) guild_fetches += request.route == "/guilds/{guild_id}";
  EXPECT_EQ(guild_fetches, 1);
}

}  // namespace
}  // namespace halcy::testing
