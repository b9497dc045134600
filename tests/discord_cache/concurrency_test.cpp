// Many readers while writers apply events: no torn records, no crash.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "discord/cache/state_cache.hpp"
#include "tests/discord_cache/payloads.hpp"

namespace halcy::discord {
namespace {

using namespace testing;
using boost::json::array;
using boost::json::object;

// Both guilds use this same role ID, so a role lookup has to name its guild too.
constexpr std::uint64_t kRole = 50;

void CreateGuild(StateCache& cache, std::uint64_t guild) {
  ASSERT_TRUE(cache.Apply("GUILD_CREATE", GuildJson(guild, "g", 1, array{RoleJson(kRole, "r", 1, 0xABCDEF)},
                                                    array{ChannelJson(guild + 1, 0, "c")}, array{}, 0)));
}

// Joins, edits, messages and leaves of members 0..users-1, `rounds` times.
void Churn(StateCache& cache, std::uint64_t guild, int rounds, int users) {
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < users; ++i) {
      std::uint64_t user = 1000 + static_cast<std::uint64_t>(i);
      // Message IDs do not repeat across rounds, users or guilds: with 50 users, round 2 and i = 3
      // in guild 100 give 100000000 + 104, while guild 200 starts at 200000001.
      std::uint64_t message = guild * 1000000 + static_cast<std::uint64_t>(round * users + i + 1);
      // Odd users are still members from the second round on, so this is then a repeated join,
      // which must not be counted twice. It carries no roles.
      ASSERT_TRUE(cache.Apply("GUILD_MEMBER_ADD", MemberJson(user, {}, "", guild)));
      // The role comes with the message, not the join; the final colour check holds only if the
      // member takes it from here.
      ASSERT_TRUE(cache.Apply(
          "MESSAGE_CREATE", MessageJson(message, guild + 1, guild, user, "hello", std::vector<std::uint64_t>{kRole})));
      ASSERT_TRUE(cache.Apply("MESSAGE_UPDATE", MessageJson(message, guild + 1, guild, user, "edited")));
      ASSERT_TRUE(cache.Apply("GUILD_ROLE_UPDATE",
                              object{{"guild_id", Id(guild)}, {"role", RoleJson(kRole, "r", 1 + round, 0xABCDEF)}}));
      if (i % 2 == 0) {
        ASSERT_TRUE(cache.Apply("MESSAGE_DELETE", object{{"id", Id(message)}, {"channel_id", Id(guild + 1)}}));
        ASSERT_TRUE(cache.Apply("GUILD_MEMBER_REMOVE", object{{"guild_id", Id(guild)}, {"user", UserJson(user, "x")}}));
      }
    }
  }
}

TEST(StateCacheConcurrency, ReadersDuringWrites) {
  StateCache cache;
  const std::uint64_t guilds[] = {100, 200};
  // Both guilds must exist before a reader starts, because a guild not found counts as torn.
  for (auto guild : guilds) CreateGuild(cache, guild);

  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::atomic<long> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      std::uint64_t guild = guilds[r % 2];
      // Relaxed order is enough: the flag only ends the loop, and the counters are read after the
      // joins.
      for (std::uint64_t n = 0; !done.load(std::memory_order_relaxed); ++n) {
        std::uint64_t user = 1000 + n % 50;
        if (auto member = cache.GetMember(Snowflake(guild), Snowflake(user))) {
          // A member found is whole: its user and its guild are the ones asked for.
          if (!member->User || member->User->ID != Snowflake(user) || member->GuildID != Snowflake(guild)) ++torn;
        }
        auto colour = cache.DisplayColour(Snowflake(user), Snowflake(guild + 1));
        // Zero is allowed: the user may have left, or have rejoined without a message yet to bring
        // the role back.
        if (colour != 0 && colour != 0xABCDEF) ++torn;
        // Role updates must replace the role in place, so the count stays at one throughout.
        if (auto found = cache.GetGuild(Snowflake(guild)); !found || found->Roles.size() != 1) ++torn;
        for (const auto& message : cache.GetMessages(Snowflake(guild + 1))) {
          if (message.Content != "hello" && message.Content != "edited") ++torn;
        }
        (void)cache.GetChannel(Snowflake(guild + 1));
        (void)cache.GetRole(Snowflake(guild), Snowflake(kRole));
        (void)cache.Stats();
        ++reads;
      }
    });
  }
  // Two writers, as two shards would be, sharing the users of both guilds.
  std::thread first([&] { Churn(cache, guilds[0], 20, 50); });
  std::thread second([&] { Churn(cache, guilds[1], 20, 50); });
  // The readers are stopped only after both writers finish, so they run for as long as events are
  // applied.
  first.join();
  second.join();
  done = true;
  for (auto& reader : readers) reader.join();

  EXPECT_EQ(torn.load(), 0);
  // Without a completed read, zero torn records would prove nothing.
  EXPECT_GT(reads.load(), 0);
  // Odd members stayed in both guilds, and their users are stored once.
  auto stats = cache.Stats();
  // The 25 odd users are each in two guilds: 50 memberships, 25 users.
  EXPECT_EQ(stats.Members, 50u);
  EXPECT_EQ(stats.Users, 25u);
  EXPECT_EQ(cache.GetRole(Snowflake(100), Snowflake(kRole)).value().Position, 20);
  EXPECT_EQ(cache.DisplayColour(Snowflake(1001), Snowflake(101)), 0xABCDEFu);
}

}  // namespace
}  // namespace halcy::discord
