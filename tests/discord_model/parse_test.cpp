// Parsing Discord's payloads: the shapes of the official docs, unknown and
// missing fields, and malformed input.
#include <gtest/gtest.h>

#include <functional>

#include <boost/json/parse.hpp>

#include "discord/model/audit_log.hpp"
#include "discord/model/ban.hpp"
#include "discord/model/channel.hpp"
#include "discord/model/embed.hpp"
#include "discord/model/events.hpp"
#include "discord/model/guild.hpp"
#include "discord/model/member.hpp"
#include "discord/model/message.hpp"
#include "discord/model/role.hpp"
#include "discord/model/user.hpp"

namespace halcy::discord {
namespace {

// Feeds JSON literals to the model parsers and checks the typed objects or error texts that come
// back. J uses the throwing form of parse, so a literal that is not valid JSON fails in the test
// and never reaches a parser. A parser's result is tested before it is read, because it holds
// either the object or an error. The tests go from full payloads through partial ones and merging
// to malformed input, where errors of nested objects are wrapped in those of the object around
// them.
boost::json::value J(std::string_view text) { return boost::json::parse(text); }

TEST(ModelParseUser, DocumentedShape) {
  // Keys the checks below never mention, such as email or banner, must not make the parse fail.
  auto user = ParseUser(J(R"({
    "id": "80351110224678912", "username": "Nelly", "discriminator": "1337",
    "global_name": null, "avatar": "8342729096ea3675442027381ff50dfe", "verified": true,
    "email": "nelly@discord.com", "flags": 64, "banner": "06c16474723fe537c283b8efa61a30c8",
    "accent_color": 16711680, "premium_type": 1, "public_flags": 64,
    "avatar_decoration_data": {"sku_id": "1144058844004233369", "asset": "a_fed43ab12698df65902ba06727e20c0e"}
  })"));
  ASSERT_TRUE(user) << user.error().text();
  // This ID is above 2^53, so reading it through a double could change its last digits.
  EXPECT_EQ(user->ID, Snowflake(80351110224678912ULL));
  EXPECT_EQ(user->Username, "Nelly");
  EXPECT_EQ(user->Discriminator, "1337");
  // A null name reads as an empty string, not as an error.
  EXPECT_EQ(user->GlobalName, "");
  EXPECT_EQ(user->Avatar, "8342729096ea3675442027381ff50dfe");
  // The payload has no bot key, and absence means false.
  EXPECT_FALSE(user->Bot);
}

TEST(ModelParseMember, WithAndWithoutUser) {
  auto full = ParseMember(J(R"({
    "user": {"id": "1", "username": "ann", "discriminator": "0", "avatar": null, "bot": true},
    "nick": "NOT API SUPPORT", "avatar": null, "roles": ["41771983423143936", "2"],
    "joined_at": "2015-04-26T06:26:56.936000+00:00", "deaf": false, "mute": false,
    "flags": 0, "pending": false, "communication_disabled_until": null, "guild_id": "9"
  })"));
  ASSERT_TRUE(full) << full.error().text();
  ASSERT_TRUE(full->User);
  EXPECT_EQ(full->User->Username, "ann");
  EXPECT_TRUE(full->User->Bot);
  // UserID() takes the ID from the nested user; the member object has no ID of its own.
  EXPECT_EQ(full->UserID(), Snowflake(1));
  EXPECT_EQ(full->GuildID, Snowflake(9));
  EXPECT_EQ(full->Nick, "NOT API SUPPORT");
  // Role IDs keep the order of the payload.
  EXPECT_EQ(full->Roles, (std::vector<Snowflake>{Snowflake(41771983423143936ULL), Snowflake(2)}));
  ASSERT_TRUE(full->JoinedAt);
  // Times are held in milliseconds since the Unix epoch: 06:26:56.936 on 26 April 2015 is
  // 1430029616 seconds and 936 milliseconds. The last three of the six fraction digits are lost.
  EXPECT_EQ(full->JoinedAt->time_since_epoch().count(), 1430029616936);

  // The member object of MESSAGE_CREATE: no user, no guild.
  auto partial = ParseMember(J(R"({"roles": [], "premium_since": null, "nick": null,
    "mute": false, "joined_at": "2020-01-01T00:00:00.000000+00:00", "hoisted_role": null, "deaf": false})"));
  ASSERT_TRUE(partial) << partial.error().text();
  EXPECT_FALSE(partial->User);
  // Without a user, UserID() gives the empty snowflake, so a caller has to get the ID from
  // elsewhere, such as the message's author.
  EXPECT_EQ(partial->UserID(), Snowflake());
  EXPECT_TRUE(partial->Nick.empty());
  EXPECT_TRUE(partial->Roles.empty());

  // Nothing at all is still a member (every field is optional).
  EXPECT_TRUE(ParseMember(J("{}")));
}

TEST(ModelParseRole, DocumentedShapeAndColourForms) {
  auto role = ParseRole(J(R"({
    "id": "41771983423143936", "name": "WE DEM BOYZZ!!!!!!", "color": 3447003,
    "colors": {"primary_color": 3447003, "secondary_color": null, "tertiary_color": null},
    "hoist": true, "icon": "cf3ced8600b777c9486c6d8d84fb4327", "unicode_emoji": null,
    "position": 1, "permissions": "66321471", "managed": false, "mentionable": false, "flags": 0
  })"));
  ASSERT_TRUE(role) << role.error().text();
  EXPECT_EQ(role->Name, "WE DEM BOYZZ!!!!!!");
  // The payload gives the same number in color and in colors.primary_color, so this does not show
  // which of them wins.
  EXPECT_EQ(role->Color, 3447003u);
  EXPECT_EQ(role->Position, 1);
  EXPECT_EQ(role->Permissions, 66321471u);
  EXPECT_TRUE(role->Hoist);

  auto only_colors = ParseRole(J(R"({"id": "5", "colors": {"primary_color": 255}, "permissions": 8})"));
  ASSERT_TRUE(only_colors);
  // With no color key the value comes from colors.primary_color.
  EXPECT_EQ(only_colors->Color, 255u);
  EXPECT_EQ(only_colors->Permissions, 8u);  // older integer form
  // All 64 permission bits survive the decimal string.
  auto big = ParseRole(J(R"({"id": "5", "permissions": "18446744073709551615"})"));
  ASSERT_TRUE(big);
  // The string is 2^64 - 1, which a signed 64-bit parse would reject as out of range.
  EXPECT_EQ(big->Permissions, ~0ULL);
}

TEST(ModelParseChannel, OverwritesInOrder) {
  auto channel = ParseChannel(J(R"({
    "id": "41771983423143937", "guild_id": "41771983423143937", "name": "general", "type": 0,
    "position": 6, "permission_overwrites": [
      {"id": "7", "type": 1, "allow": "2", "deny": "0"},
      {"id": "8", "type": 0, "allow": "0", "deny": "4"}],
    "rate_limit_per_user": 2, "nsfw": true, "topic": "24/7 chat about how to gank Mike #2",
    "last_message_id": "155117677105512449", "parent_id": "399942396007890945",
    "default_auto_archive_duration": 60
  })"));
  ASSERT_TRUE(channel) << channel.error().text();
  EXPECT_EQ(channel->Name, "general");
  EXPECT_EQ(channel->Position, 6);
  EXPECT_TRUE(channel->NSFW);
  EXPECT_EQ(channel->ParentID, Snowflake(399942396007890945ULL));
  // The order of the payload is kept.
  ASSERT_EQ(channel->PermissionOverwrites.size(), 2u);
  // Type 1 is a member and 0 a role. The allow and deny bit sets arrive as decimal strings, so "2"
  // and "0" become 2 and 0.
  EXPECT_EQ(channel->PermissionOverwrites[0], (Overwrite{Snowflake(7), OverwriteType::Member, 2, 0}));
  EXPECT_EQ(channel->PermissionOverwrites[1], (Overwrite{Snowflake(8), OverwriteType::Role, 0, 4}));

  // A DM channel: no guild, no overwrites, no name.
  auto dm = ParseChannel(J(R"({"id": "319674150115610528", "type": 1, "last_message_id": "3343820033257021450",
    "recipients": [{"id": "82198898841029460", "username": "test", "discriminator": "9999", "avatar": null}]})"));
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->Type, channel_type::DM);
  // A missing guild_id is no error; it leaves the empty snowflake, which is how a DM channel can
  // be told apart.
  EXPECT_TRUE(dm->GuildID.Empty());
}

TEST(ModelParseGuild, GuildCreateShape) {
  auto guild = ParseGuild(J(R"({
    "id": "197038439483310086", "name": "Discord Testers", "icon": "f64c482b807da4f539cff778d174971c",
    "owner_id": "73193882359173120", "member_count": 3, "large": false, "joined_at": "2019-01-01T00:00:00+00:00",
    "roles": [{"id": "197038439483310086", "name": "@everyone", "permissions": "104324673", "position": 0, "color": 0},
              {"id": "2", "name": "mods", "permissions": "8", "position": 3, "color": 16711680}],
    "channels": [{"id": "10", "type": 0, "name": "general", "position": 0, "permission_overwrites": []}],
    "members": [{"user": {"id": "73193882359173120", "username": "owner"}, "roles": []}],
    "presences": [], "voice_states": [], "threads": [], "features": ["ANIMATED_ICON"]
  })"));
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(guild->Name, "Discord Testers");
  EXPECT_EQ(guild->OwnerID, Snowflake(73193882359173120ULL));
  // Taken from member_count, not from the members list, which holds a single member here.
  EXPECT_EQ(guild->MemberCount, 3);
  ASSERT_EQ(guild->Roles.size(), 2u);
  EXPECT_EQ(guild->Roles[1].Name, "mods");
  ASSERT_EQ(guild->Channels.size(), 1u);
  // The channel in the payload has no guild_id, so without this step it would not know its guild.
  EXPECT_EQ(guild->Channels[0].GuildID, guild->ID);  // filled in from the guild

  // With member_count missing, approximate_member_count supplies the number.
  auto rest = ParseGuild(J(R"({"id": "1", "name": "x", "approximate_member_count": 42, "roles": []})"));
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->MemberCount, 42);
  // During an outage a guild is no more than its ID and the flag, so name, roles and the other
  // parts must stay optional.
  auto outage = ParseGuild(J(R"({"id": "1", "unavailable": true})"));
  ASSERT_TRUE(outage);
  EXPECT_TRUE(outage->Unavailable);
}

