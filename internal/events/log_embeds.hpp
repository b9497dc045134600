#pragma once
// The embeds of the server log, built from plain records: joins, leaves
// (a kick recognised from the audit log), edits and deletions.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "discord/model/audit_log.hpp"
#include "discord/model/embed.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/message.hpp"
#include "discord/model/timestamp.hpp"
#include "discord/model/user.hpp"

namespace halcy::events {

using Clock = std::chrono::system_clock;

// How long before a leave a kick entry of the audit log still explains it.
inline constexpr std::chrono::seconds kKickWindow{10};

// "name#discriminator".
std::string UserTag(const discord::User& user);
// "<@id>".
std::string UserMention(const discord::User& user);
// The guild's icon on Discord's CDN (.gif when animated, .png otherwise);
// empty when the guild has none.
std::string GuildIconURL(const discord::Guild& guild);

// The instant to the second, in RFC 3339 form with the given offset from UTC
// ("Z" for none): "2020-05-17T21:04:09+02:00".
std::string Rfc3339(Clock::time_point when, std::chrono::seconds offset);
// The host's local offset from UTC at that instant.
std::chrono::seconds LocalOffset(Clock::time_point when);

// Whether the audit entry is the kick of that user: it targets the user and
// it was made at most kKickWindow before `started` (an entry made after
// `started` counts as within). Its time is the creation time of its ID.
bool IsKickOf(const discord::AuditLogEntry& entry, discord::Snowflake user, Clock::time_point started);

// "Member Joined" (or "Bot Joined"): the mention and ID, the account's age,
// the member count and the guild's icon in the footer, the join time.
discord::Embed JoinEmbed(const discord::User& user, std::optional<discord::Timestamp> joined_at,
                         const discord::Guild& guild);

// "name#1234 (id) Has Left the Server".
std::string LeftDescription(const discord::User& user);
// "name#1234 (id) was Kicked by: moderator\nReason: reason".
std::string KickedDescription(const discord::User& user, const std::string& moderator, const std::string& reason);
// "Member Left" (or "Bot Left") with the description, the member count and
// the guild's icon in the footer, and the local time of `started`.
discord::Embed LeaveEmbed(const discord::User& user, std::string description, const discord::Guild& guild,
                          Clock::time_point started);

// "Message Edited: id" with the text before and after, the channel, and the
// author in the footer.
discord::Embed EditEmbed(const discord::Message& earlier, const std::string& after, std::uint32_t colour);
// "Message Deleted: id" with the text, the channel, the deleter when known,
// and the author in the footer.
discord::Embed DeleteEmbed(const discord::Message& earlier, const std::optional<discord::User>& deleter,
                           std::uint32_t colour);

}  // namespace halcy::events
