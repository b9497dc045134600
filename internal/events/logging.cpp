/*
 * Handles one report per pass on the calling thread, asking the store for the channel afresh each
 * time.
 */
#include "internal/events/logging.hpp"

#include <utility>

#include "support/console.hpp"

namespace halcy::events {

void LoggingHandler(LoggingChannel& queue, const postgres::GuildSettingsStore& settings) {
  while (auto event = queue.Pop()) {
    // Borrows from `event`, so the reference must not outlive this iteration.
    const LogEvent& report = **event;
    auto channel = settings.LoggingChannel(report.GuildID);
    if (!channel) {
      PrintLine(channel.error().text());
      continue;
    }
    if (!*channel) continue;
    static_cast<void>(report.Session.SendEmbed(*channel, report.Embed));  // logged by the session
  }
}

}  // namespace halcy::events
