#pragma once
// The texts and the embed of the utility commands, built from plain records.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/embed.hpp"
#include "discord/model/member.hpp"
#include "discord/model/role.hpp"
#include "discord/model/user.hpp"

namespace halcy::exts {

// The edited text of ping: "Pong!\nPing Took **153.512ms**".
std::string PingReply(std::chrono::nanoseconds elapsed);

// "name#discriminator  BOT" for a bot account, "name#discriminator  " otherwise.
std::string UserEmbedTitle(const discord::User& user);

// "**nickname** (id)"; an unset nickname leaves four asterisks.
std::string UserEmbedDescription(const discord::Member& member, const discord::User& user);

// The mentions of the roles, highest position first (equal positions keep
// their order), joined with single blanks; "None" for no roles.
std::string RolesText(std::vector<discord::Role> roles);

// The embed of the user command: title, description, colour, thumbnail and
// the fields "Joined Guild:", "Joined Discord:" and "Roles:". The member
// must carry its user. `roles` are the member's roles as the cache knows them.
discord::Embed UserEmbed(const discord::Member& member, std::vector<discord::Role> roles, std::uint32_t colour);

// The invite link for a client ID in angle brackets, which keep Discord from
// showing a preview: "<https://host/oauth2/authorize?client_id=ID&scope=bot>".
std::string InviteLink(std::string_view oauth_host, std::string_view client_id);

}  // namespace halcy::exts
