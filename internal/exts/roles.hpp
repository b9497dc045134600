#pragma once
// Self-assignable roles: administrators mark roles, members give them to
// themselves or take them from themselves.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/guild.hpp"
#include "discord/model/member.hpp"
#include "discord/model/snowflake.hpp"
#include "internal/exts/stores.hpp"
#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

void makeRoleSelfAssignable(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void removeSelfAssignableRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void selfAssignRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void unAssignRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);

// Why the user (with their member record, null when there is none) could not
// hand the role out in Discord's own client, or nothing when they could:
// nobody hands out @everyone or a role an integration manages; the guild's
// owner can hand out any other; anyone else needs MANAGE_ROLES or ADMINISTRATOR from
// @everyone or their roles, and the role must sit below their highest role.
// Permissions and positions come from the guild's role list; a role missing
// from it grants nothing.
std::optional<std::string_view> MarkingRefusal(const discord::Guild& guild, const discord::Member* member,
                                               discord::Snowflake user, const discord::Role& role);

// The refusals of make-role-self-assignable for a role the caller could not
// hand out in Discord's own client, and of giverole for a role that grants
// ADMINISTRATOR.
inline constexpr std::string_view kNeedsManageRoles =
    "You need the Manage Roles permission to make a role self assignable.";
inline constexpr std::string_view kNotBelowYourRole =
    "You can only make roles below your highest role self assignable.";
inline constexpr std::string_view kEveryoneRole =
    "Every member has @everyone already, so it can't be made self assignable.";
inline constexpr std::string_view kManagedRole =
    "That role is managed by an integration (a bot or a subscription), so it can't be self assigned.";
inline constexpr std::string_view kAdministratorRole =
    "That role has the Administrator permission, so it can't be self assigned.";

// Whether the member's role list holds the role.
bool memberHasRole(const discord::Member& member, discord::Snowflake role);

// The plain reply of giverole and removerole outside a server.
inline constexpr std::string_view kServerOnlyReply = "This command only works in a server.";

// The family's records: make-role-self-assignable, remove-self-assignable-role,
// giverole, removerole.
Family RoleCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
