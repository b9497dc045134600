// HALCY_SHARDS and HALCY_SHARD_IDS as the process reads them: a range that
// does not parse or fit is a problem the bot refuses to start with, never a
// silent fall-back to all shards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "cmd/halcy/settings.hpp"

namespace halcy::testing {
namespace {

// One row of the table: the two variables as the environment would hold them, and what
// ReadSettings must make of them. A row expects either a problem or a count and range, since the
// test compares the latter two only when problem is empty.
struct ShardSettingsCase {
  const char* name;
  const char* shards;  // nullptr: unset
  const char* ids;
  // 0 when HALCY_SHARDS is unset; rows that expect a problem also carry 0, which is never
  // compared.
  int count;
  // Both ends are inclusive: "4-7" of 8 shards gives {4, 7}, and a lone "2" gives {2, 2}. With 4
  // shards the last ID is 3, so "2-4" is refused.
  std::optional<discord::ShardRange> range;
  std::string problem;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// the struct's raw bytes.
void PrintTo(const ShardSettingsCase& c, std::ostream* os) { *os << c.name; }

class ShardSettingsTest : public ::testing::TestWithParam<ShardSettingsCase> {
 protected:
  // Clearing first keeps values inherited from the calling shell out of the rows that expect a
  // variable to be unset.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    ::unsetenv("HALCY_SHARDS");
    ::unsetenv("HALCY_SHARD_IDS");
  }
};

TEST_P(ShardSettingsTest, ReadsOrNamesTheProblem) {
  const auto& c = GetParam();
  // A null pointer leaves the variable unset, which setenv could not express.
  if (c.shards) ::setenv("HALCY_SHARDS", c.shards, 1);
  if (c.ids) ::setenv("HALCY_SHARD_IDS", c.ids, 1);
  const Settings settings = ReadSettings();
  // Compared on every row, so an unexpected problem fails a good row too.
  EXPECT_EQ(settings.Problem, c.problem);
  if (!c.problem.empty()) return;
  EXPECT_EQ(settings.Shards, c.count);
  EXPECT_EQ(settings.ShardIds, c.range);
}

// The lambda turns each name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShardSettingsTest,
    ::testing::Values(ShardSettingsCase{"unset_means_recommended_and_all", nullptr, nullptr, 0, std::nullopt, ""},
                      ShardSettingsCase{"count_only", "8", nullptr, 8, std::nullopt, ""},
                      ShardSettingsCase{"count_and_range", "8", "4-7", 8, discord::ShardRange{4, 7}, ""},
                      ShardSettingsCase{"count_and_one", "8", "2", 8, discord::ShardRange{2, 2}, ""},
                      ShardSettingsCase{"count_not_a_number", "four", nullptr, 0, std::nullopt,
                                        "HALCY_SHARDS must be a positive number of shards, not \"four\""},
                      ShardSettingsCase{"count_zero", "0", nullptr, 0, std::nullopt,
                                        "HALCY_SHARDS must be a positive number of shards, not \"0\""},
                      ShardSettingsCase{
                          "range_without_count", nullptr, "0-1", 0, std::nullopt,
                          "HALCY_SHARD_IDS needs HALCY_SHARDS: the processes that share the shards must agree on "
                          "their count"},
                      ShardSettingsCase{"range_beyond_count", "4", "2-4", 0, std::nullopt,
                                        "HALCY_SHARD_IDS: shards 2-4 do not exist with 4 shards (0-3)"},
                      ShardSettingsCase{"range_backwards", "4", "3-1", 0, std::nullopt,
                                        "HALCY_SHARD_IDS: the range \"3-1\" ends before it starts"},
                      ShardSettingsCase{"range_a_list", "4", "0,2", 0, std::nullopt,
                                        "HALCY_SHARD_IDS: \"0,2\" is not a shard number or a range such as 0-3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halcy::testing
