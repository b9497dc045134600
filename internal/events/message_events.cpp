#include "internal/events/message_events.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "discord/cache/permissions.hpp"
#include "discord/cache/state_cache.hpp"
#include "internal/events/guard.hpp"
#include "internal/events/log_embeds.hpp"
#include "internal/events/logging_channel.hpp"
#include "support/console.hpp"

namespace halcy::events {

namespace {

// An ID as text; nothing for none (a deletion outside any guild).
std::string idText(discord::Snowflake id) { return id.Empty() ? std::string() : id.ToString(); }

// The moderator who deleted the message, when the guild's latest message
// deletion entry targets its author in its channel.
std::optional<discord::User> findDeleter(discord::Session& session, const discord::Message& earlier) {
  auto log = session.GetGuildAuditLog(earlier.GuildID, discord::audit_action::MessageDelete, 1);
  if (!log) {
    Log(log.error().text());
    return std::nullopt;
  }
  for (const auto& entry : log->Entries) {
    // Author and channel must both match: an entry for the same author in another channel is
    // passed over, and the deleter stays unknown.
    if (entry.TargetID != earlier.Author.ID || entry.OptionsChannelID != earlier.ChannelID) continue;
    auto user = session.GetUser(entry.UserID);
    // A failed user lookup counts as an unknown deleter, so the deletion is still reported.
    if (!user) return std::nullopt;
    return *user;
  }
  return std::nullopt;
}

// The opening both loggers share: where a change of the earlier message is
// logged. Nothing for a bot's message, a guild without a logging channel, or
// a message whose channel the cache does not hold (that lookup's error is
// logged).
std::optional<discord::Snowflake> loggingChannelFor(discord::Session& session,
                                                    const postgres::GuildSettingsStore& settings,
                                                    const discord::Message& earlier) {
  if (earlier.Author.Bot) return std::nullopt;
  auto channel = FindLoggingChannel(settings, earlier.GuildID);
  if (!channel) return std::nullopt;
  if (auto cached = session.State().GetChannel(earlier.ChannelID); !cached) {
    Log(cached.error().text());
    return std::nullopt;
  }
  return channel;
}

// Whether an entry about a message of the source channel may be posted in the
// logging channel: text from a channel @everyone cannot read is never shown
// in a logging channel @everyone can read. A source the cache can't judge
// counts as hidden, a logging channel it can't judge as open. When refused,
// one logger line says why.
bool mayLogInto(const discord::StateCache& cache, discord::Snowflake source, discord::Snowflake logging,
                std::string_view what, discord::Snowflake message) {
  if (discord::EveryoneCanView(cache, source).value_or(false)) return true;
  if (!discord::EveryoneCanView(cache, logging).value_or(true)) return true;
  LogF("Not logging the {} of message {}: its channel is hidden from @everyone, the logging channel {} is not", what,
       idText(message), idText(logging));
  return false;
}

}  // namespace

void OnMessageUpdate(discord::Session& session, const discord::MessageUpdate& event,
                     const postgres::GuildSettingsStore& settings) {
  Guarded("OnMessageUpdate", [&] {
    if (!event.Earlier) return;
    const discord::Message& earlier = *event.Earlier;
    auto channel = loggingChannelFor(session, settings, earlier);
    if (!channel) return;
    if (!mayLogInto(session.State(), earlier.ChannelID, *channel, "edit", earlier.ID)) return;
    const std::string& after = event.HasContent ? event.Message.Content : earlier.Content;
    const auto colour = session.State().DisplayColour(earlier.Author.ID, *channel);
    static_cast<void>(session.SendEmbed(*channel, EditEmbed(earlier, after, colour)));  // logged by the session
  });
}

void OnMessageDelete(discord::Session& session, const discord::MessageDelete& event,
                     const postgres::GuildSettingsStore& settings) {
  Guarded("OnMessageDelete", [&] {
    if (!event.Earlier) {
      LogF(
          "Message Deleted but the original message was not in my cache so we are ignoring it.\n"
          "Message ID: {}\nGuild ID: {}\nChannel ID: {}\n",
          idText(event.ID), idText(event.GuildID), idText(event.ChannelID));
      return;
    }
    const discord::Message& earlier = *event.Earlier;
    auto channel = loggingChannelFor(session, settings, earlier);
    if (!channel) return;
    if (!mayLogInto(session.State(), earlier.ChannelID, *channel, "deletion", earlier.ID)) return;
    const auto deleter = findDeleter(session, earlier);
    const auto colour = session.State().DisplayColour(earlier.Author.ID, *channel);
    static_cast<void>(session.SendEmbed(*channel, DeleteEmbed(earlier, deleter, colour)));  // logged by the session
  });
}

}  // namespace halcy::events
