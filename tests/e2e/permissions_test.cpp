// The real bot's dispatch checks against the stand-in: the failure table's
// outcomes, the permission check's rules over roles and channel overwrites,
// the order of the caller, bot and owner checks, and the presence on READY.
#include <algorithm>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
namespace perm = standin::permission;
using standin::sandbox::kAlice;
using standin::sandbox::kBob;
using standin::sandbox::kGeneral;
using standin::sandbox::kGuild;
using standin::sandbox::kOwner;
using standin::sandbox::kTester;

constexpr const char* kAllowed = "The logging channel is not set.";
constexpr const char* kCallerRefused = "You don't have the correct permissions to run this command.";
constexpr const char* kBotRefused = "I don't have the correct permissions to run this command.";
constexpr const char* kOwnerOnly = "Sorry, only the bot owner(s) can run that command!";

// Roles of the permission cases: A carries MANAGE_GUILD, B carries nothing.
constexpr const char* kRoleA = "410000000000000001";
constexpr const char* kRoleB = "410000000000000002";

struct Case {
  const char* name;
  std::vector<std::string> roles;                  // the caller's roles, in the member's order
  std::vector<standin::OverwriteSpec> overwrites;  // of the case's channel ("{caller}" and "{bot}" below)
  const char* expected;
  const char* caller = nullptr;  // an existing person instead of a new member
};

// The MANAGE_GUILD check's cases over roles and channel overwrites.
std::vector<Case> ManageGuildCases() {
  const std::uint64_t mg = perm::kManageGuild;
  return {
      {"role with the bit", {kRoleA}, {}, kAllowed},
      {"roles without the bit", {kRoleB}, {}, kCallerRefused},
      {"no roles at all", {}, {}, kCallerRefused},
      {"ADMINISTRATOR grants any bit", {}, {}, kAllowed, kTester},
      {"ADMINISTRATOR, its role's overwrite denies",
       {},
       {{standin::sandbox::kAdminRole, 0, 0, mg}},
       kCallerRefused,
       kTester},
      {"ADMINISTRATOR, a member overwrite denies", {}, {{kTester, 1, 0, mg}}, kCallerRefused, kTester},
      {"member overwrite allows without any role", {kRoleB}, {{"{caller}", 1, mg, 0}}, kAllowed},
      {"member overwrite decides before the roles", {kRoleA}, {{"{caller}", 1, 0, mg}}, kCallerRefused},
      {"member overwrite with other bits goes on to the roles",
       {kRoleA},
       {{"{caller}", 1, 0, perm::kKickMembers}},
       kAllowed},
      {"role overwrite allows a role without the bit", {kRoleB}, {{kRoleB, 0, mg, 0}}, kAllowed},
      {"granting role first, denying overwrite later", {kRoleA, kRoleB}, {{kRoleB, 0, 0, mg}}, kAllowed},
      {"denying overwrite first, granting role later", {kRoleB, kRoleA}, {{kRoleB, 0, 0, mg}}, kCallerRefused},
      {"a role's own overwrite comes before its bits", {kRoleA}, {{kRoleA, 0, 0, mg}}, kCallerRefused},
      {"the @everyone overwrite plays no part", {kRoleA}, {{kGuild, 0, 0, mg}}, kAllowed},
      {"@everyone allowing plays no part either", {kRoleB}, {{kGuild, 0, mg, 0}}, kCallerRefused},
      {"the guild owner without the bit", {}, {}, kCallerRefused, kOwner},
      {"the bot denied by a member overwrite", {}, {{"{bot}", 1, 0, mg}}, kBotRefused, kAlice},
      {"the bot's role denied", {}, {{standin::sandbox::kBotRole, 0, 0, mg}}, kBotRefused, kAlice},
  };
}

class PermissionsTest : public BotFixture {
 protected:
  struct Placed {
    std::string channel, caller;
  };

