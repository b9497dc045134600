/*
 * Turns a guild's stored channel text into an ID; a failed lookup, an empty value and text that is
 * no ID all become the same empty result.
 */
#include "internal/events/logging_channel.hpp"

namespace halcy::events {

std::optional<discord::Snowflake> FindLoggingChannel(const postgres::GuildSettingsStore& settings,
                                                     discord::Snowflake guild) {
  auto stored = settings.LoggingChannel(guild.ToString());
  if (!stored || stored->empty()) return std::nullopt;
  auto channel = discord::Snowflake::Parse(*stored);
  if (!channel) return std::nullopt;
  return *channel;
}

}  // namespace halcy::events
