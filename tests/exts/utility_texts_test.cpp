/*
 * Checks the texts and embeds behind the ping, user and invite replies, without a connection to
 * Discord. Small builders make users and roles, the single text helpers are tested first, and the
 * UserEmbed tests then check that the same pieces arrive in the right places of a whole embed.
 * Expected values are literals except where the result depends on the current day or the host's
 * time zone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/discord_utils/avatar.hpp"
#include "internal/discord_utils/snowflake.hpp"
#include "internal/discord_utils/zoned_time.hpp"
#include "internal/exts/utility_texts.hpp"

namespace halcy::exts {
namespace {

using namespace std::chrono_literals;

// The unit follows the size of the duration, and trailing zeros are dropped: 123250ms is two
// minutes and 3.25 seconds, shown as 2m3.25s.
TEST(PingReply, DurationOfTheRequest) {
  EXPECT_EQ(PingReply(153512us), "Pong!\nPing Took **153.512ms**");
  EXPECT_EQ(PingReply(1500ms), "Pong!\nPing Took **1.5s**");
  EXPECT_EQ(PingReply(123250ms), "Pong!\nPing Took **2m3.25s**");
  EXPECT_EQ(PingReply(870ns), "Pong!\nPing Took **870ns**");
}

// Avatar and bot flag default to a plain person without a picture of their own.
discord::User user(std::uint64_t id, std::string name, std::string discriminator, std::string avatar = "",
                   bool bot = false) {
  discord::User u;
  u.ID = discord::Snowflake(id);
  u.Username = std::move(name);
  u.Discriminator = std::move(discriminator);
  u.Avatar = std::move(avatar);
  u.Bot = bot;
  return u;
}

TEST(AvatarURL, OnDiscordsCDN) {
  struct Case {
    discord::User user;
    std::string url;
  };
  // With an avatar hash, the prefix a_ selects .gif and anything else .png. Without one, the
  // default picture is the discriminator modulo 5: 1337 gives 2, 0005 gives 0 and 0004 gives 4.
  const std::vector<Case> cases{
      {user(80351110224678912, "Nelly", "1337", "8342729096ea3675442027381ff50dfe"),
       "https://cdn.discordapp.com/avatars/80351110224678912/8342729096ea3675442027381ff50dfe.png"},
      {user(80351110224678912, "Nelly", "1337", "a_1269e74af4df7417b13759eae50c83dc"),
       "https://cdn.discordapp.com/avatars/80351110224678912/a_1269e74af4df7417b13759eae50c83dc.gif"},
      {user(1, "x", "1337"), "https://cdn.discordapp.com/embed/avatars/2.png"},
      {user(1, "x", "0005"), "https://cdn.discordapp.com/embed/avatars/0.png"},
      {user(1, "x", "0"), "https://cdn.discordapp.com/embed/avatars/0.png"},
      {user(1, "x", "0004"), "https://cdn.discordapp.com/embed/avatars/4.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(discord_utils::AvatarURL(c.user), c.url);
}

// The two blanks stay even when no marker follows, so a person's title ends in them.
TEST(UserEmbedTitle, BotMarkerAfterTwoBlanks) {
  EXPECT_EQ(UserEmbedTitle(user(1, "Nelly", "1337")), "Nelly#1337  ");
  EXPECT_EQ(UserEmbedTitle(user(1, "Halcy", "0001", "", true)), "Halcy#0001  BOT");
}

TEST(UserEmbedDescription, NicknameInBoldAndTheID) {
  discord::Member member;
  const auto u = user(42, "Nelly", "1337");
  // A missing nickname is not replaced by the username; the bold marks simply enclose nothing.
  EXPECT_EQ(UserEmbedDescription(member, u), "**** (42)");
  member.Nick = "Nel";
  EXPECT_EQ(UserEmbedDescription(member, u), "**Nel** (42)");
}

discord::Role role(std::uint64_t id, int position) {
  discord::Role r;
  r.ID = discord::Snowflake(id);
  r.Position = position;
  return r;
}

// Sorted by falling position, whatever the input order: positions 1, 9 and 3 come out as 9, 3, 1.
// With equal positions, role 5 stays ahead of role 6. An empty list gives a word instead of an
// empty text.
TEST(RolesText, MentionsHighestFirst) {
  EXPECT_EQ(RolesText({}), "None");
  EXPECT_EQ(RolesText({role(5, 1)}), "<@&5>");
  EXPECT_EQ(RolesText({role(5, 1), role(6, 9), role(7, 3)}), "<@&6> <@&7> <@&5>");
  EXPECT_EQ(RolesText({role(5, 2), role(6, 2), role(7, 3)}), "<@&7> <@&5> <@&6>");
}

// The second line of a relative date text: the stamp.
std::string stampOf(const std::string& date_text) { return date_text.substr(date_text.find('\n') + 1); }

TEST(UserEmbed, TitleDescriptionColourThumbnailAndThreeFields) {
  discord::Member member;
  member.User = user(175928847299117063, "Nelly", "1337", "", true);
  member.Nick = "Nel";
  member.Roles = {discord::Snowflake(5), discord::Snowflake(6)};
  // The quarter second is there to show that the stamp checked below drops fractions.
  member.JoinedAt = discord::Timestamp(std::chrono::sys_days(2020y / 5 / 17) + 21h + 4min + 9s + 250ms);

  // The role objects are passed separately from the member, because the member carries only role
  // IDs and the sorting needs positions.
  const discord::Embed embed = UserEmbed(member, {role(5, 1), role(6, 4)}, 0x3498db);
  EXPECT_EQ(embed.Title, "Nelly#1337  BOT");
  EXPECT_EQ(embed.Description, "**Nel** (175928847299117063)");
  EXPECT_EQ(embed.Color, 0x3498dbu);
  EXPECT_EQ(embed.ThumbnailURL, "https://cdn.discordapp.com/embed/avatars/2.png");
  EXPECT_TRUE(embed.URL.empty());
  EXPECT_TRUE(embed.Timestamp.empty());
  EXPECT_FALSE(embed.Footer);
  EXPECT_FALSE(embed.Author);

  // Fatal on purpose: the lines below index the three fields.
  ASSERT_EQ(embed.Fields.size(), 3u);
  EXPECT_EQ(embed.Fields[0].Name, "Joined Guild:");
  EXPECT_EQ(embed.Fields[1].Name, "Joined Discord:");
  EXPECT_EQ(embed.Fields[2].Name, "Roles:");
  for (const auto& field : embed.Fields) EXPECT_FALSE(field.Inline);

  // The join time keeps Discord's zone, UTC; the account's creation time is
  // shown in the host's zone.
  EXPECT_EQ(stampOf(embed.Fields[0].Value), "2020-05-17 21:04:09");
  // Only fragments around the day count are checked, because the number itself grows with the date
  // of the run.
  EXPECT_TRUE(embed.Fields[0].Value.find("days ") != std::string::npos) << embed.Fields[0].Value;
  EXPECT_TRUE(embed.Fields[0].Value.find("  ago.\n") != std::string::npos) << embed.Fields[0].Value;
  const auto created = discord_utils::ParseSnowflake(175928847299117063).CreationTime;
  // The expected stamp is computed with the same helpers, as a literal would hold in one host time
  // zone only.
  EXPECT_EQ(stampOf(embed.Fields[1].Value), discord_utils::FormatStamp(created));
  EXPECT_EQ(embed.Fields[2].Value, "<@&6> <@&5>");
}

// The embed keeps its three fields when nickname and roles are missing, and the avatar hash now
// leads to the user's own picture.
TEST(UserEmbed, PersonWithoutNicknameOrRoles) {
  discord::Member member;
  member.User = user(42, "Nelly", "0001", "abc");
  const discord::Embed embed = UserEmbed(member, {}, 0);
  EXPECT_EQ(embed.Title, "Nelly#0001  ");
  EXPECT_EQ(embed.Description, "**** (42)");
  EXPECT_EQ(embed.Color, 0u);
  EXPECT_EQ(embed.ThumbnailURL, "https://cdn.discordapp.com/avatars/42/abc.png");
  ASSERT_EQ(embed.Fields.size(), 3u);
  EXPECT_EQ(embed.Fields[2].Value, "None");
}

// Angle brackets keep Discord from adding a preview to the link. Host and client ID are inserted
// as given, so a host with a port works too.
TEST(InviteLink, AuthorizeEndpointInAngleBrackets) {
  EXPECT_EQ(InviteLink("discord.com", "123"), "<https://discord.com/oauth2/authorize?client_id=123&scope=bot>");
  // Client IDs are not checked.
  EXPECT_EQ(InviteLink("discord.test:8443", "not-an-id"),
            "<https://discord.test:8443/oauth2/authorize?client_id=not-an-id&scope=bot>");
}

}  // namespace
}  // namespace halcy::exts
