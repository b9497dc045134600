// What the bot sends (embeds, message bodies) and round trips of records.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "discord/model/audit_log.hpp"
#include "discord/model/ban.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/message.hpp"
#include "discord/model/message_body.hpp"

namespace halcy::discord {
namespace {

boost::json::value J(std::string_view text) { return boost::json::parse(text); }

TEST(ModelSerialiseEmbed, OnlyWhatIsSet) {
  Embed embed;
  embed.Title = "Member Joined";
  embed.Description = "<@1> (1) Has Joined the Server";
  embed.Color = 836970;
  embed.ThumbnailURL = "https://cdn.discordapp.com/embed/avatars/0.png";
  embed.Fields.push_back({"User was created:", "1 days  ago.", false});
  embed.Footer = EmbedFooter{"Current Member Count: 3", ""};
  embed.Timestamp = "2020-05-17T21:04:09Z";
  EXPECT_EQ(ToJson(embed), J(R"({
    "title": "Member Joined", "description": "<@1> (1) Has Joined the Server", "color": 836970,
    "thumbnail": {"url": "https://cdn.discordapp.com/embed/avatars/0.png"},
    "fields": [{"name": "User was created:", "value": "1 days  ago.", "inline": false}],
    "footer": {"text": "Current Member Count: 3"}, "timestamp": "2020-05-17T21:04:09Z"})"));

  Embed git;
  git.Title = "Hi there, My code is on Github";
  git.Color = 0;
  git.URL = "https://example.org/halcy";
  EXPECT_EQ(ToJson(git), J(R"({"title": "Hi there, My code is on Github", "color": 0, "url": "https://example.org/halcy"})"));
  EXPECT_EQ(ToJson(Embed{}), J("{}"));

  Embed with_author;
  with_author.Author = EmbedAuthor{"A", "", "https://a/i"};
  with_author.ImageURL = "https://i";
  EXPECT_EQ(ToJson(with_author), J(R"({"author": {"name": "A", "icon_url": "https://a/i"}, "image": {"url": "https://i"}})"));
}

TEST(ModelSerialiseEmbed, RoundTrips) {
  Embed embed;
  embed.Title = "t";
  embed.Description = "d";
  embed.URL = "u";
  embed.Timestamp = "2020-05-17T21:04:09+02:00";
  embed.Color = 16749617;
  embed.Footer = EmbedFooter{"f", "fi"};
  embed.ThumbnailURL = "th";
  embed.ImageURL = "im";
  embed.Author = EmbedAuthor{"a", "au", "ai"};
  embed.Fields = {{"n", "v", true}, {"m", "w", false}};
  EXPECT_EQ(ParseEmbed(ToJson(embed)).value(), embed);
}

TEST(ModelSerialiseBody, CreateAndEdit) {
  EXPECT_EQ(ToJson(MessageCreate{"Pong!", {}}), J(R"({"content": "Pong!"})"));
  Embed embed;
  embed.Title = "REMINDER";
  EXPECT_EQ(ToJson(MessageCreate{"<@!1>", {embed}}), J(R"({"content": "<@!1>", "embeds": [{"title": "REMINDER"}]})"));
  EXPECT_EQ(ToJson(MessageCreate{"", {embed}}), J(R"({"embeds": [{"title": "REMINDER"}]})"));
  // An empty message goes out as it is; Discord refuses it.
  EXPECT_EQ(ToJson(MessageCreate{}), J(R"({"content": ""})"));
  EXPECT_EQ(ToJson(MessageEdit{"Pong!\nPing Took **1ms**", std::nullopt}),
            J(R"({"content": "Pong!\nPing Took **1ms**"})"));
  EXPECT_EQ(ToJson(MessageEdit{std::nullopt, std::vector<Embed>{}}), J(R"({"embeds": []})"));
}

TEST(ModelSerialiseBody, InvalidUtf8IsReplaced) {
  Embed embed;
  embed.Description = "out\xFFput";
  embed.Fields.push_back({"n\xC3", "v", false});
  auto body = ToJson(MessageCreate{"bytes \x80 here", {embed}});
  std::string text = boost::json::serialize(body);
  // The serialised body parses back (valid UTF-8 JSON) with U+FFFD in place.
  auto back = boost::json::parse(text);
  EXPECT_EQ(back.at("content").as_string(), "bytes \xEF\xBF\xBD here");
  EXPECT_EQ(back.at("embeds").at(0).at("description").as_string(), "out\xEF\xBF\xBDput");
  EXPECT_EQ(back.at("embeds").at(0).at("fields").at(0).at("name").as_string(), "n\xEF\xBF\xBD");
}

TEST(ModelRoundTrip, Records) {
  User user{Snowflake(1), "ann", "0001", "Ann", "a_0123456789abcdef0123456789abcdef", true, false};
  EXPECT_EQ(ParseUser(ToJson(user)).value(), user);

  Member member;
  member.GuildID = Snowflake(9);
  member.User = user;
  member.Nick = "nick";
  member.Roles = {Snowflake(3), Snowflake(4)};
  member.JoinedAt = ParseTimestamp("2020-01-02T03:04:05.678Z").value();
  EXPECT_EQ(ParseMember(ToJson(member)).value(), member);

  Channel channel;
  channel.ID = Snowflake(10);
  channel.GuildID = Snowflake(9);
  channel.Name = "general";
  channel.PermissionOverwrites = {{Snowflake(3), OverwriteType::Role, 8, 0}, {Snowflake(1), OverwriteType::Member, 0, 2}};
  EXPECT_EQ(ParseChannel(ToJson(channel)).value(), channel);

  Guild guild;
  guild.ID = Snowflake(9);
  guild.Name = "g";
  guild.Icon = "abc";
  guild.OwnerID = Snowflake(1);
  guild.MemberCount = 2;
  guild.Roles = {Role{Snowflake(3), "mods", 255, 2, 8, true, false, true}};
  guild.Channels = {channel};
  EXPECT_EQ(ParseGuild(ToJson(guild)).value(), guild);

  Message message;
  message.ID = Snowflake(100);
  message.ChannelID = Snowflake(10);
  message.GuildID = Snowflake(9);
  message.Author = user;
  message.Member = Member{};
  message.Member->Roles = {Snowflake(3)};
  message.Content = "hello";
  message.Timestamp = ParseTimestamp("2020-01-02T03:04:05Z").value();
  message.Mentions = {user};
  message.MentionRoles = {Snowflake(3)};
  message.Embeds = {Embed{}};
  EXPECT_EQ(ParseMessage(ToJson(message)).value(), message);

  Ban ban{user, "spam"};
  EXPECT_EQ(ParseBan(ToJson(ban)).value(), ban);

  AuditLog log;
  log.Entries = {AuditLogEntry{Snowflake(5), Snowflake(1), Snowflake(2), 72, "r", Snowflake(10), "1"}};
  log.Users = {user};
  EXPECT_EQ(ParseAuditLog(ToJson(log)).value(), log);
}

}  // namespace
}  // namespace halcy::discord
