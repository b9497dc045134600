// INTERACTION_CREATE and the application command records as Discord sends
// and takes them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "discord/model/interaction.hpp"

namespace halcy::discord {
namespace {

namespace json = boost::json;

// Checks both directions of the interaction records: JSON from Discord parsed into records, and
// records turned into the JSON that is sent. The parse functions give a result that may hold
// nothing, so each test asserts it before reading fields, or expects it to be empty. Nothing is
// shared between the tests and no server is involved; every payload is written out in its test.
TEST(InteractionTest, GuildCommandWithOptionsAndResolvedUsers) {
  auto parsed = ParseInteraction(json::parse(R"({
    "id": "11", "application_id": "12", "type": 2, "token": "tok", "version": 1,
    "guild_id": "13", "channel_id": "14",
    "channel": {"id": "14", "type": 0, "guild_id": "13", "name": "general"},
    "member": {"user": {"id": "15", "username": "alice"}, "roles": ["16"], "permissions": "2"},
    "data": {"id": "17", "name": "kick", "type": 1,
             "options": [{"name": "user", "type": 6, "value": "18"},
                         {"name": "reason", "type": 3, "value": "spam"},
                         {"name": "count", "type": 4, "value": 3}],
             "resolved": {"users": {"18": {"id": "18", "username": "bob"}}}}})"));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->ID.ToString(), "11");
  EXPECT_EQ(parsed->ApplicationID.ToString(), "12");
  EXPECT_EQ(parsed->Token, "tok");
  EXPECT_EQ(parsed->GuildID.ToString(), "13");
  EXPECT_EQ(parsed->ChannelID.ToString(), "14");
  // In a guild the user arrives inside "member"; the parser copies it to the same field that a
  // direct message fills.
  EXPECT_EQ(parsed->User.Username, "alice");
  ASSERT_TRUE(parsed->Member);
  EXPECT_EQ(parsed->Member->Roles.size(), 1u);
  EXPECT_EQ(parsed->CommandName, "kick");
  ASSERT_EQ(parsed->Options.size(), 3u);
  EXPECT_EQ(parsed->Options[0].Value, "18");
  EXPECT_EQ(parsed->Options[1].Value, "spam");
  // Option values are kept as text whatever their JSON type, so the number 3 becomes "3".
  EXPECT_EQ(parsed->Options[2].Value, "3");
  // Discord sends the resolved users as an object keyed by ID; the parser makes a list of it.
  ASSERT_EQ(parsed->ResolvedUsers.size(), 1u);
  EXPECT_EQ(parsed->ResolvedUsers[0].Username, "bob");
}

TEST(InteractionTest, DirectMessageCarriesTheUser) {
  auto parsed = ParseInteraction(json::parse(R"({
    "id": "11", "application_id": "12", "type": 2, "token": "tok",
    "channel": {"id": "19", "type": 1}, "user": {"id": "15", "username": "alice"},
    "data": {"id": "17", "name": "solve", "type": 1}})"));
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_TRUE(parsed->GuildID.Empty());
  EXPECT_FALSE(parsed->Member);
  // There is no "member" here, so the user comes from the top level of the payload.
  EXPECT_EQ(parsed->User.ID.ToString(), "15");
  // This payload has no "channel_id", so the ID is taken from the "channel" object.
  EXPECT_EQ(parsed->ChannelID.ToString(), "19");
  EXPECT_TRUE(parsed->Options.empty());
}

TEST(InteractionTest, RefusesWhatCannotBeAnswered) {
  const char* cases[] = {
      R"({"id": "11", "application_id": "12", "type": 2, "data": {"name": "x"}, "user": {"id": "1"}})",
      R"({"id": "11", "application_id": "12", "token": "t", "data": {"name": "x"}, "user": {"id": "1"}})",
      R"({"id": "11", "application_id": "12", "type": 2, "token": "t", "user": {"id": "1"}})",
      R"({"id": "11", "application_id": "12", "type": 2, "token": "t", "data": {"name": "x"}})",
  };
  // Each text lacks one thing a command needs, in this order: the token, the type, the data, the
  // user.
  for (const char* text : cases) EXPECT_FALSE(ParseInteraction(json::parse(text))) << text;
  // A PING needs no command data.
  EXPECT_TRUE(ParseInteraction(json::parse(R"({"id": "11", "application_id": "12", "type": 1, "token": "t"})")));
}

TEST(ApplicationCommandTest, WhatIsSentReadsBackTheSame) {
  const ApplicationCommand kick{.Name = "kick",
                                .Description = "Kicks the given user",
                                .Options = {{6, "user", "The member", true}, {3, "reason", "Why", false}},
                                .DefaultMemberPermissions = 2,
                                .DMPermission = false};
  const json::value sent = ToJson(kick);
  // Permissions travel as a decimal string, though the record holds a number.
  EXPECT_EQ(sent.at("default_member_permissions"), json::value("2"));
  EXPECT_EQ(sent.at("dm_permission"), json::value(false));
  // A command kept out of direct messages lists context 0 alone; the one further down, which
  // allows them, lists 0 and 1.
  EXPECT_EQ(sent.at("contexts"), json::parse("[0]"));
  EXPECT_EQ(sent.at("type"), json::value(1));
  EXPECT_EQ(ParseApplicationCommand(sent), kick);

  const ApplicationCommand solve{.Name = "solve", .Description = "Solve"};
  // Permissions that were never set are sent as an explicit null, which reads back as unset in the
  // round trip below.
  EXPECT_EQ(ToJson(solve).at("default_member_permissions"), json::value(nullptr));
  EXPECT_EQ(ToJson(solve).at("contexts"), json::parse("[0, 1]"));
  EXPECT_EQ(ParseApplicationCommand(ToJson(solve)), solve);

  // Where Discord has both, "contexts" decides.
  auto listed = ParseApplicationCommand(
      json::parse(R"({"name": "x", "description": "d", "dm_permission": true, "contexts": [0]})"));
  ASSERT_TRUE(listed);
  // dm_permission says true, but the contexts hold no 1, so direct messages are off.
  EXPECT_FALSE(listed->DMPermission);
}

TEST(InteractionResponseTest, BodiesCarryAllowedMentionsAndNoNonce) {
  MessageCreate body;
  body.Content = "hi <@1>";
  // Set only to show that it is dropped: the record can hold a nonce, but the response body must
  // not.
  body.Nonce = "n";
  const json::value response = InteractionMessageResponse(body, true);
  EXPECT_EQ(response.at("type"), json::value(4));
  const auto& data = response.at("data").as_object();
  EXPECT_EQ(data.at("content"), json::value("hi <@1>"));
  // The body above sets no allowed mentions, yet the field is sent all the same.
  EXPECT_TRUE(data.contains("allowed_mentions"));
  EXPECT_FALSE(data.contains("nonce"));
  EXPECT_EQ(data.at("flags"), json::value(64));
  // The flags appear only when the second argument is true; otherwise the key is left out, not
  // sent as 0.
  EXPECT_FALSE(WebhookMessageBody(body, false).as_object().contains("flags"));
  // Compared as a whole: without the flag a deferred response has no "data" at all.
  EXPECT_EQ(DeferredResponse(false), json::parse(R"({"type": 5})"));
}

}  // namespace
}  // namespace halcy::discord
