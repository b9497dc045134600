#include "internal/events/logging.hpp"

#include <utility>

#include "support/console.hpp"

namespace halcy::events {

void LoggingHandler(LoggingChannel& queue, const postgres::GuildSettingsStore& settings) {
  while (auto event = queue.Pop()) {
    const LogEvent& report = **event;
    auto channel = settings.LoggingChannel(report.GuildID);
    if (!channel) {
      PrintLine(channel.error().text());
      continue;
    }
    if (channel->empty()) continue;
    // A stored value that is no ID cannot name a channel; like a deleted
    // channel, the report is then gone without a word.
    auto id = discord::Snowflake::Parse(*channel);
    if (!id) continue;
    static_cast<void>(report.Session.SendEmbed(*id, report.Embed));
  }
}

}  // namespace halcy::events
