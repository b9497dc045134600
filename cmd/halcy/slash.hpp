#pragma once
// The slash commands of the bot: registration of the command table with
// Discord at start.
#include <string>

#include "discord/session.hpp"
#include "tessara/command_manager.hpp"

namespace halcy {

// Registers every command as an application command (globally, or in the
// guild when guild_id is set), with one request and only when Discord's list
// differs. Prints one line with the outcome (a failure as a logger line); a
// failure leaves the prefixed commands working.
void RegisterSlashCommands(discord::Session& session, const tessara::CommandManager& manager,
                           const std::string& guild_id);

}  // namespace halcy
