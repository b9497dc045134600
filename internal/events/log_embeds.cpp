/*
 * Builds the server log's embeds from records the caller already holds; nothing is sent from here.
 * Small text helpers for tags, mentions and icons feed the embed builders. LeaveEmbed takes its
 * description ready made, so the choice between LeftDescription and KickedDescription, which
 * IsKickOf can help settle, comes before it. Creation times of accounts and audit entries are
 * decoded from their IDs, while join and leave times pass through Rfc3339 into the embed's
 * timestamp.
 */
#include "internal/events/log_embeds.hpp"

#include <ctime>

#include <fmt/format.h>

#include "internal/discord_utils/avatar.hpp"
#include "internal/discord_utils/date_strings.hpp"
#include "internal/discord_utils/snowflake.hpp"

namespace halcy::events {

namespace {

constexpr std::uint32_t kJoinColour = 0x0CC56A;
constexpr std::uint32_t kLeaveColour = 0xFF9431;

std::string memberCount(const discord::Guild& guild) {
  return fmt::format("Current Member Count: {}", guild.MemberCount);
}

discord::EmbedFooter authorFooter(const discord::User& author) {
  return discord::EmbedFooter{.Text = "Author: " + UserTag(author), .IconURL = discord_utils::AvatarURL(author)};
}

// Discord shows this form as a link with the channel's name, so the ID is enough here.
std::string channelMention(discord::Snowflake channel) { return fmt::format("<#{}>", channel); }

}  // namespace

std::string UserTag(const discord::User& user) { return user.Username + "#" + user.Discriminator; }

std::string UserMention(const discord::User& user) { return fmt::format("<@{}>", user.ID); }

std::string GuildIconURL(const discord::Guild& guild) {
  // Without this check a guild with no icon would get an address ending in "/.png".
  if (guild.Icon.empty()) return {};
  const char* extension = guild.Icon.starts_with("a_") ? "gif" : "png";
  return fmt::format("{}/icons/{}/{}.{}", discord_utils::kDiscordCDN, guild.ID, guild.Icon, extension);
}

std::string Rfc3339(Clock::time_point when, std::chrono::seconds offset) {
  // The offset is added first and the sum is then read as UTC, which yields the wall time in that
  // zone: 19:04:09 UTC with 7200 seconds becomes 21:04:09. Unlike a plain cast, floor also rounds
  // times before 1970 down.
  const auto shifted = std::chrono::floor<std::chrono::seconds>(when) + offset;
  const std::time_t seconds = Clock::to_time_t(shifted);
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  std::string zone = "Z";
  if (offset.count() != 0) {
    // The sign is written separately, so hours and minutes come from the absolute value: -12600
    // seconds are 210 minutes, written "-03:30".
    const auto minutes = std::chrono::abs(std::chrono::duration_cast<std::chrono::minutes>(offset)).count();
    zone = fmt::format("{}{:02}:{:02}", offset.count() < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour, fields.tm_min, fields.tm_sec, zone);
}

std::chrono::seconds LocalOffset(Clock::time_point when) {
  const std::time_t seconds = Clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Seconds east of UTC, including summer time if it applies at that instant.
  return std::chrono::seconds(local.tm_gmtoff);
}

bool IsKickOf(const discord::AuditLogEntry& entry, discord::Snowflake user, Clock::time_point started) {
  if (entry.TargetID != user) return false;
  const auto made = discord_utils::ParseSnowflake(entry.ID).CreationTime.Time;
  // Compared in fractional seconds, so an age of 10.5 is outside the window instead of being cut
  // down to 10.
  return std::chrono::duration<double>(started - made) <= kKickWindow;
}

discord::Embed JoinEmbed(const discord::User& user, std::optional<discord::Timestamp> joined_at,
                         const discord::Guild& guild) {
  // This time carries no fixed offset, so its stamp in the field is in the host's local zone,
  // while the embed's own timestamp is in UTC.
  const auto created = discord_utils::ParseSnowflake(user.ID).CreationTime;
  discord::Embed embed;
  embed.Title = user.Bot ? "Bot Joined" : "Member Joined";
  embed.Description = fmt::format("{} ({}) Has Joined the Server", UserMention(user), user.ID);
  embed.Color = kJoinColour;
  embed.ThumbnailURL = discord_utils::AvatarURL(user);
  embed.Fields.push_back(discord::EmbedField{
      .Name = "User was created:", .Value = discord_utils::ParseDateString(created), .Inline = false});
  embed.Footer = discord::EmbedFooter{.Text = memberCount(guild), .IconURL = GuildIconURL(guild)};
  if (joined_at) embed.Timestamp = Rfc3339(Clock::time_point(*joined_at), std::chrono::seconds(0));
  return embed;
}

std::string LeftDescription(const discord::User& user) {
  return fmt::format("{} ({}) Has Left the Server", UserTag(user), user.ID);
}

std::string KickedDescription(const discord::User& user, const std::string& moderator, const std::string& reason) {
  return fmt::format("{} ({}) was Kicked by: {}\nReason: {}", UserTag(user), user.ID, moderator, reason);
}

discord::Embed LeaveEmbed(const discord::User& user, std::string description, const discord::Guild& guild,
                          Clock::time_point started) {
  discord::Embed embed;
  embed.Title = user.Bot ? "Bot Left" : "Member Left";
  embed.Description = std::move(description);
  embed.Color = kLeaveColour;
  embed.ThumbnailURL = discord_utils::AvatarURL(user);
  embed.Footer = discord::EmbedFooter{.Text = memberCount(guild), .IconURL = GuildIconURL(guild)};
  // The offset is asked for the same instant that is written, so wall time and zone agree even
  // around a clock change.
  embed.Timestamp = Rfc3339(started, LocalOffset(started));
  return embed;
}

// The ID, channel, author and old text come from the earlier message; the edit contributes its new
// text alone.
discord::Embed EditEmbed(const discord::Message& earlier, const std::string& after, std::uint32_t colour) {
  discord::Embed embed;
  embed.Title = fmt::format("Message Edited: {}", earlier.ID);
  embed.Description = fmt::format("**Before:** {}\n**After:** {}\nIn Channel: {}", earlier.Content, after,
                                  channelMention(earlier.ChannelID));
  embed.Color = colour;
  embed.Footer = authorFooter(earlier.Author);
  return embed;
}

discord::Embed DeleteEmbed(const discord::Message& earlier, const std::optional<discord::User>& deleter,
                           std::uint32_t colour) {
  discord::Embed embed;
  embed.Title = fmt::format("Message Deleted: {}", earlier.ID);
  embed.Description =
      fmt::format("**Content:** {}\nIn Channel: {}", earlier.Content, channelMention(earlier.ChannelID));
  // An unknown deleter just leaves this line out; the footer names the message's author either
  // way.
  if (deleter) embed.Description += "\nDeleted By: " + UserMention(*deleter);
  embed.Color = colour;
  embed.Footer = authorFooter(earlier.Author);
  return embed;
}

}  // namespace halcy::events
