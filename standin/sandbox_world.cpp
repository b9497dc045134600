/*
 * Fills an empty World with a fixed guild through its building calls, which send no events. The
 * order matters: AddMember refuses unknown users and roles, so users, guild and roles come before
 * members. The first failure is returned at once and leaves in place what was added before it; a
 * second run on the same world fails at the first user, whose ID is taken.
 */
#include "standin/sandbox_world.hpp"

namespace halcy::standin {

using namespace sandbox;

std::vector<SandboxMember> SandboxMembers() {
  return {{"owner", kOwner}, {"tester", kTester}, {"alice", kAlice}, {"bob", kBob}};
}

[[nodiscard]] Status BuildSandboxWorld(World& world) {
  auto check = [](Status s) { return s; };
  // The bot is not in this list, because World's constructor creates its user.
  for (const auto& m : SandboxMembers()) {
    if (auto s = check(world.AddUser(UserSpec{.id = m.id, .username = m.name, .discriminator = "0"})); !s) return s;
  }
  if (auto s = world.AddGuild(GuildSpec{.id = kGuild, .name = "Sandbox", .owner_id = kOwner}); !s) return s;
  // Positions decide who outranks whom: the bot's role at 5 stands above Moderator at 4 but below
  // Admin at 6.
  const RoleSpec roles[] = {
      {.id = kMemberRole, .name = "Member", .position = 1},
      {.id = kRedRole, .name = "Red", .color = 0xE74C3C, .position = 2},
      {.id = kBlueRole, .name = "Blue", .color = 0x3498DB, .position = 3},
      {.id = kModeratorRole,
       .name = "Moderator",
       .color = 0x2ECC71,
       .position = 4,
       .permissions = permission::kKickMembers | permission::kBanMembers | permission::kManageGuild},
      {.id = kBotRole, .name = "Halcy", .position = 5, .permissions = permission::kAdministrator, .managed = true},
      {.id = kAdminRole, .name = "Admin", .color = 0x9B59B6, .position = 6, .permissions = permission::kAdministrator},
  };
  for (const auto& role : roles) {
    if (auto s = world.AddRole(kGuild, role); !s) return s;
  }
  const ChannelSpec channels[] = {
      {.id = kGeneral, .name = "general", .position = 0},
      // A staff channel: @everyone can't read it, moderators can (and the
      // administrators, whom nothing hides from).
      {.id = kLogs,
       .name = "logs",
       .position = 1,
       .overwrites = {{.id = kGuild, .type = 0, .deny = permission::kViewChannel},
                      {.id = kModeratorRole, .type = 0, .allow = permission::kViewChannel}}},
      {.id = kPuzzles, .name = "puzzles", .position = 2},
  };
  for (const auto& channel : channels) {
    if (auto s = world.AddChannel(kGuild, channel); !s) return s;
  }
  // The owner needs no role, since owning the guild already gives every permission. The bot must
  // be a member, or the gateway would not list this guild for it.
  const MemberSpec members[] = {
      {.user_id = kOwner},
      {.user_id = kTester, .roles = {kAdminRole}},
      {.user_id = kAlice, .roles = {kModeratorRole}},
      {.user_id = kBob, .roles = {kMemberRole}},
      {.user_id = world.BotUserId(), .roles = {kBotRole}},
  };
  for (const auto& member : members) {
    if (auto s = world.AddMember(kGuild, member); !s) return s;
  }
  return Ok();
}

}  // namespace halcy::standin
