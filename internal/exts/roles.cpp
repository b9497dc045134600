#include "internal/exts/roles.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "discord/cache/state_cache.hpp"
#include "discord/model/permissions.hpp"
#include "discord/session.hpp"
#include "internal/exts/arguments.hpp"
#include "internal/exts/cached.hpp"
#include "internal/exts/invoking_guild.hpp"
#include "internal/exts/registration.hpp"
#include "internal/exts/report.hpp"
#include "support/console.hpp"

namespace halcy::exts {

namespace discord = halcy::discord;

namespace {

// The role the words name, from the guild's cache; reported as "Can't find
// that Role." when there is none.
std::optional<discord::Role> resolveRole(const tessara::Context& context, discord::Snowflake guild,
                                         const std::vector<std::string>& words) {
  const std::vector<discord::Role> no_roles;
  const auto& guild_roles = context.Guild ? context.Guild->Roles : no_roles;
  const std::string id_text = ResolveRoleID(words, guild_roles);
  PrintLine(Escape(id_text));

  // No ID is looked up as the ID 0, which no role has, so that the error is
  // the cache's.
  Result<discord::Role> role = id_text.empty() ? context.Session->State().GetRole(guild, discord::Snowflake())
                                               : CachedRole(context, guild, id_text);
  if (!role) {
    Report(context, "Can't find that Role.", role.error());
    return std::nullopt;
  }
  return *role;
}

// Marks or unmarks the role the words name. Marking is refused for a role
// the caller could not hand out in Discord itself: otherwise anyone with
// Manage Server could open a role above their own to every member.
void setSelfAssignable(const postgres::RolesStore& store, const tessara::Context& context,
                       const std::vector<std::string>& words, bool assignable) {
  auto guild = RequireGuild(context);
  if (!guild) return;
  auto role = resolveRole(context, *guild, words);
  if (!role) return;
  if (assignable) {
    if (auto refusal = MarkingRefusal(*context.Guild, context.Member.get(), context.User->ID, *role)) {
      Report(context, *refusal);
      return;
    }
  }

  if (auto done = store.SetSelfAssignable(role->ID, *guild, assignable); !done) {
    Report(context, UpdateFailure(done.error(), *guild), done.error());
    return;
  }
  static_cast<void>(context.Send(assignable  // logged by the session
                                     ? fmt::format("{} is now self assignable", role->Name)
                                     : fmt::format("{}'s self assignability has been removed.", role->Name)));
}

// The guild of giverole and removerole: outside a server they answer that
// they work only there; when the server could not be fetched, that is
// reported.
std::optional<discord::Snowflake> memberGuild(const tessara::Context& context) {
  if (context.Message->GuildID.Empty() || !context.Member) {
    static_cast<void>(context.Send(std::string(kServerOnlyReply)));  // logged by the session
    return std::nullopt;
  }
  return RequireGuild(context);
}

// What differs between taking a role (giverole) and giving it up
// (removerole). The replies have the role's name for {}.
struct OwnRoleChange {
  bool needs_role;                 // whether the caller must hold the role already
  std::string_view wrong_holding;  // reply when the caller holds it, or lacks it, already
  std::string_view not_allowed;    // reply when the role is not self-assignable
  Status (discord::Session::*apply)(discord::Snowflake guild, discord::Snowflake user, discord::Snowflake role);
  std::string_view apply_failed;  // command error when Discord refuses
  std::string_view done;          // reply on success
};

constexpr OwnRoleChange kTake{
    .needs_role = false,
    .wrong_holding = "You already have the {} role silly...",
    .not_allowed = "You aren't allowed to assign yourself the {} role",
    .apply = &discord::Session::AddGuildMemberRole,
    .apply_failed = "There was a problem adding that role to you.",
    .done = "Congratulations! The {} role has been added to your... Ummm... Thing.",
};

constexpr OwnRoleChange kGiveUp{
    .needs_role = true,
    .wrong_holding = "I can't remove the {} role from you because you don't have it...",
    .not_allowed = "You aren't allowed to remove the {} role from yourself",
    .apply = &discord::Session::RemoveGuildMemberRole,
    .apply_failed = "There was a problem removing that role from you.",
    .done = "Sad to see you go... but the {} role has been removed.",
};

// The checks run in a fixed order: the role lookup, whether the caller holds
// the role, the stored flag, then Discord.
void changeOwnRole(const postgres::RolesStore& store, const OwnRoleChange& change, const tessara::Context& context,
                   const std::vector<std::string>& words) {
  auto guild = memberGuild(context);
  if (!guild) return;
  auto role = resolveRole(context, *guild, words);
  if (!role) return;

  if (memberHasRole(*context.Member, role->ID) != change.needs_role) {
    static_cast<void>(
        context.Send(fmt::format(fmt::runtime(change.wrong_holding), role->Name)));  // logged by the session
    return;
  }
  auto assignable = store.SelfAssignable(role->ID);
  // A role that was never marked has no row: it is not self-assignable.
  if (!assignable && !postgres::IsNoRows(assignable.error())) {
    Report(context, "Error Updating Database", assignable.error());
    return;
  }
  if (!assignable || !*assignable) {
    static_cast<void>(
        context.Send(fmt::format(fmt::runtime(change.not_allowed), role->Name)));  // logged by the session
    return;
  }
  // A role given ADMINISTRATOR after it was marked is never handed out.
  if (!change.needs_role && (role->Permissions & discord::permission::Administrator)) {
    Report(context, kAdministratorRole);
    return;
  }
  if (auto applied = (context.Session->*change.apply)(*guild, context.User->ID, role->ID); !applied) {
    Report(context, change.apply_failed, applied.error());
    return;
  }
  static_cast<void>(context.Send(fmt::format(fmt::runtime(change.done), role->Name)));  // logged by the session
}

}  // namespace

std::optional<std::string_view> MarkingRefusal(const discord::Guild& guild, const discord::Member* member,
                                               discord::Snowflake user, const discord::Role& role) {
  // Roles no one can hand out, the owner included: Discord's client offers
  // neither, and adding them to a member fails.
  if (role.ID == guild.ID) return kEveryoneRole;
  if (role.Managed) return kManagedRole;
  if (user == guild.OwnerID) return std::nullopt;
  // Every member holds the @everyone role, whose ID is the guild's and whose
  // position is 0.
  std::uint64_t permissions = 0;
  int highest = 0;
  for (const auto& held : guild.Roles) {
    const bool holds = held.ID == guild.ID || (member && memberHasRole(*member, held.ID));
    if (!holds) continue;
    permissions |= held.Permissions;
    highest = std::max(highest, held.Position);
  }
  if (!(permissions & (discord::permission::ManageRoles | discord::permission::Administrator))) {
    return kNeedsManageRoles;
  }
  // Roles of equal position are ordered by Discord on their IDs; such a role
  // is refused rather than guessed at.
  if (role.Position >= highest) return kNotBelowYourRole;
  return std::nullopt;
}

bool memberHasRole(const discord::Member& member, discord::Snowflake role) {
  return std::find(member.Roles.begin(), member.Roles.end(), role) != member.Roles.end();
}

void makeRoleSelfAssignable(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  setSelfAssignable(stores.Roles, context, words, true);
}

void removeSelfAssignableRole(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  setSelfAssignable(stores.Roles, context, words, false);
}

void selfAssignRole(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  changeOwnRole(stores.Roles, kTake, context, words);
}

void unAssignRole(const Stores& stores, tessara::Context context, std::vector<std::string> words) {
  changeOwnRole(stores.Roles, kGiveUp, context, words);
}

Family RoleCommands(const Stores& stores, const Settings&) {
  using namespace permission_bits;
  const tessara::CommandOption role = slash::Role("role", "The role");
  constexpr std::string_view kRoleWords = "<role name, @role or role ID>";
  return Family{
      .Title = "Self-assignable roles",
      .File = FamilyFile(),
      .Commands =
          {
              {.Name = "make-role-self-assignable",
               .Aliases = {"makesar"},
               .Description = "Makes the passed in role self assignable by anyone",
               .Usage = std::string(kRoleWords),
               .RequiredPermissions = kManageGuild,
               .Invoke = WithStores(stores, makeRoleSelfAssignable),
               .Options = {role},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "remove-self-assignable-role",
               .Aliases = {"removesar"},
               .Description = "Makes a role that was previously self assignable not so",
               .Usage = std::string(kRoleWords),
               .RequiredPermissions = kManageGuild,
               .Invoke = WithStores(stores, removeSelfAssignableRole),
               .Options = {role},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "giverole",
               .Aliases = {"iwant", "givetome"},
               .Description = "Assigns a person the passed in role if it is self assignable",
               .Usage = std::string(kRoleWords),
               .Invoke = WithStores(stores, selfAssignRole),
               .Options = {role},
               .GuildOnly = true,
               .Defers = true},
              {.Name = "removerole",
               .Aliases = {"idon'twant"},
               .Description = "Removes a role from a person if the role is self assignable",
               .Usage = std::string(kRoleWords),
               .Invoke = WithStores(stores, unAssignRole),
               .Options = {role},
               .GuildOnly = true,
               .Defers = true},
          },
  };
}

}  // namespace halcy::exts
