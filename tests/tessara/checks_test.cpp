// The rank check against the Discord stand-in's sandbox guild, whose roles
// rank Member 1 < Moderator 4 < Admin 6, with kOwner owning the guild.
#include "tessara/checks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"

namespace {

namespace discord = halcy::discord;
namespace sandbox = halcy::standin::sandbox;

struct RankCase {
  const char* name;
  std::string guild;
  std::string caller;
  std::string target;
  bool outranks;
  std::string error;  // empty: no error
};

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

class HasHigherRoleTest : public ::testing::TestWithParam<RankCase> {
 protected:
  static void SetUpTestSuite() {
    stand_in = new halcy::standin::StandIn;
    ASSERT_TRUE(halcy::standin::BuildSandboxWorld(stand_in->World()));
    discord::SessionOptions options;
    options.token = stand_in->Token();
    options.api_base = stand_in->ApiBase();
    auto created = discord::Session::Create(options);
    ASSERT_TRUE(created) << created.error().text();
    session = created->release();
    ASSERT_TRUE(session->Open());
    // Ranks come from the state cache: wait until the guild's roles are in it.
    const auto guild = discord::Snowflake::Parse(sandbox::kGuild).value();
    const auto admin = discord::Snowflake::Parse(sandbox::kAdminRole).value();
    for (int i = 0; i < 1000 && !session->State().GetRole(guild, admin); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(session->State().GetRole(guild, admin)) << "the guild never reached the cache";
  }
  static void TearDownTestSuite() {
    if (session) static_cast<void>(session->Close(1000));
    delete session;
    delete stand_in;
  }

  static inline halcy::standin::StandIn* stand_in = nullptr;
  static inline discord::Session* session = nullptr;
};

TEST_P(HasHigherRoleTest, Ranks) {
  const RankCase& c = GetParam();
  const auto id = [](const std::string& text) { return discord::Snowflake::Parse(text).value(); };
  auto outranks = tessara::HasHigherRole(*session, id(c.guild), id(c.caller), id(c.target));
  if (c.error.empty()) {
    ASSERT_TRUE(outranks) << outranks.error().text();
    EXPECT_EQ(*outranks, c.outranks);
  } else {
    ASSERT_FALSE(outranks);
    EXPECT_EQ(outranks.error().text(), c.error);
  }
}

const RankCase kRankCases[] = {
    {"owner_outranks_everyone", sandbox::kGuild, sandbox::kOwner, sandbox::kTester, true, ""},
    {"nobody_outranks_the_owner", sandbox::kGuild, sandbox::kTester, sandbox::kOwner, false, ""},
    {"higher_role_outranks", sandbox::kGuild, sandbox::kTester, sandbox::kAlice, true, ""},
    {"lower_role_does_not", sandbox::kGuild, sandbox::kBob, sandbox::kAlice, false, ""},
    {"equal_rank_does_not", sandbox::kGuild, sandbox::kAlice, sandbox::kAlice, false, ""},
    {"unknown_caller", sandbox::kGuild, "999", sandbox::kAlice, false, "can't find caller member"},
    {"unknown_target", sandbox::kGuild, sandbox::kAlice, "999", false, "can't find target member"},
    {"unknown_guild_is_no_without_error", "999", sandbox::kOwner, sandbox::kAlice, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Members, HasHigherRoleTest, ::testing::ValuesIn(kRankCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
