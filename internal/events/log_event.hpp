#pragma once
// A moderation report and the bounded queue it travels on to the logging
// channel's one consumer. Header-only, so the commands that produce reports
// need nothing of the consumer.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "discord/model/embed.hpp"
#include "discord/session.hpp"
#include "support/bounded_queue.hpp"

namespace halcy::events {

// One queued report. The producer builds it and hands it over; nothing
// changes it afterwards.
struct LogEvent {
  discord::Embed Embed;        // exactly as it is to appear
  discord::Snowflake GuildID;  // selects the logging channel
  discord::Session& Session;   // the connection the report is sent through
};

// A producer waits while this many reports are pending; none is dropped.
inline constexpr std::size_t kLoggingChannelCapacity = 10;

using LoggingChannel = BoundedQueue<std::shared_ptr<const LogEvent>>;

// Puts the report on the queue, waiting while it is full.
inline void PutLogEvent(LoggingChannel& queue, LogEvent event) {
  queue.Push(std::make_shared<const LogEvent>(std::move(event)));
}

}  // namespace halcy::events
