/*
 * Turns member joins and leaves into embeds for the guild's logging channel. Both handlers work
 * inside Guarded and look up the channel first, then the cached guild, and stop at whichever is
 * missing, so a guild without logging never gets as far as an audit log request. For a leave,
 * leaveDescription settles the text before LeaveEmbed is built.
 */
#include "internal/events/member_events.hpp"

#include <optional>
#include <string>

#include "discord/cache/state_cache.hpp"
#include "internal/events/guard.hpp"
#include "internal/events/log_embeds.hpp"
#include "internal/events/logging_channel.hpp"
#include "support/console.hpp"

namespace halcy::events {

namespace {

// The description of a leave: the kick of this member in the audit log's
// latest MEMBER_KICK entry, when it is recent enough, or a plain leave.
std::string leaveDescription(discord::Session& session, const discord::GuildMemberRemove& event,
                             Clock::time_point started) {
  auto log = session.GetGuildAuditLog(event.GuildID, discord::audit_action::MemberKick, 1);
  if (!log) {
    Log(log.error().text());
    // An unreadable audit log costs only the kick details; the leave is still posted.
    return LeftDescription(event.User);
  }
  for (const auto& entry : log->Entries) {
    if (!IsKickOf(entry, event.User.ID, started)) continue;
    // The bare ID stands in for the moderator's tag when the user lookup below fails.
    std::string moderator = entry.UserID.ToString();
    if (auto user = session.GetUser(entry.UserID)) moderator = UserTag(*user);
    return KickedDescription(event.User, moderator, entry.Reason);
  }
  return LeftDescription(event.User);
}

}  // namespace

void OnGuildMemberAddLogging(discord::Session& session, const discord::Member& member,
                             const postgres::GuildSettingsStore& settings) {
  Guarded("OnGuildMemberAddLogging", [&] {
    // JoinEmbed is given `*member.User`, so a member without a user has to end here.
    if (!member.User) return;
    auto channel = FindLoggingChannel(settings, member.GuildID);
    if (!channel) return;
    auto guild = session.State().GetGuild(member.GuildID);
    if (!guild) {
      Log(guild.error().text());
      return;
    }
    static_cast<void>(
        session.SendEmbed(*channel, JoinEmbed(*member.User, member.JoinedAt, *guild)));  // logged by the session
  });
}

void OnGuildMemberRemoveLogging(discord::Session& session, const discord::GuildMemberRemove& event,
                                const postgres::GuildSettingsStore& settings) {
  // Taken before the lookups, so the time they need does not make a kick look older when IsKickOf
  // compares it with `started`.
  const auto started = Clock::now();
  Guarded("OnGuildMemberRemoveLogging", [&] {
    auto channel = FindLoggingChannel(settings, event.GuildID);
    if (!channel) return;
    auto guild = session.State().GetGuild(event.GuildID);
    if (!guild) {
      Log(guild.error().text());
      return;
    }
    const std::string description = leaveDescription(session, event, started);
    static_cast<void>(
        session.SendEmbed(*channel, LeaveEmbed(event.User, description, *guild, started)));  // logged by the session
  });
}

}  // namespace halcy::events