TEST(ModelParseMessage, MessageCreateShape) {
  auto message = ParseMessage(J(R"({
    "type": 0, "tts": false, "timestamp": "2017-07-11T17:27:07.299000+00:00", "pinned": false,
    "nonce": "1234", "mentions": [{"id": "5", "username": "bob", "discriminator": "0001",
      "member": {"roles": [], "joined_at": "2017-01-01T00:00:00+00:00"}}],
    "mention_roles": ["6"], "mention_everyone": false, "id": "334385199974967042",
    "embeds": [{"type": "rich", "title": "t", "color": 5, "fields": [{"name": "a", "value": "b", "inline": true}]}],
    "edited_timestamp": null, "content": "Supa Hot", "channel_id": "290926798999357250",
    "author": {"username": "Mason", "discriminator": "9999", "id": "53908099506183680",
      "avatar": "a_bab14f271d565501444b2ca3be944b25", "public_flags": 131141},
    "attachments": [], "guild_id": "290926798626357250",
    "member": {"roles": ["7"], "nick": "mase", "joined_at": "2016-01-01T00:00:00+00:00", "deaf": false, "mute": false},
    "flags": 0, "components": []
  })"));
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(message->ID, Snowflake(334385199974967042ULL));
  EXPECT_EQ(message->ChannelID, Snowflake(290926798999357250ULL));
  EXPECT_EQ(message->GuildID, Snowflake(290926798626357250ULL));
  EXPECT_EQ(message->Content, "Supa Hot");
  EXPECT_EQ(message->Author.Username, "Mason");
  ASSERT_TRUE(message->Member);
  EXPECT_EQ(message->Member->Nick, "mase");
  // The member part of a message has no user; who wrote it is in Author.
  EXPECT_FALSE(message->Member->User);
  ASSERT_EQ(message->Mentions.size(), 1u);
  // A mention is a user with an extra member object inside, which must not disturb the parse.
  EXPECT_EQ(message->Mentions[0].ID, Snowflake(5));
  // Mentioned roles are bare IDs, whereas mentioned users are whole objects.
  EXPECT_EQ(message->MentionRoles, std::vector<Snowflake>{Snowflake(6)});
  EXPECT_TRUE(message->Timestamp);
  // A null time means the message was never edited and leaves the field unset.
  EXPECT_FALSE(message->EditedTimestamp);
  ASSERT_EQ(message->Embeds.size(), 1u);
  EXPECT_EQ(message->Embeds[0].Color, 5u);
  ASSERT_EQ(message->Embeds[0].Fields.size(), 1u);
  EXPECT_TRUE(message->Embeds[0].Fields[0].Inline);
}

