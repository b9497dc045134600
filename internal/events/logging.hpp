#pragma once
// The logging queue: moderation commands put a report on it, and its one
// consumer posts each report in its guild's logging channel, in queue order
// across all guilds.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "discord/model/embed.hpp"
#include "discord/session.hpp"
#include "internal/postgres/guild_settings_store.hpp"
#include "support/bounded_queue.hpp"

namespace halcy::events {

// One queued report. The producer builds it and hands it over; nothing
// changes it afterwards.
struct LogEvent {
  discord::Embed Embed;      // exactly as it is to appear
  std::string GuildID;       // selects the logging channel
  discord::Session& Session;  // the connection the report is sent through
};

// A producer waits while this many reports are pending; none is dropped.
inline constexpr std::size_t kLoggingChannelCapacity = 10;

using LoggingChannel = BoundedQueue<std::shared_ptr<const LogEvent>>;

// Puts the report on the queue, waiting while it is full.
inline void PutLogEvent(LoggingChannel& queue, LogEvent event) {
  queue.Push(std::make_shared<const LogEvent>(std::move(event)));
}

// The consumer: for each report, one lookup of the guild's logging channel
// and one Create Message there. A failed lookup or a missing guild row
// prints the error's text as a plain line and drops the report; an unset
// channel drops it silently; a failed send is ignored. Returns only when the
// queue is closed.
void LoggingHandler(LoggingChannel& queue, const postgres::GuildSettingsStore& settings);

}  // namespace halcy::events
