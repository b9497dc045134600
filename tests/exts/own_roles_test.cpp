// giverole and removerole end to end: the replies in the order of their
// checks, and the member's roles as Discord holds them afterwards.
#include <boost/json.hpp>

#include <algorithm>
#include <string>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

// Starts the bot and sets up the guild before each test, and adds a look at the member's roles
// that does not rely on what the bot replies.
class OwnRolesTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    StartBot();
    ProvisionGuild();
  }

  bool BobHolds(const std::string& role) const {
    auto member = discord_->World().MemberObject(kGuild, kBob);
    if (!member) return false;
    const auto& roles = member->at("roles").as_array();
    return std::find(roles.begin(), roles.end(), boost::json::value(role)) != roles.end();
  }
};

// Holds bare pointers, so text built at run time must outlive the table it is put in.
struct Exchange {
  const char* author;
  const char* line;
  const char* reply;
};

// One conversation in which the rows build on each other: marks and holdings carry over, so rows
// cannot be reordered or run alone. The first row shows that removing checks the holding before
// the mark, as Red is neither held nor marked there. Later the mark is taken away while Bob still
// holds Red, and he then cannot give it up until it is marked again.
TEST_F(OwnRolesTest, TakingAndGivingUpFollowTheMarkAndTheHolding) {
  const Exchange exchanges[] = {
      {kBob, "Hy.removerole Red", "I can't remove the Red role from you because you don't have it..."},
      {kBob, "Hy.removerole Member", "You aren't allowed to remove the Member role from yourself"},  // never marked
      {kTester, "Hy.makesar Red", "Red is now self assignable"},
      {kBob, "Hy.iwant Red", "Congratulations! The Red role has been added to your... Ummm... Thing."},
      {kBob, "Hy.giverole Red", "You already have the Red role silly..."},
      {kAlice, "Hy.removesar Red", "Red's self assignability has been removed."},
      {kBob, "Hy.removerole Red", "You aren't allowed to remove the Red role from yourself"},
      {kBob, "Hy.giverole Blue", "You aren't allowed to assign yourself the Blue role"},  // never marked
      {kTester, "Hy.makesar Red", "Red is now self assignable"},
      {kBob, "Hy.idon'twant Red", "Sad to see you go... but the Red role has been removed."},
      {kBob, "Hy.removerole Red", "I can't remove the Red role from you because you don't have it..."},
      {kAlice, "Hy.removesar Red", "Red's self assignability has been removed."},
      {kBob, "Hy.giverole Red", "You aren't allowed to assign yourself the Red role"},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(e.author, e.line), e.reply);
  }
  // Red was added and removed along the way and ends up gone, while the refused removal of Member
  // left that role in place.
  EXPECT_FALSE(BobHolds(kRedRole));
  EXPECT_TRUE(BobHolds(kMemberRole));
}

// A member with Manage Server but not Manage Roles, one with Manage Roles
// whose highest role sits at Blue's position, and a low role that was marked
// while harmless and has since been given ADMINISTRATOR.
constexpr const char* kCarol = "500000000000000005";
constexpr const char* kHelperRole = "400000000000000031";
constexpr const char* kDangerRole = "400000000000000032";

// Runs the marking tests in a guild with an extra member and two extra roles, one of them already
// marked when the test begins.
class MarkingTest : public OwnRolesTest {
 protected:
  // Calls the base fixture's SetUp and not OwnRolesTest's, which would start the bot at once;
  // Carol and the two roles have to be in the guild before the bot first sees it.
  void SetUp() override {
    BotFixture::SetUp();
    auto& world = discord_->World();
    ASSERT_TRUE(world.AddUser({.id = kCarol, .username = "carol"}));
    ASSERT_TRUE(
        world.AddRole(kGuild, {.id = kHelperRole,
                               .name = "Helper",
                               .position = 3,
                               .permissions = standin::permission::kManageGuild | standin::permission::kManageRoles}));
    ASSERT_TRUE(world.AddRole(
        kGuild,
        {.id = kDangerRole, .name = "Danger", .position = 1, .permissions = standin::permission::kAdministrator}));
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kCarol, .roles = {kHelperRole}}));
    StartBot();
    ProvisionGuild();
    // Written straight into the table, so the mark exists without having gone through makesar and
    // its checks on the caller.
    db_->Exec(std::string("INSERT INTO roles (id, guild_id, self_assignable) VALUES ('") + kDangerRole + "', '" +
              kGuild + "', true)");
  }

  // Gives the marked IDs as one comma-separated string, sorted so it can be compared whole.
  // string_agg yields NULL over no rows, which coalesce turns into an empty string.
  std::string Marked() const {
    return db_->Query("SELECT coalesce(string_agg(id, ',' ORDER BY id), '') FROM roles WHERE self_assignable");
  }
};

TEST_F(MarkingTest, OnlyRolesTheCallerCouldHandOutAreMarked) {
  // These two strings must live as long as the table below, which keeps only their c_str()
  // pointers.
  const std::string no_manage_roles = "You need the Manage Roles permission to make a role self assignable.";
  const std::string not_below = "You can only make roles below your highest role self assignable.";
  const Exchange refused[] = {
      // Manage Server alone opens no role, not even one below the caller's.
      {kAlice, "Hy.makesar Moderator", no_manage_roles.c_str()},
      {kAlice, "Hy.makesar Red", no_manage_roles.c_str()},
      // Manage Roles reaches only below the caller's highest role.
      {kCarol, "Hy.makesar Moderator", not_below.c_str()},
      {kCarol, "Hy.makesar Blue", not_below.c_str()},  // the same position
      {kCarol, "Hy.makesar Helper", not_below.c_str()},
  };
  // The order within this table does not matter, because a refusal must leave nothing behind.
  for (const auto& e : refused) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(e.author, e.line), e.reply);
  }
  // Danger was marked by the fixture, so it alone may appear. The replies by themselves would not
  // show a mark stored before the refusal was sent.
  EXPECT_EQ(Marked(), kDangerRole) << "nothing was stored";
  EXPECT_EQ(Ask(kBob, "Hy.giverole Moderator"), "You aren't allowed to assign yourself the Moderator role");
  EXPECT_EQ(Ask(kBob, "Hy.giverole Helper"), "You aren't allowed to assign yourself the Helper role");

  // Here the order counts: Bob can take Red only after Carol has marked it.
  const Exchange allowed[] = {
      {kCarol, "Hy.makesar Red", "Red is now self assignable"},
      {kTester, "Hy.makesar Moderator", "Moderator is now self assignable"},
      {kBob, "Hy.giverole Red", "Congratulations! The Red role has been added to your... Ummm... Thing."},
  };
  for (const auto& e : allowed) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(e.author, e.line), e.reply);
  }
  // Follows the sorting by ID, not the order of the commands: Moderator was marked after Red but
  // is listed before it.
  EXPECT_EQ(Marked(), std::string(kModeratorRole) + "," + kRedRole + "," + kDangerRole);
  EXPECT_TRUE(BobHolds(kRedRole));
}

// The mark alone is not enough: the role's present permissions are looked at when it is asked for,
// which covers a role that became powerful after it was marked.
TEST_F(MarkingTest, MarkedRoleThatGrantsAdministratorIsNotHandedOut) {
  EXPECT_EQ(Ask(kBob, "Hy.giverole Danger"),
            "That role has the Administrator permission, so it can't be self assigned.");
  // Confirms that the refusal came instead of the change and not after it.
  EXPECT_FALSE(BobHolds(kDangerRole));
}

}  // namespace
}  // namespace halcy::testing
