// The READY of one shard, in a process that runs several: it makes only that
// shard's guilds stale ((guild_id >> 22) % shard_count), and the direct
// messages only on shard 0; a READY without "shard" makes everything stale.
#include <gtest/gtest.h>

#include <optional>

#include "discord/cache/state_cache.hpp"
#include "tests/discord_cache/payloads.hpp"

namespace halcy::discord {
namespace {

using namespace testing;
using boost::json::array;
using boost::json::object;

// Guilds on shards 0 and 1 of two, a channel in each, and a direct message.
constexpr std::uint64_t kGuildZero = std::uint64_t{10} << 22, kGuildOne = std::uint64_t{11} << 22;
constexpr std::uint64_t kChannelZero = kGuildZero + 1, kChannelOne = kGuildOne + 1, kDirect = 77;
constexpr std::uint64_t kOwner = 1, kBot = 99;

class ShardedReadyTest : public ::testing::Test {
 protected:
  void Apply(std::string_view event, const object& data) {
    auto result = cache.Apply(event, data);
    ASSERT_TRUE(result) << event << ": " << (result ? "" : result.error().text());
  }
  void Ready(std::optional<int> shard) {
    object ready{{"v", 10},
                 {"user", UserJson(kBot, "halcy", true)},
                 {"guilds", array{}},
                 {"session_id", "s"},
                 {"resume_gateway_url", "wss://r"}};
    if (shard) ready["shard"] = array{*shard, 2};
    Apply("READY", ready);
  }
  void Guild(std::uint64_t id, std::uint64_t channel) {
    Apply("GUILD_CREATE", GuildJson(id, "g", kOwner, array{}, array{ChannelJson(channel, 0, "general")}, array{}, 1));
  }
  bool Has(std::uint64_t guild, std::uint64_t channel) {
    const bool has_guild = cache.GetGuild(Snowflake(guild)).has_value();
    EXPECT_EQ(cache.GetChannel(Snowflake(channel)).has_value(), has_guild);
    return has_guild;
  }
  bool HasDirect() { return cache.GetChannel(Snowflake(kDirect)).has_value(); }
  StateCache cache;
};

TEST_F(ShardedReadyTest, OneShardsReadyLeavesTheOthersGuilds) {
  Ready(0);
  Guild(kGuildZero, kChannelZero);
  Apply("CHANNEL_CREATE", object{{"id", Id(kDirect)}, {"type", 1}, {"recipients", array{UserJson(kOwner, "o")}}});
  Ready(1);
  Guild(kGuildOne, kChannelOne);
  EXPECT_TRUE(Has(kGuildZero, kChannelZero));
  EXPECT_TRUE(Has(kGuildOne, kChannelOne));
  ASSERT_TRUE(HasDirect());

  // Shard 1 identifies anew: its guild is stale, shard 0's and the direct
  // message stay.
  Ready(1);
  EXPECT_TRUE(Has(kGuildZero, kChannelZero));
  EXPECT_FALSE(Has(kGuildOne, kChannelOne));
  EXPECT_TRUE(HasDirect());

  // Shard 0 anew: its guild and the direct messages go.
  Guild(kGuildOne, kChannelOne);
  Ready(0);
  EXPECT_FALSE(Has(kGuildZero, kChannelZero));
  EXPECT_TRUE(Has(kGuildOne, kChannelOne));
  EXPECT_FALSE(HasDirect());

  // Unsharded: everything goes.
  Ready(std::nullopt);
  EXPECT_FALSE(Has(kGuildOne, kChannelOne));
}

}  // namespace
}  // namespace halcy::discord