TEST(ModelMergeMessage, PartialUpdateKeepsWhatIsAbsent) {
  // Merging changes an existing message in place, so the parsed one is taken out of its result
  // here.
  auto message = ParseMessage(J(R"({"id": "1", "channel_id": "2", "guild_id": "3", "content": "before",
    "author": {"id": "4", "username": "ann"}, "embeds": [],
    "mentions": [{"id": "5"}]})"))
                     .value();
  // A link preview arriving: embeds only.
  ASSERT_TRUE(MergeMessage(message, J(R"({"id": "1", "channel_id": "2", "embeds": [{"title": "preview"}]})")));
  // A key absent from the update leaves its field alone; had absence meant empty, a link preview
  // would wipe the text.
  EXPECT_EQ(message.Content, "before");
  EXPECT_EQ(message.Author.Username, "ann");
  ASSERT_EQ(message.Embeds.size(), 1u);
  // An edit: content and edited_timestamp.
  ASSERT_TRUE(MergeMessage(message, J(R"({"id": "1", "channel_id": "2", "content": "after",
    "edited_timestamp": "2020-01-01T00:00:00+00:00", "mentions": []})")));
  EXPECT_EQ(message.Content, "after");
  EXPECT_TRUE(message.EditedTimestamp);
  // An empty list that is present does replace the old one: the mention of user 5 is gone. Absent
  // and empty are different things here.
  EXPECT_TRUE(message.Mentions.empty());
  // A malformed update changes nothing.
  auto before = message;
  // The content in this update is usable and the embeds are not. The merge must be all or nothing,
  // so "x" must not remain behind when embeds fails.
  EXPECT_FALSE(MergeMessage(message, J(R"({"id": "1", "content": "x", "embeds": 5})")));
  // Compares the whole message, so a change to a field not named here shows up too.
  EXPECT_EQ(message, before);
}

TEST(ModelParseEmbed, AllParts) {
  auto embed = ParseEmbed(J(R"({
    "title": "T", "type": "rich", "description": "D", "url": "https://example.org",
    "timestamp": "2020-05-17T21:04:09Z", "color": 836970,
    "footer": {"text": "F", "icon_url": "https://cdn/icon.png", "proxy_icon_url": "p"},
    "image": {"url": "https://cdn/i.png", "width": 10}, "thumbnail": {"url": "https://cdn/t.png"},
    "video": {"url": "v"}, "provider": {"name": "p"},
    "author": {"name": "A", "url": "https://a", "icon_url": "https://a/i"},
    "fields": [{"name": "n1", "value": "v1"}, {"name": "n2", "value": "v2", "inline": true}]
  })"));
  ASSERT_TRUE(embed) << embed.error().text();
  EXPECT_EQ(embed->Title, "T");
  // Kept as the text that was sent, unlike a message's timestamp, which is parsed into a time.
  EXPECT_EQ(embed->Timestamp, "2020-05-17T21:04:09Z");
  EXPECT_EQ(embed->Color, 836970u);
  // The footer keeps its text and icon address; proxy_icon_url has no place in it.
  EXPECT_EQ(embed->Footer, (EmbedFooter{"F", "https://cdn/icon.png"}));
  // The image and thumbnail objects are reduced to their address, and the width is dropped.
  EXPECT_EQ(embed->ThumbnailURL, "https://cdn/t.png");
  EXPECT_EQ(embed->ImageURL, "https://cdn/i.png");
  EXPECT_EQ(embed->Author, (EmbedAuthor{"A", "https://a", "https://a/i"}));
  ASSERT_EQ(embed->Fields.size(), 2u);
  // The first field has no inline key, which reads as false.
  EXPECT_FALSE(embed->Fields[0].Inline);
  EXPECT_TRUE(embed->Fields[1].Inline);
  // An embed has no required field, so an empty object is valid.
  auto bare = ParseEmbed(J("{}"));
  ASSERT_TRUE(bare);
  // Unset is not the same as 0, since 0 is itself a colour (black).
  EXPECT_FALSE(bare->Color);
  EXPECT_FALSE(bare->Footer);
}

TEST(ModelParseBanAndAuditLog, DocumentedShapes) {
  auto ban = ParseBan(J(R"({"reason": "mentioning b1nzy", "user": {"username": "Mason", "discriminator": "9999",
    "id": "53908099506183680", "avatar": "a_bab14f271d565501444b2ca3be944b25", "public_flags": 131141}})"));
  ASSERT_TRUE(ban);
  EXPECT_EQ(ban->Reason, "mentioning b1nzy");
  EXPECT_EQ(ban->User.Username, "Mason");
  // An ID is enough for a user, and a null reason reads as empty, just like an entry's missing
  // reason further down.
  auto no_reason = ParseBan(J(R"({"reason": null, "user": {"id": "1"}})"));
  ASSERT_TRUE(no_reason);
  EXPECT_EQ(no_reason->Reason, "");

  auto log = ParseAuditLog(J(R"({
    "audit_log_entries": [
      {"id": "840000000000000001", "user_id": "11", "target_id": "22", "action_type": 72,
       "options": {"channel_id": "33", "count": "1"}, "changes": []},
      {"id": "840000000000000000", "user_id": "11", "target_id": "44", "action_type": 20,
       "reason": "spamming"}],
    "users": [{"id": "11", "username": "mod"}], "integrations": [], "webhooks": [],
    "guild_scheduled_events": [], "threads": [], "application_commands": [], "auto_moderation_rules": []
  })"));
  ASSERT_TRUE(log) << log.error().text();
  ASSERT_EQ(log->Entries.size(), 2u);
  // Action type 72 in the payload.
  EXPECT_EQ(log->Entries[0].ActionType, audit_action::MessageDelete);
  // The nested options are flattened into fields of the entry itself.
  EXPECT_EQ(log->Entries[0].OptionsChannelID, Snowflake(33));
  // The count is a string in the payload and stays one; code that wants to compare counts has to
  // convert it.
  EXPECT_EQ(log->Entries[0].OptionsCount, "1");
  EXPECT_EQ(log->Entries[0].Reason, "");
  EXPECT_EQ(log->Entries[1].TargetID, Snowflake(44));
  EXPECT_EQ(log->Entries[1].UserID, Snowflake(11));
  EXPECT_EQ(log->Entries[1].Reason, "spamming");
  ASSERT_EQ(log->Users.size(), 1u);
  // A target that is not a snowflake is left empty; the entry still parses.
  auto odd = ParseAuditLogEntry(J(R"({"id": "1", "action_type": 1, "target_id": "not-an-id", "user_id": null})"));
  ASSERT_TRUE(odd);
  // This leniency belongs to the target. A bad ID in a message's author, for instance, fails the
  // whole message.
  EXPECT_TRUE(odd->TargetID.Empty());
  EXPECT_TRUE(odd->UserID.Empty());
}

