// The rank check against the Discord stand-in's sandbox guild, whose roles
// rank Member 1 < Moderator 4 < Admin 6, with kOwner owning the guild; and
// the permission check inside threads.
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

// When error is set, outranks is not looked at.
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
    // The world is built before the session opens, so the guild is already there when the bot
    // connects.
    ASSERT_TRUE(halcy::standin::BuildSandboxWorld(stand_in->World()));
    discord::SessionOptions options;
    options.token = stand_in->Token();
    options.api_base = stand_in->ApiBase();
    auto created = discord::Session::Create(options);
    ASSERT_TRUE(created) << created.error().text();
    // Ownership passes to the raw pointer here; TearDownTestSuite deletes it.
    session = created->release();
    ASSERT_TRUE(session->Open());
    // Ranks come from the state cache: wait until the guild's roles are in it.
    const auto guild = discord::Snowflake::Parse(sandbox::kGuild).value();
    const auto admin = discord::Snowflake::Parse(sandbox::kAdminRole).value();
    // Waits at most 1000 times 10 ms, about 10 seconds, and ends as soon as the role is found. A
    // successful Open alone does not show that the guild has been cached.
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
  // There are three outcomes to tell apart: yes, no, and an error when a member can't be found.
  auto outranks = tessara::HasHigherRole(*session, id(c.guild), id(c.caller), id(c.target));
  if (c.error.empty()) {
    ASSERT_TRUE(outranks) << outranks.error().text();
    EXPECT_EQ(*outranks, c.outranks);
  } else {
    ASSERT_FALSE(outranks);
    EXPECT_EQ(outranks.error().text(), c.error);
  }
}

// Ranks compare strictly: tester's Admin 6 beats alice's Moderator 4, but alice against herself is
// 4 against 4 and gives no. Ownership comes before roles in both directions. An unknown member is
// an error, while an unknown guild is a plain no.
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

// The case names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Members, HasHigherRoleTest, ::testing::ValuesIn(kRankCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread has no overwrites of its own: the check reads its parent's, and a
// thread whose parent the state cache lacks grants nothing, not even to an
// administrator.
TEST(CheckPermissionsInThreads, TheParentsOverwritesDecide) {
  using namespace std::chrono_literals;
  const auto id = [](const std::string& text) { return discord::Snowflake::Parse(text).value(); };
  // The one permission bit this test turns on. In the overwrites below, the third field allows and
  // the fourth denies, and the second is 1 for a member and 0 for a role: {kBob, 1, mg, 0} gives
  // bob the bit.
  const auto mg = static_cast<std::uint64_t>(discord::permission::ManageGuild);
  constexpr const char* kVault = "330000000000000001";
  constexpr const char* kOrphan = "330000000000000099";
  // Declared before the session so that it is destroyed after it.
  halcy::standin::StandIn stand_in;
  auto& world = stand_in.World();
  ASSERT_TRUE(halcy::standin::BuildSandboxWorld(world));
  // alice's Moderator role holds the bit, a member overwrite takes it from
  // her and gives it to bob; the Admin role's overwrite takes it from tester.
  ASSERT_TRUE(world.AddChannel(
      sandbox::kGuild,
      {.id = kVault,
       .name = "vault",
       .position = 9,
       .overwrites = {{sandbox::kAlice, 1, 0, mg}, {sandbox::kBob, 1, mg, 0}, {sandbox::kAdminRole, 0, 0, mg}}}));
  // Both threads are started before the session opens, so they belong to the world the bot first
  // connects to.
  auto in_vault = world.StartThread(kVault, sandbox::kOwner, {.name = "plans"});
  ASSERT_TRUE(in_vault) << in_vault.error().text();
  auto in_general = world.StartThread(sandbox::kGeneral, sandbox::kOwner, {.name = "chat"});
  ASSERT_TRUE(in_general) << in_general.error().text();

  discord::SessionOptions options;
  options.token = stand_in.Token();
  options.api_base = stand_in.ApiBase();
  auto created = discord::Session::Create(options);
  ASSERT_TRUE(created) << created.error().text();
  auto& session = **created;
  ASSERT_TRUE(session.Open());
  // Waits up to about 10 seconds for a channel, then looks it up once more and returns that
  // result, so a timeout shows up as a failed ASSERT at the caller.
  const auto cached = [&](const std::string& channel) {
    for (int i = 0; i < 1000 && !session.State().GetChannel(id(channel)); ++i) std::this_thread::sleep_for(10ms);
    return session.State().GetChannel(id(channel));
  };
  ASSERT_TRUE(cached(*in_vault));
  // A thread whose parent the bot was never told of.
  stand_in.Gateway().Dispatch("THREAD_CREATE", {{"id", kOrphan},
                                                {"guild_id", sandbox::kGuild},
                                                {"parent_id", "339999999999999999"},
                                                {"type", 11},
                                                {"name", "orphan"}});
  // The event reaches the cache through the session's connection, some time after Dispatch, so the
  // test has to wait for it.
  ASSERT_TRUE(cached(kOrphan));

  struct Case {
    const char* name;
    std::string channel;
    std::string member;
    bool holds;
  };
  // Each #vault row is paired with its thread, which must give the same answer. The #general rows
  // are the contrast: without those overwrites alice has the bit from her role and bob does not,
  // so the #vault answers can only come from the overwrites.
  const Case cases[] = {
      {"#vault: a member overwrite denies", kVault, sandbox::kAlice, false},
      {"its thread: the same", *in_vault, sandbox::kAlice, false},
      {"#vault: a member overwrite allows", kVault, sandbox::kBob, true},
      {"its thread: the same", *in_vault, sandbox::kBob, true},
      {"#vault: a role overwrite denies", kVault, sandbox::kTester, false},
      {"its thread: the same", *in_vault, sandbox::kTester, false},
      {"a thread of #general: the role's bit", *in_general, sandbox::kAlice, true},
      {"a thread of #general: no bit", *in_general, sandbox::kBob, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = session.State().GetChannel(id(c.channel));
    ASSERT_TRUE(channel) << channel.error().text();
    // The thread itself is passed in, not its parent, so finding the parent is left to
    // CheckPermissions.
    EXPECT_EQ(tessara::CheckPermissions(session, id(c.member), *channel, tessara::Permission(mg)), c.holds);
  }
  auto orphan = session.State().GetChannel(id(kOrphan));
  ASSERT_TRUE(orphan);
  ::testing::internal::CaptureStdout();
  // Standard output is captured around this one call, because the reason for the refusal is
  // printed and not returned.
  const bool holds = tessara::CheckPermissions(session, id(sandbox::kTester), *orphan, tessara::Permission(mg));
  // Ends the capture before the checks, so that a failure message from them is not swallowed.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(holds);
  // An exact match: the message appears once, and nothing else may print during the call.
  EXPECT_EQ(printed, "state cache: channel not found\n");
  static_cast<void>(session.Close(1000));
}

}  // namespace
