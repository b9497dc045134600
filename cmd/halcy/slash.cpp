/*
 * Registers the bot's commands with Discord and reports the outcome in one line. The ready user
 * must be known first, as its ID serves as the application ID; each failure ends the attempt with
 * a log line.
 */
#include "cmd/halcy/slash.hpp"

#include "support/console.hpp"
#include "tessara/application_commands.hpp"

namespace halcy {

void RegisterSlashCommands(discord::Session& session, const tessara::CommandManager& manager,
                           const std::string& guild_id) {
  // A bot's application has the bot user's ID.
  auto me = session.ReadyUser();
  if (!me) {
    Log("Couldn't register the slash commands: " + Escape(me.error().text()));
    return;
  }
  // Left at its default, the ID stands for global registration; a malformed guild ID stops here
  // instead of registering globally.
  discord::Snowflake guild;
  if (!guild_id.empty()) {
    auto parsed = discord::Snowflake::Parse(guild_id);
    if (!parsed) {
      Log("HALCY_SLASH_GUILD must be a guild ID; the slash commands are not registered");
      return;
    }
    guild = *parsed;
  }
  const auto commands = tessara::ApplicationCommands(manager);
  auto registered = tessara::RegisterApplicationCommands(session, me->ID, commands, guild);
  if (!registered) {
    Log("Couldn't register the slash commands: " + Escape(registered.error().text()));
  } else if (*registered) {
    PrintLineF("Registered {} slash commands.", commands.size());
  } else {
    PrintLine("The slash commands are up to date.");
  }
}

}  // namespace halcy
