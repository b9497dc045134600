#pragma once
// The guild a command was invoked in, for the commands that need it.
#include <optional>
#include <string_view>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"
#include "tessara/context.hpp"

namespace halcy::exts {

// What a command that needs its guild answers when the dispatcher could not
// fetch the guild (the context then carries none).
inline constexpr std::string_view kNoGuildMessage = "Couldn't look up this server.";

// The ID of the context's guild; an error when the context carries no guild.
[[nodiscard]] Result<discord::Snowflake> InvokingGuild(const tessara::Context& context);

// Reports the missing guild as a command error when the context carries none
// and returns its ID otherwise.
std::optional<discord::Snowflake> RequireGuild(const tessara::Context& context);

}  // namespace halcy::exts
