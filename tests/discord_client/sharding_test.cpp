// Shard arithmetic and the shard range setting's parser, as tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "discord/sharding.hpp"

namespace halcy::testing {
namespace {

using discord::ShardRange;

// Two tables and one plain test check how a guild ID maps to a shard, how the text of a range is
// read, and whether a range fits a shard count. Each table row becomes a test of its own, named by
// its name field, so names must be unique within their table and made of letters, digits and
// underscores. Parsing and fitting are separate steps: the parser never sees the shard count, so a
// well-formed range can still be refused by CheckShardRange.
struct ShardOfCase {
  const char* name;
  std::string guild_id;
  int shard_count;
  int shard;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then print the row's name.
void PrintTo(const ShardOfCase& c, std::ostream* os) { *os << c.name; }

class ShardOfTest : public ::testing::TestWithParam<ShardOfCase> {};

TEST_P(ShardOfTest, FollowsDiscordsFormula) {
  const auto& c = GetParam();
  // The shard is (id >> 22) % count. For 5 << 22 with four shards that is 5 % 4 = 1, and setting
  // all 22 low bits changes nothing. A count of 0, an empty or non-numeric ID and one past 64 bits
  // all give shard 0.
  EXPECT_EQ(discord::ShardOf(c.guild_id, c.shard_count), c.shard);
}

// 41771983423143937 is Discord's documented example ID; (id >> 22) is
// 9959208206 = 4 * 2489802051 + 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShardOfTest,
    ::testing::Values(
        ShardOfCase{"one_shard", "41771983423143937", 1, 0}, ShardOfCase{"no_count", "41771983423143937", 0, 0},
        ShardOfCase{"four_shards", "41771983423143937", 4, 2},
        ShardOfCase{"timestamp_bits_only", std::to_string(std::uint64_t{5} << 22), 4, 1},
        ShardOfCase{"worker_bits_ignored", std::to_string((std::uint64_t{5} << 22) | 0x3FFFFF), 4, 1},
        ShardOfCase{"largest_snowflake", "18446744073709551615", 7, static_cast<int>((UINT64_MAX >> 22) % 7)},
        ShardOfCase{"no_guild_goes_to_zero", "", 4, 0}, ShardOfCase{"not_a_number_goes_to_zero", "12a", 4, 0},
        ShardOfCase{"too_large_goes_to_zero", "18446744073709551616", 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
  const char* name;
  const char* text;
  std::optional<ShardRange> range;  // none: an error
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class ParseShardRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseShardRangeTest, ReadsOrRefuses) {
  const auto& c = GetParam();
  auto parsed = discord::ParseShardRange(c.text);
  // The streamed text is evaluated only when the expectation fails, which is when parsed holds a
  // range to print.
  if (!c.range) {
    EXPECT_FALSE(parsed) << parsed->first << "-" << parsed->last;
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(*parsed, *c.range);
}

// Both ends are inclusive, so "2" reads as {2, 2}. Spaces around the numbers are accepted; signs,
// lists, a missing end, a backwards range and a number too large are errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseShardRangeTest,
    ::testing::Values(RangeCase{"single", "2", ShardRange{2, 2}}, RangeCase{"range", "0-3", ShardRange{0, 3}},
                      RangeCase{"spaces", " 4 - 7 ", ShardRange{4, 7}}, RangeCase{"same_ends", "5-5", ShardRange{5, 5}},
                      RangeCase{"empty", "", std::nullopt}, RangeCase{"negative", "-1", std::nullopt},
                      RangeCase{"negative_end", "0--1", std::nullopt}, RangeCase{"backwards", "3-1", std::nullopt},
                      RangeCase{"open_end", "2-", std::nullopt}, RangeCase{"list", "0,1", std::nullopt},
                      RangeCase{"plus_sign", "+1", std::nullopt}, RangeCase{"words", "all", std::nullopt},
                      RangeCase{"too_large", "99999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// With four shards the last ID is 3, so {0, 3} fits and {2, 4} does not. A count of 0 has no
// shards, so even {0, 0} is refused.
TEST(CheckShardRange, EveryShardMustExist) {
  EXPECT_TRUE(discord::CheckShardRange({0, 3}, 4));
  EXPECT_TRUE(discord::CheckShardRange({2, 2}, 4));
  auto beyond = discord::CheckShardRange({2, 4}, 4);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text(), "shards 2-4 do not exist with 4 shards (0-3)");
  EXPECT_FALSE(discord::CheckShardRange({0, 0}, 0));
}

}  // namespace
}  // namespace halcy::testing