  // Each case gets a channel of its own and (unless it names one) a new
  // member, with roles A (MANAGE_GUILD) and B (nothing) beside them.
  std::vector<Placed> Place(const std::vector<Case>& cases) {
    auto& world = discord_->World();
    const std::string bot = world.BotUserId();
    std::vector<Placed> placed;
    EXPECT_TRUE(world.AddRole(kGuild, {.id = kRoleA, .name = "A", .position = 1, .permissions = perm::kManageGuild}));
    EXPECT_TRUE(world.AddRole(kGuild, {.id = kRoleB, .name = "B", .position = 1}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::string suffix = fmt::format("{:03}", i + 1);
      std::string caller = c.caller ? c.caller : "610000000000000" + suffix;
      if (!c.caller) {
        EXPECT_TRUE(world.AddUser({.id = caller, .username = "case" + suffix}));
        EXPECT_TRUE(world.AddMember(kGuild, {.user_id = caller, .roles = c.roles}));
      }
      std::vector<standin::OverwriteSpec> overwrites = c.overwrites;
      for (auto& o : overwrites) {
        if (o.id == "{caller}") o.id = caller;
        if (o.id == "{bot}") o.id = bot;
      }
      const std::string channel = "310000000000000" + suffix;
      EXPECT_TRUE(world.AddChannel(
          kGuild, {.id = channel, .name = "case-" + suffix, .position = 10 + int(i), .overwrites = overwrites}));
      placed.push_back({channel, caller});
    }
    return placed;
  }
};

// Everything is in place before the bot starts, so its state cache has it.
TEST_F(PermissionsTest, ManageGuildCheckOverRolesAndOverwrites) {
  const std::vector<Case> cases = ManageGuildCases();
  const std::vector<Placed> placed = Place(cases);
  StartBot();
  ProvisionGuild();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Ask(placed[i].caller, "Hy.glc", placed[i].channel), cases[i].expected);
  }
}

// A thread has no overwrites of its own: in a thread of each case's channel
// the command is answered or refused as in the channel. Half the threads
// come with GUILD_CREATE, the others with THREAD_CREATE once the bot runs.
TEST_F(PermissionsTest, InAThreadTheParentChannelsOverwritesDecide) {
  const std::vector<Case> cases = ManageGuildCases();
  const std::vector<Placed> placed = Place(cases);
  auto& world = discord_->World();
  std::vector<std::string> threads(cases.size());
  const auto start = [&](std::size_t i) {
    auto thread = world.StartThread(placed[i].channel, kOwner, {.name = "thread"});
    ASSERT_TRUE(thread) << thread.error().text();
    threads[i] = *thread;
  };
  for (std::size_t i = 0; i < cases.size(); i += 2) start(i);
  StartBot();
  ProvisionGuild();
  for (std::size_t i = 1; i < cases.size(); i += 2) start(i);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Ask(placed[i].caller, "Hy.glc", threads[i]), cases[i].expected);
  }
}

TEST_F(PermissionsTest, CallerThenBotThenOwner) {
  // addGuild is owner-only and needs MANAGE_GUILD.
  StartBot();
  ProvisionGuild();
  EXPECT_EQ(Ask(kBob, "Hy.addGuild"), kCallerRefused);  // neither: the permission message
  EXPECT_EQ(Ask(kAlice, "Hy.addGuild"), kOwnerOnly);    // the permission, not the owner
  EXPECT_NE(Ask(kTester, "Hy.addGuild"), kOwnerOnly);   // the owner
  // Every refusal is printed as well (the lines may come in after the replies).
  const auto refusals = [](const std::vector<std::string>& lines) {
    return std::count(lines.begin(), lines.end(), "insufficient permissions");
  };
  EXPECT_TRUE(bot_->WaitForStdout([&](const auto& lines) { return refusals(lines) >= 2; }, 5s));
  EXPECT_EQ(refusals(bot_->Stdout()), 2);
}

TEST_F(PermissionsTest, BotRefusedBeforeTheOwnerCheck) {
  // A channel where the bot lacks the bit: the bot's message comes before
  // the owner's for a caller who has the permission but is no owner.
  const std::string bot = discord_->World().BotUserId();
  ASSERT_TRUE(discord_->World().AddChannel(
      kGuild,
      {.id = "320000000000000001", .name = "botless", .position = 9, .overwrites = {{bot, 1, 0, perm::kManageGuild}}}));
  StartBot();
  ProvisionGuild();
  EXPECT_EQ(Ask(kAlice, "Hy.addGuild", "320000000000000001"), kBotRefused);
}

