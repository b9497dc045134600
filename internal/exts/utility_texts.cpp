/*
 * Formats the texts and the user embed for the utility commands from values passed in, without
 * sending anything or reading the cache. UserEmbed brings the title, description and role helpers
 * together; the ping text and the invite link stand alone.
 */
#include "internal/exts/utility_texts.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "internal/discord_utils/avatar.hpp"
#include "internal/discord_utils/date_strings.hpp"
#include "internal/discord_utils/snowflake.hpp"
#include "internal/discord_utils/zoned_time.hpp"
#include "support/duration.hpp"

namespace halcy::exts {

std::string PingReply(std::chrono::nanoseconds elapsed) {
  return "Pong!\nPing Took **" + halcy::FormatDuration(elapsed) + "**";
}

std::string UserEmbedTitle(const discord::User& user) {
  return fmt::format("{}#{}  {}", user.Username, user.Discriminator, user.Bot ? "BOT" : "");
}

std::string UserEmbedDescription(const discord::Member& member, const discord::User& user) {
  return fmt::format("**{}** ({})", member.Nick, user.ID.ToString());
}

std::string RolesText(std::vector<discord::Role> roles) {
  if (roles.empty()) return "None";
  // Positions 3, 7, 3 come out as 7 and then the two 3s in their given order. The vector is a
  // copy, so the caller's order is untouched.
  std::stable_sort(roles.begin(), roles.end(),
                   [](const discord::Role& a, const discord::Role& b) { return a.Position > b.Position; });
  std::string text;
  for (const auto& role : roles) {
    // Testing the text rather than an index puts a blank between mentions, with none at either
    // end.
    if (!text.empty()) text += ' ';
    text += fmt::format("<@&{}>", role.ID.ToString());
  }
  return text;
}

discord::Embed UserEmbed(const discord::Member& member, std::vector<discord::Role> roles, std::uint32_t colour) {
  // The fallback avoids reading an empty optional, but its embed would describe a default user,
  // which is why userCommand checks first.
  const discord::User user = member.User.value_or(discord::User{});
  discord::Embed embed;
  embed.Title = UserEmbedTitle(user);
  embed.Description = UserEmbedDescription(member, user);
  embed.Color = colour;
  embed.ThumbnailURL = discord_utils::AvatarURL(user);

  // Discord always gives a member's join time; without one the field says so
  // rather than showing an invented date.
  std::string joined_guild = "Unknown";
  if (member.JoinedAt) {
    // Read at Discord's millisecond precision: a join time far outside the
    // years the clock's nanoseconds hold must not overflow.
    joined_guild = discord_utils::ParseDateString(*member.JoinedAt);
  }
  // A Discord ID contains its creation time, so the account's age needs no further request.
  const auto created = discord_utils::ParseSnowflake(user.ID);
  embed.Fields = {
      {.Name = "Joined Guild:", .Value = joined_guild, .Inline = false},
      {.Name = "Joined Discord:", .Value = discord_utils::ParseDateString(created.CreationTime), .Inline = false},
      {.Name = "Roles:", .Value = RolesText(std::move(roles)), .Inline = false},
  };
  return embed;
}

std::string InviteLink(std::string_view oauth_host, std::string_view client_id) {
  return fmt::format("<https://{}/oauth2/authorize?client_id={}&scope=bot>", oauth_host, client_id);
}

}  // namespace halcy::exts
