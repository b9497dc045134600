#include "cmd/halcy/provisioning.hpp"

#include <fmt/format.h>

#include "support/console.hpp"

namespace halcy {

std::vector<std::string> DefaultPrefixes() { return {"Hy.", "hy."}; }

void GuildProvisioning::Seen(discord::Snowflake guild_id) {
  if (mode_ == ProvisionMode::Auto) registerGuild(guild_id);
}

std::vector<std::string> GuildProvisioning::WithoutPrefixes(discord::Snowflake guild_id) {
  if (mode_ == ProvisionMode::Operator) {
    if (firstTime(guild_id)) tellOperator(guild_id);
    return {};
  }
  // Registered once; until the prefix cache hears of the new rows (a moment
  // later) the defaults stand in for them.
  if (firstTime(guild_id)) registerGuild(guild_id);
  return DefaultPrefixes();
}

void GuildProvisioning::registerGuild(discord::Snowflake guild_id) {
  const std::vector<std::string> prefixes = DefaultPrefixes();
  auto registered = store_.RegisterGuild(guild_id, prefixes);
  if (!registered) {
    Log(fmt::format("Couldn't register guild {}: {}", guild_id, Escape(registered.error().text())));
  } else if (*registered) {
    Log(fmt::format("Registered guild {} with the prefixes Hy. and hy.", guild_id));
  }
}

void GuildProvisioning::tellOperator(discord::Snowflake guild_id) {
  auto row = guilds_.FindGuild(guild_id);
  if (!row && !postgres::IsNoRows(row.error())) {
    Log(
        fmt::format("Guild {} has no command prefixes, so no prefixed command works there (and its registration "
                    "could not be read: {})",
                    guild_id, Escape(row.error().text())));
  } else if (!row) {
    Log(
        fmt::format("Guild {0} is not registered, so no command works there: register it with "
                    "\"halcy-admin add-guild {0}\" and \"halcy-admin add-prefix {0} Hy.\", or run the bot with "
                    "HALCY_PROVISION=auto",
                    guild_id));
  } else {
    Log(
        fmt::format("Guild {0} has no command prefixes, so no prefixed command works there: give it one with "
                    "\"halcy-admin add-prefix {0} Hy.\"",
                    guild_id));
  }
}

bool GuildProvisioning::firstTime(discord::Snowflake guild_id) {
  std::lock_guard lock(mutex_);
  return handled_.insert(guild_id).second;
}

}  // namespace halcy
