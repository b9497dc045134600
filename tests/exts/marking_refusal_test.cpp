// Who may make a role self-assignable: whoever could hand the role out in
// Discord's own client.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/permissions.hpp"
#include "internal/exts/roles.hpp"

namespace halcy::exts {
namespace {

namespace permission = discord::permission;

// Goes through the decimal text form; value() throws if the parse fails, so a bad ID ends the test
// instead of comparing as something else.
discord::Snowflake id(std::uint64_t value) { return discord::Snowflake::Parse(std::to_string(value)).value(); }

discord::Role role(std::uint64_t value, int position, std::uint64_t permissions = 0) {
  discord::Role r;
  r.ID = id(value);
  r.Name = "role " + std::to_string(value);
  r.Position = position;
  r.Permissions = permissions;
  return r;
}

// The refusal depends on two separate things: whether the caller's roles together grant Manage
// Roles, and whether the target lies strictly below the highest role held. The owner is exempt
// from both.
TEST(MarkingRefusal, FollowsDiscordsRoleHierarchy) {
  discord::Guild guild;
  guild.ID = id(1);
  guild.OwnerID = id(100);
  // Role 1 shares the guild's ID, which is what makes it @everyone. Roles 13 and 16 both sit at
  // position 3, giving the tie that the strict comparison needs.
  guild.Roles = {role(1, 0),
                 role(11, 1),
                 role(12, 2, permission::ManageGuild),
                 role(13, 3, permission::ManageRoles),
                 role(14, 4),
                 role(15, 5, permission::Administrator),
                 role(16, 3)};
  // These refer into guild.Roles, so no role may be added or removed while they are in use.
  // Indexes 1, 6 and 5 are the roles 11, 16 and 15, at positions 1, 3 and 5.
  const discord::Role& low = guild.Roles[1];
  const discord::Role& level_three = guild.Roles[6];
  const discord::Role& high = guild.Roles[5];

  struct Case {
    const char* name;
    std::vector<std::uint64_t> held;  // the caller's roles
    std::uint64_t everyone = 0;       // what @everyone grants
    const discord::Role* target;
    std::optional<std::string_view> refusal;
    std::uint64_t user = 200;
  };
  // In the fourth row the permission comes from role 13 at position 3 and the rank from role 14 at
  // position 4, so a target at 3 is allowed; taking the rank from the granting role would refuse
  // it.
  const Case cases[] = {
      {"the owner, without any role, marks the highest role", {}, 0, &high, std::nullopt, 100},
      {"Manage Server alone is not enough", {12}, 0, &low, kNeedsManageRoles},
      {"Manage Roles marks a role below the caller's highest", {13}, 0, &low, std::nullopt},
      {"Manage Roles from a low role counts with a higher plain role", {11, 13, 14}, 0, &level_three, std::nullopt},
      {"a role at the caller's own position is refused", {13}, 0, &level_three, kNotBelowYourRole},
      {"a role above the caller is refused", {13}, 0, &high, kNotBelowYourRole},
      {"Administrator implies Manage Roles, not the hierarchy", {15}, 0, &high, kNotBelowYourRole},
      {"Administrator marks below itself", {15}, 0, &level_three, std::nullopt},
      {"Manage Roles from @everyone, with no role above the target",
       {},
       permission::ManageRoles,
       &low,
       kNotBelowYourRole},
      {"a role unknown to the guild grants nothing", {999}, 0, &low, kNeedsManageRoles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for every row, so a grant made for one does not carry over into the next.
    guild.Roles[0].Permissions = c.everyone;
    discord::Member member;
    for (auto held : c.held) member.Roles.push_back(id(held));
    EXPECT_EQ(MarkingRefusal(guild, &member, id(c.user), *c.target), c.refusal);
  }
  // Even Administrator through @everyone gives no rank: without a member record nothing is held
  // above position 0, and low at position 1 is out of reach. The null pointer must be accepted as
  // a member without roles.
  guild.Roles[0].Permissions = permission::ManageRoles | permission::Administrator;
  EXPECT_EQ(MarkingRefusal(guild, nullptr, id(200), low), kNotBelowYourRole) << "no member record: @everyone only";
}

// These two refusals come before the owner's exemption, so user 100, the owner, gets them just
// like user 200, who passes the other checks through role 15 at position 5.
TEST(MarkingRefusal, EveryoneAndManagedRolesAreRefusedToAll) {
  discord::Guild guild;
  guild.ID = id(1);
  guild.OwnerID = id(100);
  guild.Roles = {role(1, 0), role(11, 1), role(15, 5, permission::Administrator)};
  // The flag is set before the copy goes into guild.Roles, so the guild's entry and the target
  // passed below agree.
  discord::Role managed = role(12, 1);
  managed.Managed = true;
  guild.Roles.push_back(managed);
  discord::Member admin;
  admin.Roles = {id(15)};
  for (std::uint64_t user : {100, 200}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(MarkingRefusal(guild, &admin, id(user), guild.Roles[0]), kEveryoneRole);
    EXPECT_EQ(MarkingRefusal(guild, &admin, id(user), managed), kManagedRole);
    // The counterpart: an ordinary role at position 1 is open to both users, which shows that the
    // refusals above come from the role and not from the caller.
    EXPECT_EQ(MarkingRefusal(guild, &admin, id(user), guild.Roles[1]), std::nullopt);
  }
}

}  // namespace
}  // namespace halcy::exts
