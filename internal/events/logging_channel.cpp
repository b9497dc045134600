/*
 * Folds the store's two-level answer, an error or an optional channel, into a single optional.
 */
#include "internal/events/logging_channel.hpp"

namespace halcy::events {

std::optional<discord::Snowflake> FindLoggingChannel(const postgres::GuildSettingsStore& settings,
                                                     discord::Snowflake guild) {
  auto stored = settings.LoggingChannel(guild);
  // `!stored` must come first: `*stored` is valid only on success.
  if (!stored || !*stored) return std::nullopt;
  return *stored;
}

}  // namespace halcy::events
