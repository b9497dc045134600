#pragma once
// Self-assignable roles: administrators mark roles, members give them to
// themselves or take them from themselves.
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/member.hpp"
#include "discord/model/snowflake.hpp"
#include "internal/exts/stores.hpp"
#include "tessara/context.hpp"

namespace halcy::exts {

void makeRoleSelfAssignable(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void removeSelfAssignableRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void selfAssignRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void unAssignRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);

// Whether the member's role list holds the role.
bool memberHasRole(const discord::Member& member, discord::Snowflake role);

// The plain reply of giverole and removerole outside a server.
inline constexpr std::string_view kServerOnlyReply = "This command only works in a server.";

}  // namespace halcy::exts