TEST_F(PermissionsTest, RoleUnknownToTheCacheGrantsNothingButItsOverwritesApply) {
  StartBot();
  ProvisionGuild();
  auto& world = discord_->World();
  // A role made behind the gateway's back (no event told the bot), with the
  // bit; a newcomer who has it; and a channel whose overwrite allows it.
  const std::string role = "420000000000000001", user = "620000000000000001", channel = "320000000000000002";
  ASSERT_TRUE(world.AddRole(kGuild, {.id = role, .name = "Hidden", .position = 1, .permissions = perm::kManageGuild}));
  ASSERT_TRUE(world.AddUser({.id = user, .username = "newcomer"}));
  ASSERT_TRUE(world.AddChannel(
      kGuild, {.id = channel, .name = "open", .position = 9, .overwrites = {{role, 0, perm::kManageGuild, 0}}}));
  ASSERT_TRUE(world.MemberJoin(kGuild, {.user_id = user, .roles = {role}}));
  const auto printed = bot_->Stdout().size();
  EXPECT_EQ(Ask(user, "Hy.glc"), kCallerRefused);
  // The lookup's error and the command error's are printed (the lines may
  // come in after the reply).
  EXPECT_TRUE(bot_->WaitForStdout(
      [&](const std::vector<std::string>& lines) {
        return lines.size() >= printed + 2 &&
               std::find(lines.begin() + printed, lines.end(), "insufficient permissions") != lines.end();
      },
      5s));
  auto lines = bot_->Stdout();
  ASSERT_GE(lines.size(), printed + 2);
  EXPECT_NE(std::find(lines.begin() + printed, lines.end(), "insufficient permissions"), lines.end());
  EXPECT_EQ(Ask(user, "Hy.glc", channel), kAllowed);
}

TEST_F(PermissionsTest, FailureTable) {
  StartBot();
  ProvisionGuild();
  auto& faults = discord_->Rest().faults();
  const json::object unknown_channel{{"message", "Unknown Channel"}, {"code", 10003}};
  const json::object unknown_guild{{"message", "Unknown Guild"}, {"code", 10004}};

  // Get Channel fails: a line, no reply.
  faults.FailRoute("GET", "/channels/{channel_id}", 404, unknown_channel);
  Post(kBob, "Hy.solve 1 + 1");
  EXPECT_TRUE(bot_->WaitForStdout("Couldn't retrieve Channel.", 5s));
  // Get Guild fails: ignored, the command runs.
  faults.FailRoute("GET", "/guilds/{guild_id}", 404, unknown_guild);
  EXPECT_EQ(Ask(kBob, "Hy.solve 2 + 2"), "The result is: 4");
  ASSERT_EQ(BotMessages().size(), 1u);

  // Only the prefix, or only blanks after it: ignored without a line.
  const auto printed = bot_->Stdout().size();
  Post(kBob, "Hy.");
  Post(kBob, "hy.   ");
  EXPECT_EQ(Ask(kBob, "Hy.solve 3 + 3"), "The result is: 6");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(BotMessages().size(), 2u);
  EXPECT_EQ(bot_->Stdout().size(), printed);
}

TEST_F(PermissionsTest, PresenceIsSetOnReady) {
  StartBot();
  ASSERT_TRUE(discord_->Gateway().WaitForPayloads(3, 1, 5s));
  const auto presences = discord_->Gateway().Presences();
  ASSERT_EQ(presences.size(), 1u);  // the next change is 300 seconds away
  const auto& p = presences[0];
  EXPECT_EQ(p.at("status"), "online");
  EXPECT_EQ(p.at("afk"), false);
  EXPECT_TRUE(p.at("since").is_null());
  const auto& activity = p.at("activities").as_array().at(0).as_object();
  EXPECT_EQ(activity.at("type"), 0);
  const std::string name(activity.at("name").as_string());
  EXPECT_TRUE(name == "C++!" || name == "Tessara!" || name.ends_with("!")) << name;
  // It follows READY at once: within a second of the identify.
  const auto identify = discord_->Gateway().Payloads(2).at(0).at;
  EXPECT_LT(discord_->Gateway().Payloads(3).at(0).at - identify, 1s);
}

}  // namespace
}  // namespace halcy::testing
