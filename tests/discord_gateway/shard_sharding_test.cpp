// A shard of a sharded bot against the stand-in's sharded gateway: Identify
// carries [shard_id, shard_count], the gateway sends only the shard's own
// guilds (and direct messages on shard 0), and refuses a missing shard with
// 4011 and an invalid one with 4010, which stop the shard for good.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/discord_gateway/harness.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;

// Guilds on shards 0 and 1 of two: (id >> 22) % 2.
const std::string kGuildOnZero = std::to_string(std::uint64_t{1000} << 22);
// Shifting left by 22 makes the gateway's own shift give the number back: 1001 % 2 is 1, and 1000
// % 2 is 0 for the guild above.
const std::string kGuildOnOne = std::to_string(std::uint64_t{1001} << 22);

// Lists the given key of each dispatch of one type, in order of arrival. The key differs by type:
// a message names its guild in guild_id, a GUILD_CREATE in id. A missing or non-string value
// becomes "(none)", so a direct message still takes its place in the list instead of vanishing
// from it.
std::vector<std::string> GuildIds(const Recorder& recorder, std::string_view type, std::string_view key) {
  std::vector<std::string> ids;
  for (const auto& d : recorder.Dispatches()) {
    if (d.type != type) continue;
    const auto* id = d.data.as_object().if_contains(key);
    ids.push_back(id && id->is_string() ? std::string(id->as_string()) : std::string("(none)"));
  }
  return ids;
}

TEST(ShardSharding, EachShardGetsItsOwnGuildsAndShardZeroTheDirectMessages) {
  for (int shard : {0, 1}) {
    SCOPED_TRACE(shard);
    standin::GatewayOptions options = Harness::FastServer();
    options.required_shards = 2;
    Harness h(options);
    // Both guilds are offered to both shards, before opening, so that leaving one out is the
    // gateway's doing and not the setup's.
    h.guilds = {GuildCreate(kGuildOnZero, "Zero"), GuildCreate(kGuildOnOne, "One")};
    gw::ShardSettings settings = h.Settings();
    settings.shard_id = shard;
    settings.shard_count = 2;
    ASSERT_TRUE(h.MakeShard(settings).Open());
    ASSERT_TRUE(h.recorder().WaitForType("GUILD_CREATE"));
    const auto identify = h.Ops(2).at(0).data.as_object().at("shard");
    EXPECT_EQ(identify, (json::array{shard, 2}));

    h.server().Dispatch("MESSAGE_CREATE", Message("1", kGuildOnZero, "zero"));
    h.server().Dispatch("MESSAGE_CREATE", Message("2", kGuildOnOne, "one"));
    json::object direct = Message("3", "", "direct");
    // Having no guild_id at all is what makes this a direct message, so the key is removed rather
    // than left empty.
    direct.erase("guild_id");
    h.server().Dispatch("MESSAGE_CREATE", direct);
    // Then one more in the shard's own guild: once it is in, everything
    // before it has arrived.
    const std::string own = shard == 0 ? kGuildOnZero : kGuildOnOne;
    h.server().Dispatch("MESSAGE_CREATE", Message("4", own, "last"));
    // Shard 0 gets messages 1, 3 and 4, shard 1 gets 2 and 4.
    const std::vector<std::string> expected = shard == 0
                                                  ? std::vector<std::string>{kGuildOnZero, "(none)", kGuildOnZero}
                                                  : std::vector<std::string>{kGuildOnOne, kGuildOnOne};
    ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", expected.size()));
    EXPECT_EQ(GuildIds(h.recorder(), "MESSAGE_CREATE", "guild_id"), expected);
    EXPECT_EQ(GuildIds(h.recorder(), "GUILD_CREATE", "id"),
              (std::vector<std::string>{shard == 0 ? kGuildOnZero : kGuildOnOne}));
  }
}

// One refused Identify. The name also ends the test's name, so it must be unique and hold just
// letters, digits and underscores. The two 4010 cases require one shard, which their count of 4
// meets, so that the ID alone is at fault: with 4 shards the IDs run from 0 to 3, and both 4 and
// -1 fall outside.
struct RefusedCase {
  const char* name;
  int required_shards;
  int shard_id;
  int shard_count;
  int code;
};
// GoogleTest finds this by its name and argument type, and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ShardRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ShardRefused, StopsTheShardWithTheCode) {
  const auto& c = GetParam();
  standin::GatewayOptions options = Harness::FastServer();
  options.required_shards = c.required_shards;
  Harness h(options);
  gw::ShardSettings settings = h.Settings();
  settings.shard_id = c.shard_id;
  settings.shard_count = c.shard_count;
  auto opened = h.MakeShard(settings).Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, std::to_string(c.code)) << opened.error().text();
  // Expected to time out: the refused connection was the first, and a second would be a retry with
  // the same bad shard.
  EXPECT_FALSE(h.WaitForKind(ClientEvent::Kind::Connected, 2, 300ms));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShardRefused,
                         ::testing::Values(RefusedCase{"no_shard_when_required", 4, 0, 1, 4011},
                                           RefusedCase{"too_few_shards", 4, 1, 2, 4011},
                                           RefusedCase{"id_beyond_count", 1, 4, 4, 4010},
                                           RefusedCase{"negative_id", 1, -1, 4, 4010}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halcy::testing