TEST(ModelParseEvents, GatewayPayloads) {
  auto ready = ParseReady(J(R"({"v": 10, "user": {"id": "99", "username": "halcy", "bot": true},
    "guilds": [{"id": "1", "unavailable": true}, {"id": "2", "unavailable": true}],
    "session_id": "abc", "resume_gateway_url": "wss://gateway-resume.discord.gg", "shard": [0, 1],
    "application": {"id": "99", "flags": 0}})"));
  ASSERT_TRUE(ready) << ready.error().text();
  EXPECT_EQ(ready->User.ID, Snowflake(99));
  EXPECT_EQ(ready->SessionID, "abc");
  // The guilds in READY are stubs marked unavailable; their IDs are kept, in order.
  EXPECT_EQ(ready->GuildIDs, (std::vector<Snowflake>{Snowflake(1), Snowflake(2)}));

  auto chunk = ParseGuildMembersChunk(J(R"({"guild_id": "7", "chunk_index": 1, "chunk_count": 3,
    "members": [{"user": {"id": "1"}, "roles": []}], "not_found": ["8"], "nonce": "n"})"));
  ASSERT_TRUE(chunk);
  ASSERT_EQ(chunk->Members.size(), 1u);
  // The guild ID stands once, on the chunk, and is copied into the members, whose own objects lack
  // it.
  EXPECT_EQ(chunk->Members[0].GuildID, Snowflake(7));
  EXPECT_EQ(chunk->NotFound, std::vector<Snowflake>{Snowflake(8)});
  // The index and count tell how far a reply in several chunks has come; index 1 of 3 is the
  // middle one.
  EXPECT_EQ(chunk->ChunkCount, 3);

  auto bulk = ParseMessageDeleteBulk(J(R"({"ids": ["1", "2"], "channel_id": "3", "guild_id": "4"})"));
  ASSERT_TRUE(bulk);
  EXPECT_EQ(bulk->IDs.size(), 2u);
  auto deleted = ParseMessageDelete(J(R"({"id": "1", "channel_id": "3"})"));
  ASSERT_TRUE(deleted);
  // A deletion in a DM names no guild, so the missing key must be accepted.
  EXPECT_TRUE(deleted->GuildID.Empty());
  auto role_delete = ParseGuildRoleDelete(J(R"({"guild_id": "1", "role_id": "2"})"));
  ASSERT_TRUE(role_delete);
  EXPECT_EQ(role_delete->RoleID, Snowflake(2));
  auto removed = ParseGuildMemberRemove(J(R"({"guild_id": "1", "user": {"id": "2", "username": "x"}})"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->User.Username, "x");
  auto gone = ParseGuildDelete(J(R"({"id": "1"})"));
  ASSERT_TRUE(gone);
  // Discord leaves the flag out when the bot itself was removed from the guild, and sends it as
  // true for an outage. Reading absence as false keeps the two apart.
  EXPECT_FALSE(gone->Unavailable);
}

// Every parser refuses malformed payloads with an error text, and never
// throws or crashes.
TEST(ModelParseMalformed, EveryParserRefuses) {
  using Parser = std::function<Status(const boost::json::value&)>;
  // The parsers return different types. Wrapping drops the parsed value and keeps success or the
  // error, so that one map can hold them under a common signature.
  auto wrap = [](auto parse) -> Parser {
    return [parse](const boost::json::value& v) -> Status {
      auto result = parse(v);
      if (!result) return std::unexpected(result.error());
      return Ok();
    };
  };
  struct Case {
    const char* parser;
    const char* json;
  };
  // The keys are the names used in the cases below. An unknown name would make at() throw inside
  // EXPECT_NO_THROW, so a typing error shows up as a failure.
  std::map<std::string, Parser> parsers = {
      {"user", wrap(ParseUser)},
      {"member", wrap(ParseMember)},
      {"role", wrap(ParseRole)},
      {"channel", wrap(ParseChannel)},
      {"guild", wrap(ParseGuild)},
      {"message", wrap(ParseMessage)},
      {"embed", wrap(ParseEmbed)},
      {"ban", wrap(ParseBan)},
      {"audit", wrap(ParseAuditLog)},
      {"entry", wrap(ParseAuditLogEntry)},
      {"ready", wrap(ParseReady)},
      {"chunk", wrap(ParseGuildMembersChunk)},
      {"delete", wrap(ParseMessageDelete)},
      {"bulk", wrap(ParseMessageDeleteBulk)},
      {"role_event", wrap(ParseGuildRole)},
  };
  // The cases cover a wrong outer type, a missing required key, a wrong type in a field and values
  // out of range. Nothing is converted to fit: 1 is no boolean for inline and "yes" none for bot.
  // The channel type 99999999999 exceeds a 32-bit integer, whose maximum is 2147483647, and
  // overwrite type 7 is neither role nor member. Faults deep inside, such as a bad field in a
  // message's embed, must fail the outermost object.
  const Case cases[] = {
      {"user", "[]"},
      {"user", "null"},
      {"user", R"({"username": "no id"})"},
      {"user", R"({"id": 1.5})"},
      {"user", R"({"id": "1", "username": 5})"},
      {"user", R"({"id": "1", "bot": "yes"})"},
      {"member", R"("text")"},
      {"member", R"({"roles": "1"})"},
      {"member", R"({"roles": ["x"]})"},
      {"member", R"({"user": {"id": "1"}, "joined_at": "last week"})"},
      {"member", R"({"user": {}})"},
      {"role", R"({"id": "1", "permissions": "lots"})"},
      {"role", R"({"id": "1", "position": "high"})"},
      {"role", R"({"id": "1", "color": -1})"},
      {"role", R"({"id": "1", "colors": 5})"},
      {"channel", R"({"id": "1", "permission_overwrites": {}})"},
      {"channel", R"({"id": "1", "permission_overwrites": [{"id": "2", "type": 7}]})"},
      {"channel", R"({"id": "1", "type": 99999999999})"},
      {"guild", R"({"id": "1", "roles": [{"name": "no id"}]})"},
      {"guild", R"({"id": "1", "member_count": "many"})"},
      {"message", R"({"id": "1"})"},
      {"message", R"({"id": "1", "channel_id": "2", "author": []})"},
      {"message", R"({"id": "1", "channel_id": "2", "mentions": [5]})"},
      {"message", R"({"id": "1", "channel_id": "2", "embeds": [{"fields": [{"inline": 1}]}]})"},
      {"message", R"({"id": "1", "channel_id": "2", "timestamp": 12})"},
      {"embed", R"({"footer": "text"})"},
      {"embed", R"({"color": "red"})"},
      {"ban", R"({"reason": "x"})"},
      {"ban", R"({"user": {"id": "1"}, "reason": 3})"},
      {"audit", R"({"audit_log_entries": [{"id": "1"}]})"},
      {"audit", R"({"audit_log_entries": {}})"},
      {"entry", R"({"id": "1", "action_type": 20, "options": []})"},
      {"ready", R"({"session_id": "x"})"},
      {"chunk", R"({"members": []})"},
      {"chunk", R"({"guild_id": "1", "members": [{"roles": 1}]})"},
      {"delete", R"({"id": "1"})"},
      {"bulk", R"({"channel_id": "1"})"},
      {"bulk", R"({"ids": ["1", null], "channel_id": "1"})"},
      {"role_event", R"({"guild_id": "1"})"},
  };
  for (const auto& c : cases) {
    // Parsed outside EXPECT_NO_THROW, so that a broken literal in the table is not blamed on the
    // parser.
    auto value = J(c.json);
    Status status;
    EXPECT_NO_THROW(status = parsers.at(c.parser)(value)) << c.parser << " " << c.json;
    EXPECT_FALSE(status) << c.parser << " accepted " << c.json;
    // The error may be read only when there is one; if a parser wrongly accepts, the line above
    // has already reported it.
    if (!status) {
      EXPECT_NE(status.error().text().find("malformed"), std::string::npos) << status.error().text();
    }
  }
  // Every parser also refuses every non-object.
  for (const auto& [name, parse] : parsers) {
    // One value of each JSON kind other than an object. The empty object is not among them because
    // some parsers, such as those for members and embeds, accept it.
    for (const char* json : {"null", "1", "\"x\"", "[]", "true"}) {
      EXPECT_FALSE(parse(J(json))) << name << " accepted " << json;
    }
  }
}

TEST(ModelParseMalformed, ErrorTextNamesTheField) {
  auto result = ParseMessage(J(R"({"id": "1", "channel_id": "2", "author": {"id": "x"}})"));
  ASSERT_FALSE(result);
  // Each level puts its own name and field in front of the inner error, so the text reads from the
  // outside in: the message, its author, then the id with the offending value "x".
  EXPECT_EQ(result.error().text(),
            "malformed message: field \"author\": malformed user: field \"id\": invalid snowflake \"x\"");
  auto missing = ParseUser(J("{}"));
  ASSERT_FALSE(missing);
  // A missing field is reported differently from one with a bad value, which would be quoted.
  EXPECT_EQ(missing.error().text(), "malformed user: field \"id\": missing");
}

}  // namespace
}  // namespace halcy::discord
