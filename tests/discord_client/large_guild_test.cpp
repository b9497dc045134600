// A guild whose GUILD_CREATE is a large message: the session has the cache
// read it from the message's text, member by member, and the handlers and
// the cache see it as they see any other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json.hpp>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "standin/standin.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
namespace discord = halcy::discord;
namespace json = boost::json;

constexpr std::uint64_t kGuild = 300000000000000001;
// Member i gets the id kFirstUser + i and the name "member" + i, so the lookups at the end can
// work out whom they ask for. Member 0 is also the guild's owner.
constexpr std::uint64_t kFirstUser = 400000000000000000;
constexpr int kMembers = 9000;  // over a megabyte of GUILD_CREATE

TEST(SessionLargeGuild, ItsMembersComeIntoTheCacheFromTheText) {
  standin::StandIn stand_in;
  auto& world = stand_in.World();
  const std::string guild = std::to_string(kGuild);
  ASSERT_TRUE(world.AddGuild({.id = guild, .name = "Big", .owner_id = std::to_string(kFirstUser)}));
  ASSERT_TRUE(world.AddRole(guild, {.id = "300000000000000005", .name = "red", .color = 0xff0000, .position = 1}));
  ASSERT_TRUE(world.AddChannel(guild, {.id = "300000000000000002", .name = "general"}));
  ASSERT_TRUE(world.AddMember(guild, {.user_id = world.BotUserId()}));
  for (int i = 0; i < kMembers; ++i) {
    const std::string id = std::to_string(kFirstUser + static_cast<std::uint64_t>(i));
    ASSERT_TRUE(world.AddUser({.id = id, .username = "member" + std::to_string(i)}));
    // Odd members hold the red role and every third has a nick, so the later checks know what to
    // expect: member 1 has the role and no nick, member 3 has both.
    ASSERT_TRUE(world.AddMember(
        guild, {.user_id = id,
                .roles = i % 2 ? std::vector<std::string>{"300000000000000005"} : std::vector<std::string>{},
                .nick = i % 3 ? "" : "nick" + std::to_string(i)}));
  }
  // Large enough that the shard hands it on as text (1 MiB or more).
  for (const auto& payload : world.GuildCreatePayloads()) {
    // If kMembers or the names shrink, this fails rather than letting the test pass on a message
    // too small to take the text path.
    if (payload.at("id") == json::value(guild)) {
      ASSERT_GE(json::serialize(payload).size(), std::size_t{1} << 20);
    }
  }

  discord::SessionOptions options;
  options.token = stand_in.Token();
  options.api_base = stand_in.ApiBase();
  options.workers = 2;
  auto session = discord::Session::Create(options);
  ASSERT_TRUE(session) << session.error().text();
  std::atomic<int> created{0};
  // The handler may run on another thread, hence the atomics.
  std::atomic<int> listed{0};
  (*session)->OnGuildCreate([&](discord::Session&, const discord::Guild& g) {
    // A guild that differs in any of these leaves created at 0, so the mismatch shows up below as
    // a timeout. The role count is a lower bound, leaving room for roles beyond "red".
    if (g.ID == discord::Snowflake(kGuild) && g.Name == "Big" && g.Channels.size() == 1 && g.Roles.size() >= 1) {
      // Stored before created goes up, so once the waiting loop sees created change, listed
      // already holds the count.
      listed = g.MemberCount;
      ++created;
    }
  });
  ASSERT_TRUE((*session)->Open());
  // Polls for at most 10 seconds. Running out of time just ends the loop, and the assertion after
  // it reports the failure.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       created == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(created, 1);
  // The extra one is the bot's own membership: 9000 + 1 = 9001.
  EXPECT_EQ(listed, kMembers + 1);

  const auto& cache = (*session)->State();
  EXPECT_EQ(cache.Stats().Members, static_cast<std::size_t>(kMembers + 1));
  auto member = cache.GetMember(discord::Snowflake(kGuild), discord::Snowflake(kFirstUser + 3));
  ASSERT_TRUE(member) << member.error().text();
  EXPECT_EQ(member->Nick, "nick3");
  EXPECT_EQ(member->User->Username, "member3");
  // Member 1 is odd, so the red role's 0xff0000 is the colour expected in the general channel.
  EXPECT_EQ(cache.DisplayColour(discord::Snowflake(kFirstUser + 1), discord::Snowflake(300000000000000002)), 0xff0000u);
  (void)(*session)->Close();
}

}  // namespace
}  // namespace halcy::testing
