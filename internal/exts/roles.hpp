#pragma once
// Self-assignable roles: administrators mark roles, members give them to
// themselves or take them from themselves.
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/member.hpp"
#include "discord/model/snowflake.hpp"
#include "tessara/context.hpp"

namespace halcy::exts {

void makeRoleSelfAssignable(tessara::Context context, std::vector<std::string> words);
void removeSelfAssignableRole(tessara::Context context, std::vector<std::string> words);
void selfAssignRole(tessara::Context context, std::vector<std::string> words);
void unAssignRole(tessara::Context context, std::vector<std::string> words);

// Whether the member's role list holds the role.
bool memberHasRole(const discord::Member& member, discord::Snowflake role);

// The plain reply of giverole and removerole outside a server.
inline constexpr std::string_view kServerOnlyReply = "This command only works in a server.";

}  // namespace halcy::exts
