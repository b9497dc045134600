#pragma once
// The guild's logging channel as the event handlers look it up.
#include <optional>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/guild_settings_store.hpp"

namespace halcy::events {

// The channel, or nothing when the lookup fails, the guild has no row or no
// logging channel is set (the handlers then end without a word).
std::optional<discord::Snowflake> FindLoggingChannel(const postgres::GuildSettingsStore& settings,
                                                     discord::Snowflake guild);

}  // namespace halcy::events
