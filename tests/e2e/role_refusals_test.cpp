// Roles the bot must not take as they are typed: a puzzle role its setter
// could not ping, and roles no member can be given (@everyone, a role an
// integration manages).
#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

// A guild where @everyone may not mention every role.
constexpr const char* kStrict = "200000000000000008";
constexpr const char* kStrictChannel = "300000000000000081";
constexpr const char* kModerator = "400000000000000081";  // Manage Server only
constexpr const char* kHerald = "400000000000000082";     // Mention @everyone
constexpr const char* kQuiet = "400000000000000083";      // not mentionable
constexpr const char* kLoud = "400000000000000084";       // mentionable
// Managed, as a bot's own role is on Discord, and held by the bot in this guild. It carries
// Administrator, so the refusals below come from the setter's permissions and not from what the
// bot itself may do.
constexpr const char* kStrictBot = "400000000000000085";
constexpr const char* kCarol = "500000000000000011";

// Builds a second guild beside the sandbox's. Alice can manage the server but not mention every
// role; Carol has the same role plus Herald, so the two differ in that one permission. The managed
// role test keeps to the sandbox guild.
class RoleRefusalsTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    namespace permission = standin::permission;
    auto& world = discord_->World();
    ASSERT_TRUE(world.AddUser({.id = kCarol, .username = "carol"}));
    // Clears one bit of the default set, so Mention @everyone comes from a role or not at all. On
    // Discord the @everyone role has the guild's own ID, which is why kStrict also serves as a
    // role ID in the commands below.
    ASSERT_TRUE(world.AddGuild({.id = kStrict,
                                .name = "Strict",
                                .owner_id = kOwner,
                                .everyone_permissions = permission::kDefaultEveryone & ~permission::kMentionEveryone}));
    ASSERT_TRUE(world.AddChannel(kStrict, {.id = kStrictChannel, .name = "strict"}));
    ASSERT_TRUE(world.AddRole(
        kStrict, {.id = kModerator, .name = "Mod", .position = 1, .permissions = permission::kManageGuild}));
    ASSERT_TRUE(world.AddRole(
        kStrict, {.id = kHerald, .name = "Herald", .position = 2, .permissions = permission::kMentionEveryone}));
    ASSERT_TRUE(world.AddRole(kStrict, {.id = kQuiet, .name = "Quiet", .position = 1}));
    ASSERT_TRUE(world.AddRole(kStrict, {.id = kLoud, .name = "Loud", .position = 1, .mentionable = true}));
    ASSERT_TRUE(world.AddRole(kStrict, {.id = kStrictBot,
                                        .name = "Halcy",
                                        .position = 5,
                                        .permissions = permission::kAdministrator,
                                        .managed = true}));
    // The world is complete before StartBot, so the bot meets this guild with its roles and
    // members already in place. The database rows come after it.
    ASSERT_TRUE(world.AddMember(kStrict, {.user_id = world.BotUserId(), .roles = {kStrictBot}}));
    ASSERT_TRUE(world.AddMember(kStrict, {.user_id = kAlice, .roles = {kModerator}}));
    ASSERT_TRUE(world.AddMember(kStrict, {.user_id = kCarol, .roles = {kModerator, kHerald}}));
    StartBot();
    ProvisionGuild();
    db_->Exec(std::string("INSERT INTO guilds (id) VALUES ('") + kStrict + "')");
    // Links the guild to the stored Hy. prefix by looking up its ID. Were there no such prefix
    // row, the SELECT would give nothing and the statement would insert nothing without an error.
    db_->Exec(std::string("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '") + kStrict +
              "', id FROM prefixes WHERE prefix = 'Hy.'");
  }
  std::string PuzzleRole(const char* guild) {
    // The coalesce turns a NULL role into the word none, so a role that was never set can be
    // compared like an ID.
    return db_->Query(std::string("SELECT coalesce(puzzle_role, 'none') FROM guilds WHERE id = '") + guild + "'");
  }
};

TEST_F(RoleRefusalsTest, APuzzleRoleMustBeOneTheSetterCouldPing) {
  const std::string refused(
      "That role can't be mentioned by everyone, and you don't have the Mention @everyone, @here, and All Roles "
      "permission, so it can't be the puzzle role.");
  struct Exchange {
    const char* author;
    std::string line;
    std::string reply;
    std::string stored;  // puzzle_role afterwards
  };
  // The rows share one database row and run in order. Both refusals come first and must leave
  // none. After that each accepted role differs from the one stored before it (Loud, Quiet,
  // @everyone, Quiet), so an update that is confirmed but not stored shows up.
  const Exchange exchanges[] = {
      {kAlice, std::string("Hy.spr <@&") + kQuiet + ">", refused, "none"},
      {kAlice, std::string("Hy.spr <@&") + kStrict + ">", refused, "none"},  // @everyone
      {kAlice, std::string("Hy.spr <@&") + kLoud + ">", "Puzzle Role Updated.", kLoud},
      {kCarol, std::string("Hy.spr <@&") + kQuiet + ">", "Puzzle Role Updated.", kQuiet},
      {kCarol, std::string("Hy.spr <@&") + kStrict + ">", "Puzzle Role Updated.", kStrict},
      {kCarol, std::string("Hy.spr <@&") + kQuiet + ">", "Puzzle Role Updated.", kQuiet},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.line);
    // Asked in the strict guild's channel, since the command acts on the guild it is typed in. The
    // stored role is read once the reply is back.
    EXPECT_EQ(Ask(e.author, e.line, kStrictChannel), e.reply);
    EXPECT_EQ(PuzzleRole(kStrict), e.stored);
  }
}

TEST_F(RoleRefusalsTest, EveryoneAndManagedRolesAreNeverSelfAssignable) {
  const std::string everyone = "Every member has @everyone already, so it can't be made self assignable.";
  const std::string managed =
      "That role is managed by an integration (a bot or a subscription), so it can't be self assigned.";
  struct Exchange {
    const char* author;
    std::string line;
    std::string reply;
  };
  // Names @everyone in three ways: by its name, as a mention of the guild's ID and as that bare
  // ID. The bot's role is tried by mention and by name. Red, an ordinary role, is accepted last,
  // which shows that the refusals are not the command failing for everything.
  const Exchange exchanges[] = {
      {kTester, "Hy.makesar @everyone", everyone},
      {kTester, std::string("Hy.makesar <@&") + kGuild + ">", everyone},
      {kTester, std::string("Hy.makesar ") + kGuild, everyone},
      {kTester, std::string("Hy.makesar <@&") + kBotRole + ">", managed},
      {kTester, "Hy.make-role-self-assignable Halcy", managed},
      {kTester, "Hy.makesar Red", "Red is now self assignable"},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(e.author, e.line), e.reply);
  }
  // Joins the IDs of all self assignable roles, so a refused role that was flagged after all would
  // appear beside Red's and break the comparison.
  EXPECT_EQ(db_->Query("SELECT string_agg(id, ',') FROM roles WHERE self_assignable"), kRedRole);
}

}  // namespace
}  // namespace halcy::testing
