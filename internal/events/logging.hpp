#pragma once
// The logging queue: moderation commands put a report on it, and its one
// consumer posts each report in its guild's logging channel, in queue order
// across all guilds.
#include "internal/events/log_event.hpp"
#include "internal/postgres/guild_settings_store.hpp"

namespace halcy::events {

// The consumer: for each report, one lookup of the guild's logging channel
// and one Create Message there. A failed lookup or a missing guild row
// prints the error's text as a plain line and drops the report; an unset
// channel drops it silently; a failed send is ignored. Returns only when the
// queue is closed.
void LoggingHandler(LoggingChannel& queue, const postgres::GuildSettingsStore& settings);

}  // namespace halcy::events
