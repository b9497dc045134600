#pragma once
// Image addresses of users on Discord's CDN, shown by the user command and
// the server log embeds.
#include <string>
#include <string_view>

#include "discord/model/user.hpp"

namespace halcy::discord_utils {

// Discord's CDN, where avatar images live.
inline constexpr std::string_view kDiscordCDN = "https://cdn.discordapp.com";

// The avatar image of the user on Discord's CDN: avatars/<id>/<hash>.gif for
// an animated avatar ("a_" hash), .png otherwise; the default avatar
// embed/avatars/<discriminator mod 5>.png for a user without one.
std::string AvatarURL(const discord::User& user);

}  // namespace halcy::discord_utils
