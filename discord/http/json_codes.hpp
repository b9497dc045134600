#pragma once
// Discord's JSON error codes that this program acts on, in one place. An
// Error from Discord's REST API (ErrorSource::DiscordRest) carries the code
// of Discord's answer in code, and the HTTP status in status.
#include <string_view>

namespace halcy::discord::json_code {

// Get Guild Ban of a user who is not banned.
inline constexpr std::string_view kUnknownBan = "10026";

}  // namespace halcy::discord::json_code
