// Each REST operation against the stand-in over loopback: what comes back,
// what the world does, which events the bot gets, and Discord's refusals.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "tests/discord_http/fixture.hpp"

namespace halcy::testing {
namespace {

namespace http = discord::http;
namespace json = boost::json;
using standin::permission::kViewChannel;

// The client, server and world come from the shared fixture; this class only names the suite.
class OperationsTest : public StandinTest {};

// Reads each kind of object once and checks fields that show the right one came back, along with
// the JSON kind of some others. Error text is streamed into the assertions so that a refusal shows
// its reason.
TEST_F(OperationsTest, ReadsChannelGuildMemberUserAndGateway) {
  auto channel = http::GetChannel(*client_, ids::kGeneral);
  ASSERT_TRUE(channel) << channel.error().text();
  EXPECT_EQ(Text(channel->at("name")), "general");
  EXPECT_EQ(Text(channel->at("guild_id")), ids::kGuild);
  EXPECT_TRUE(channel->at("permission_overwrites").is_array());

  auto guild = http::GetGuild(*client_, ids::kGuild);
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(Text(guild->at("owner_id")), ids::kOwner);
  const auto& roles = guild->at("roles").as_array();
  // The exact count makes the indexes 0 and 5 below valid, so it has to be an ASSERT.
  ASSERT_EQ(roles.size(), 6u);
  EXPECT_EQ(Text(roles[0].at("name")), "@everyone");  // lowest position first
  EXPECT_EQ(Text(roles[5].at("name")), "Admin");
  EXPECT_TRUE(roles[5].at("permissions").is_string());

  auto member = http::GetGuildMember(*client_, ids::kGuild, ids::kBob);
  ASSERT_TRUE(member) << member.error().text();
  EXPECT_EQ(Text(member->at("user").at("username")), "bob");
  // The list holds Bob's one assigned role; @everyone, though a role of the guild, is not in it.
  EXPECT_EQ(member->at("roles").as_array(), (json::array{json::value(ids::kMemberRole)}));
  EXPECT_TRUE(member->at("joined_at").is_string());

  auto user = http::GetUser(*client_, ids::kCarol);
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_EQ(Text(user->at("discriminator")), "1234");

  auto me = http::GetCurrentUser(*client_);
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(Text(me->at("id")), ids::kBot);
  EXPECT_TRUE(me->at("bot").as_bool());

  auto gateway = http::GetGatewayBot(*client_);
  ASSERT_TRUE(gateway) << gateway.error().text();
  EXPECT_EQ(Text(gateway->at("url")), "ws://127.0.0.1:1/gateway");
  EXPECT_EQ(gateway->at("shards").as_int64(), 1);
}

// One call that must fail, with the error it must give. The code is text, as the client's error
// keeps it, so "50013" is compared as a string.
struct Refusal {
  const char* name;
  std::function<Result<json::value>(http::Client&)> call;
  int status;
  std::string code;
  std::string text;  // the whole error text, or empty to skip
};

TEST_F(OperationsTest, RefusesAsDiscordDoes) {
  // Calls that return no JSON give a Status, while Refusal::call returns Result<json::value>. This
  // wraps a success as JSON null and passes an error on unchanged, so both kinds fit one table.
  const auto status = [](Status s) -> Result<json::value> {
    if (!s) return std::unexpected(s.error());
    return json::value(nullptr);
  };
  // Pairs of cases keep similar refusals apart: an unknown channel is 404 with 10003, a hidden one
  // 403 with 50001. Where the text is given, the status line and the JSON body must match to the
  // letter, including spaces and key order.
  const std::vector<Refusal> cases = {
      {"unknown channel", [](auto& c) { return http::GetChannel(c, "999"); }, 404, "10003",
       R"(HTTP 404 Not Found, {"message": "Unknown Channel", "code": 10003})"},
      {"hidden channel", [](auto& c) { return http::GetChannel(c, ids::kSecret); }, 403, "50001",
       R"(HTTP 403 Forbidden, {"message": "Missing Access", "code": 50001})"},
      {"unknown guild", [](auto& c) { return http::GetGuild(c, "999"); }, 404, "10004",
       R"(HTTP 404 Not Found, {"message": "Unknown Guild", "code": 10004})"},
      {"unknown member", [](auto& c) { return http::GetGuildMember(c, ids::kGuild, ids::kCarol); }, 404, "10007",
       R"(HTTP 404 Not Found, {"message": "Unknown Member", "code": 10007})"},
      {"unknown user", [](auto& c) { return http::GetUser(c, "999"); }, 404, "10013",
       R"(HTTP 404 Not Found, {"message": "Unknown User", "code": 10013})"},
      {"mention form passed on", [](auto& c) { return http::GetUser(c, "<@42>"); }, 400, "50035",
       R"(HTTP 400 Bad Request, {"message": "Invalid Form Body", "code": 50035, "errors": {"user_id": {"_errors": [{"code": "NUMBER_TYPE_COERCE", "message": "Value \"<@42>\" is not snowflake."}]}}})"},
      {"send where @everyone may not",
       [](auto& c) {
         return http::CreateMessage(c, ids::kReadOnly, {{"content", "hi"}});
       },
       403, "50013", R"(HTTP 403 Forbidden, {"message": "Missing Permissions", "code": 50013})"},
      {"embed without EMBED_LINKS",
       [](auto& c) {
         // The embed goes without content, so the refusal can only concern the embed.
         return http::CreateMessage(c, ids::kNoEmbeds, {{"embeds", json::array{json::object{{"title", "t"}}}}});
       },
       403, "50013", ""},
      {"kick the owner", [&](auto& c) { return status(http::RemoveGuildMember(c, ids::kGuild, ids::kOwner, "")); }, 403,
       "50013", ""},
      {"kick above the bot", [&](auto& c) { return status(http::RemoveGuildMember(c, ids::kGuild, ids::kDave, "")); },
       403, "50013", ""},
      {"kick a non-member", [&](auto& c) { return status(http::RemoveGuildMember(c, ids::kGuild, ids::kCarol, "")); },
       404, "10007", ""},
      {"kick without KICK_MEMBERS",
       [&](auto& c) { return status(http::RemoveGuildMember(c, ids::kBareGuild, ids::kBob, "")); }, 403, "50013", ""},
      {"ban an unknown user",
       [&](auto& c) { return status(http::CreateGuildBan(c, ids::kGuild, "999", "", std::nullopt)); }, 404, "10013",
       ""},
      {"ban above the bot",
       [&](auto& c) { return status(http::CreateGuildBan(c, ids::kGuild, ids::kDave, "", std::nullopt)); }, 403,
       "50013", ""},
      {"bans without BAN_MEMBERS", [](auto& c) { return http::GetGuildBans(c, ids::kBareGuild); }, 403, "50013", ""},
      {"unban a user not banned", [&](auto& c) { return status(http::RemoveGuildBan(c, ids::kGuild, ids::kCarol)); },
       404, "10026", R"(HTTP 404 Not Found, {"message": "Unknown Ban", "code": 10026})"},
      {"unknown role", [&](auto& c) { return status(http::AddGuildMemberRole(c, ids::kGuild, ids::kBob, "999")); }, 404,
       "10011", R"(HTTP 404 Not Found, {"message": "Unknown Role", "code": 10011})"},
      {"role above the bot",
       [&](auto& c) { return status(http::AddGuildMemberRole(c, ids::kGuild, ids::kBob, ids::kAdminRole)); }, 403,
       "50013", ""},
      {"role for a non-member",
       [&](auto& c) { return status(http::AddGuildMemberRole(c, ids::kGuild, ids::kCarol, ids::kSelfRole)); }, 404,
       "10007", ""},
      {"audit log without VIEW_AUDIT_LOG", [](auto& c) { return http::GetGuildAuditLog(c, ids::kBareGuild, {}); }, 403,
       "50013", ""},
      {"audit log limit above 100", [](auto& c) { return http::GetGuildAuditLog(c, ids::kGuild, {.limit = 101}); }, 400,
       "50035", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.call(*client_);
    // A result that holds a value has no error to read, so the test has to stop here if a call
    // succeeds. The trace names the case.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().source, halcy::ErrorSource::DiscordRest);
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().code, c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().text(), c.text);
    }
  }
}

// Follows one message by its ID through three places: the answer to the request, the world's own
// copy and the event the bot gets.
TEST_F(OperationsTest, CreateMessageComesBackAsEvent) {
  auto sent = http::CreateMessage(*client_, ids::kGeneral, {{"content", "hello <@" + ids::kBob + ">"}});
  ASSERT_TRUE(sent) << sent.error().text();
  const std::string id = Text(sent->at("id"));
  EXPECT_EQ(Text(sent->at("author").at("id")), ids::kBot);
  // The content holds one <@id> form, which the server turns into one entry in mentions.
  EXPECT_EQ(sent->at("mentions").as_array().size(), 1u);
  ASSERT_TRUE(world_->MessageObject(ids::kGeneral, id));

  auto created = EventsOf("MESSAGE_CREATE");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(Text(created[0].data.at("id")), id);
  EXPECT_EQ(Text(created[0].data.at("guild_id")), ids::kGuild);
  // The event adds what the plain answer is not checked for: the guild, the author's member data
  // and a member for each mentioned user. The roles are those of the bot, which sent the message.
  EXPECT_EQ(created[0].data.at("member").at("roles").as_array(), (json::array{json::value(ids::kBotRole)}));
  EXPECT_TRUE(created[0].data.at("mentions").at(0).as_object().contains("member"));

  // One embed, no text.
  json::object embed{{"title", "Title"},
                     {"description", "Body"},
                     {"color", 0xFF8C00},
                     {"timestamp", "2020-05-17 21:04:09"},
                     {"footer", json::object{{"text", "f"}, {"icon_url", "https://x/y.png"}}},
                     {"thumbnail", json::object{{"url", "https://x/t.png"}}},
                     {"fields", json::array{json::object{{"name", "n"}, {"value", "v"}}}}};
  // The timestamp has a space where ISO 8601 puts a T and is still accepted, unlike "soon" in
  // CreateMessageLimits.
  auto with_embed = http::CreateMessage(*client_, ids::kGeneral, {{"embeds", json::array{embed}}});
  ASSERT_TRUE(with_embed) << with_embed.error().text();
  // The request set no type; the server fills in "rich".
  EXPECT_EQ(Text(with_embed->at("embeds").at(0).at("type")), "rich");
}

// Sends bodies on both sides of Discord's limits and checks that a form error names the field at
// fault.
TEST_F(OperationsTest, CreateMessageLimits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes, one character
  std::string two_thousand_emoji;
  // This makes 8000 bytes but 2000 characters, so it passes only if the server counts characters.
  for (int i = 0; i < 2000; ++i) two_thousand_emoji += emoji;

  // A status of 200 marks a body that must be accepted, and code and error_path then stay empty.
  // An empty error_path on a refusal skips the look into the error body, as for 50006.
  struct Case {
    const char* name;
    json::object body;
    int status;
    std::string code;
    std::string error_path;  // where Discord puts the form error
  };
  // Most refused sizes are one past a limit: 2001 for content, 257 for a title, 4097 for a
  // description and 26 fields. The total is tested with 4000 + 2001 = 6001 characters, and its
  // error sits on the embed, "embeds.0", not on one of its fields.
  const std::vector<Case> cases = {
      {"empty content", {{"content", ""}}, 400, "50006", ""},
      {"blank content", {{"content", "  \n "}}, 400, "50006", ""},
      {"no content at all", {}, 400, "50006", ""},
      {"2001 characters", {{"content", std::string(2001, 'x')}}, 400, "50035", "content"},
      {"2000 characters", {{"content", std::string(2000, 'x')}}, 200, "", ""},
      {"2000 four-byte characters", {{"content", two_thousand_emoji}}, 200, "", ""},
      {"title of 257",
       {{"embeds", json::array{json::object{{"title", std::string(257, 't')}}}}},
       400,
       "50035",
       "embeds.0.title"},
      {"description of 4097",
       {{"embeds", json::array{json::object{{"description", std::string(4097, 'd')}}}}},
       400,
       "50035",
       "embeds.0.description"},
      {"26 fields",
       {{"embeds",
         json::array{json::object{{"fields", json::array(26, json::object{{"name", "n"}, {"value", "v"}})}}}}},
       400,
       "50035",
       "embeds.0.fields"},
      {"field without value",
       {{"embeds", json::array{json::object{{"fields", json::array{json::object{{"name", "n"}}}}}}}},
       400,
       "50035",
       "embeds.0.fields.0.value"},
      {"embed over 6000 in total",
       {{"embeds", json::array{json::object{{"description", std::string(4000, 'd')},
                                            {"footer", json::object{{"text", std::string(2001, 'f')}}}}}}},
       400,
       "50035",
       "embeds.0"},
      {"bad timestamp",
       {{"embeds", json::array{json::object{{"title", "t"}, {"timestamp", "soon"}}}}},
       400,
       "50035",
       "embeds.0.timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = http::CreateMessage(*client_, ids::kGeneral, c.body);
    if (c.status == 200) {
      // Accepted messages stay in the channel. The count of 2 at the end is the two cases with
      // status 200, so adding another such case must raise it.
      EXPECT_TRUE(result) << result.error().text();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(result.error().code, c.code);
    if (!c.error_path.empty()) {
      // The error body names the field: walk errors.<path>._errors.
      const std::string& text = result.error().text();
      // The error text starts with the status line, as in "HTTP 400 Bad Request, {...}", so the
      // JSON begins at the first brace.
      auto body = json::parse(text.substr(text.find('{')));
      const json::value* at = &body.at("errors");
      std::string path = c.error_path;
      // For "embeds.0.title" the dots are at 6 and 8, so the parts are "embeds", "0" and "title",
      // and the last find gives npos and ends the walk. The "0" is an object key in Discord's
      // error body, not an array index. A missing key makes at() throw, which fails the test.
      for (std::size_t start = 0; start <= path.size();) {
        const auto dot = path.find('.', start);
        at = &at->at(path.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
      EXPECT_TRUE(at->as_object().contains("_errors")) << text;
    }
  }
  // Refused messages never reach the world.
  EXPECT_EQ(world_->ChannelMessages(ids::kGeneral).size(), 2u);
}

// Covers the three outcomes of an edit: the bot's own message changes and sends an event, another
// author's is refused with 50005, and an unknown ID gives 10008.
TEST_F(OperationsTest, EditMessageOwnOnly) {
  auto sent = http::CreateMessage(*client_, ids::kGeneral, {{"content", "Pong!"}});
  ASSERT_TRUE(sent);
  const std::string id = Text(sent->at("id"));
  auto edited = http::EditMessage(*client_, ids::kGeneral, id, {{"content", "Pong! 12ms"}});
  ASSERT_TRUE(edited) << edited.error().text();
  EXPECT_EQ(Text(edited->at("content")), "Pong! 12ms");
  EXPECT_TRUE(edited->at("edited_timestamp").is_string());
  auto updates = EventsOf("MESSAGE_UPDATE");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(Text(updates[0].data.at("content")), "Pong! 12ms");

  // Posted through the world because the client can send only as the bot.
  auto theirs = world_->PostMessage(ids::kGeneral, ids::kBob, "mine");
  ASSERT_TRUE(theirs);
  auto refused = http::EditMessage(*client_, ids::kGeneral, *theirs, {{"content", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "50005");
  auto unknown = http::EditMessage(*client_, ids::kGeneral, "12345", {{"content", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "10008");
}

// The thumbs-up must reach the server as percent-encoded UTF-8 in the path and come back as the
// same four bytes in the stored reaction.
TEST_F(OperationsTest, CreateReactionEncodesTheEmoji) {
  auto posted = world_->PostMessage(ids::kGeneral, ids::kBob, "react to me");
  ASSERT_TRUE(posted);
  ASSERT_TRUE(http::CreateReaction(*client_, ids::kGeneral, *posted, "\xF0\x9F\x91\x8D"));
  auto message = world_->MessageObject(ids::kGeneral, *posted);
  ASSERT_TRUE(message);
  const auto& reaction = message->at("reactions").at(0);
  EXPECT_EQ(Text(reaction.at("emoji").at("name")), "\xF0\x9F\x91\x8D");
  // True because the bot itself, whose token the client uses, added the reaction.
  EXPECT_TRUE(reaction.at("me").as_bool());
  EXPECT_EQ(EventsOf("MESSAGE_REACTION_ADD").size(), 1u);
  const auto log = server_->Requests();
  // The log is taken before the next client call, so its last request is still this reaction.
  // Reading the world in between sends no request.
  EXPECT_NE(log.back().target.find("/reactions/%F0%9F%91%8D/@me"), std::string::npos);

  // A custom emoji is written name:id. This one is unknown to the server, so the answer is 10014.
  auto custom = http::CreateReaction(*client_, ids::kGeneral, *posted, "blob:123");
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().code, "10014");
}

TEST_F(OperationsTest, KickLeavesAuditEntryBeforeTheEvent) {
  // When GUILD_MEMBER_REMOVE arrives, the kick is already in the audit log.
  std::vector<json::object> seen_entries;
  // The audit log is read inside the callback, at the moment the event goes out. Reading it after
  // the call returned would find the entry whichever of the two came first.
  world_->SetDispatch([&](std::string type, json::object) {
    if (type == "GUILD_MEMBER_REMOVE") seen_entries = world_->AuditLogEntries(ids::kGuild);
  });
  const std::string reason = "alice#1234: spamming links";
  ASSERT_TRUE(http::RemoveGuildMember(*client_, ids::kGuild, ids::kBob, reason));
  EXPECT_FALSE(world_->MemberObject(ids::kGuild, ids::kBob));
  // Also proves that the callback ran: without the event the list would stay empty.
  ASSERT_EQ(seen_entries.size(), 1u);
  EXPECT_EQ(seen_entries[0].at("action_type").as_int64(), 20);
  EXPECT_EQ(Text(seen_entries[0].at("target_id")), ids::kBob);
  EXPECT_EQ(Text(seen_entries[0].at("reason")), reason);

  // Reads the same entry the way a bot does, through REST, filtered by the kick's action type 20
  // and limited to the newest.
  auto log = http::GetGuildAuditLog(*client_, ids::kGuild, {.action_type = 20, .limit = 1});
  ASSERT_TRUE(log) << log.error().text();
  const auto& entries = log->at("audit_log_entries").as_array();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Text(entries[0].at("user_id")), ids::kBot);
  // Two users come with the one entry, whose actor is the bot and whose target is Bob.
  EXPECT_EQ(log->at("users").as_array().size(), 2u);
  EXPECT_NE(server_->Requests().back().target.find("?action_type=20&limit=1"), std::string::npos);
}

// Bans a member with deletion, then a non-member without, and compares the request bodies, the
// events and the ban list that result.
TEST_F(OperationsTest, BanDeletesSevenDaysOrNothing) {
  auto old_message = world_->PostMessage(ids::kGeneral, ids::kBob, "spam");
  ASSERT_TRUE(old_message);
  ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, ids::kBob, "alice#1234: spam", http::kSevenDaysInSeconds));
  // Requests().back() is the latest request, so this check has to come before the next client
  // call.
  EXPECT_EQ(server_->Requests().back().body, R"({"delete_message_seconds":604800})");
  // One ban does three things to the world: Bob's recent message goes, his membership ends, and
  // each change sends its own event, with the deletion as a single bulk event.
  EXPECT_FALSE(world_->MessageObject(ids::kGeneral, *old_message));
  EXPECT_FALSE(world_->MemberObject(ids::kGuild, ids::kBob));
  EXPECT_EQ(EventsOf("GUILD_BAN_ADD").size(), 1u);
  EXPECT_EQ(EventsOf("GUILD_MEMBER_REMOVE").size(), 1u);
  ASSERT_EQ(EventsOf("MESSAGE_DELETE_BULK").size(), 1u);

  // Not a member, and no deletion: the body is empty but present.
  ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, ids::kCarol, "", std::nullopt));
  EXPECT_EQ(server_->Requests().back().body, "{}");

  auto bans = http::GetGuildBans(*client_, ids::kGuild);
  ASSERT_TRUE(bans) << bans.error().text();
  ASSERT_EQ(bans->as_array().size(), 2u);
  EXPECT_EQ(Text(bans->at(0).at("user").at("id")), ids::kBob);
  EXPECT_EQ(Text(bans->at(0).at("reason")), "alice#1234: spam");
  // Carol's ban was sent with an empty reason, which comes back as null and not as "".
  EXPECT_TRUE(bans->at(1).at("reason").is_null());

  ASSERT_TRUE(http::RemoveGuildBan(*client_, ids::kGuild, ids::kBob));
  EXPECT_EQ(EventsOf("GUILD_BAN_REMOVE").size(), 1u);
  // Carol's ban is left, so lifting Bob's touched no other.
  EXPECT_EQ(world_->BanObjects(ids::kGuild).size(), 1u);
}

TEST_F(OperationsTest, BansComeInPagesAndOneByOne) {
  // Users 300 to 304 banned, each with the reason its request carried.
  for (int i = 0; i < 5; ++i) {
    const std::string id = std::to_string(300 + i);
    // The user must exist first, since banning an unknown ID is refused with 10013.
    ASSERT_TRUE(world_->AddUser({.id = id, .username = "u" + id}));
    ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, id, "alice#1234: r" + id, std::nullopt));
  }
  // Checks both ends of a page: the users that come back, in order, and the query string the
  // client wrote for it.
  struct Case {
    const char* name;
    http::BanPage page;
    std::vector<std::string> users;
    const char* query;
  };
  // Both bounds leave out the ID they name: after 301 starts at 302, and before 302 ends at 301.
  // Fields left unset are not sent, so the default page has no query at all. A page past the last
  // ban is an empty list, not an error.
  const Case cases[] = {
      {"all", {}, {"300", "301", "302", "303", "304"}, ""},
      {"first two", {.limit = 2}, {"300", "301"}, "?limit=2"},
      {"two after 301", {.limit = 2, .after = "301"}, {"302", "303"}, "?limit=2&after=301"},
      {"before 302", {.before = "302"}, {"300", "301"}, "?before=302"},
      {"after the last", {.after = "304"}, {}, "?after=304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = http::GetGuildBans(*client_, ids::kGuild, c.page);
    ASSERT_TRUE(page) << page.error().text();
    std::vector<std::string> users;
    for (const auto& ban : page->as_array()) users.push_back(Text(ban.at("user").at("id")));
    EXPECT_EQ(users, c.users);
    // Matching the end of the target also shows that nothing follows the expected query.
    EXPECT_TRUE(server_->Requests().back().target.ends_with(std::string("/bans") + c.query));
  }

  auto one = http::GetGuildBan(*client_, ids::kGuild, "303");
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(Text(one->at("user").at("id")), "303");
  EXPECT_EQ(Text(one->at("reason")), "alice#1234: r303");
  // Bob was never banned here, so the single lookup answers 404 where a page would just leave him
  // out.
  auto none = http::GetGuildBan(*client_, ids::kGuild, ids::kBob);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().status, 404);
  EXPECT_EQ(none.error().code, "10026");
  // User 303 is not banned in this guild either, yet the answer is the missing permission and not
  // 10026: the permission is judged first.
  auto bare = http::GetGuildBan(*client_, ids::kBareGuild, "303");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().code, "50013");
}

TEST_F(OperationsTest, AuditLogReasonTravelsPercentEncoded) {
  // A header carries no raw UTF-8: the reason goes percent-encoded and the
  // ban keeps it decoded, as Discord does.
  const std::string reason =
      "al\xC3\xAD"
      "ce#1234: sp\xC3\xA4m \xF0\x9F\x94\xA8 100%";
  // The literal above is broken after \xAD because a hex escape takes as many hex digits as
  // follow, and the "ce" of the name would be read as part of it.
  ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, ids::kCarol, reason, std::nullopt));
  // Besides the UTF-8 bytes, "#", ":" and the space are encoded as %23, %3A and %20. The closing
  // "100%" becomes "100%25"; a bare percent sign could not be decoded reliably.
  EXPECT_EQ(server_->Requests().back().Header("x-audit-log-reason"),
            "al%C3%ADce%231234%3A%20sp%C3%A4m%20%F0%9F%94%A8%20100%25");
  auto ban = http::GetGuildBan(*client_, ids::kGuild, ids::kCarol);
  ASSERT_TRUE(ban) << ban.error().text();
  EXPECT_EQ(Text(ban->at("reason")), reason);
  // The audit entry must hold the decoded text as well, since the ban and the entry both take
  // their reason from this header.
  EXPECT_EQ(Text(world_->AuditLogEntries(ids::kGuild).at(0).at("reason")), reason);
}

TEST_F(OperationsTest, RoleChangesComeBackAsMemberUpdates) {
  ASSERT_TRUE(http::AddGuildMemberRole(*client_, ids::kGuild, ids::kBob, ids::kSelfRole));
  auto updates = EventsOf("GUILD_MEMBER_UPDATE");
  ASSERT_EQ(updates.size(), 1u);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(updates[0].data.at("roles").as_array(),
            (json::array{json::value(ids::kMemberRole), json::value(ids::kSelfRole)}));
  EXPECT_EQ(Text(updates[0].data.at("user").at("id")), ids::kBob);
  EXPECT_EQ(Text(updates[0].data.at("guild_id")), ids::kGuild);

  // Adding it again changes nothing and sends nothing.
  ASSERT_TRUE(http::AddGuildMemberRole(*client_, ids::kGuild, ids::kBob, ids::kSelfRole));
  EXPECT_EQ(EventsOf("GUILD_MEMBER_UPDATE").size(), 1u);

  ASSERT_TRUE(http::RemoveGuildMemberRole(*client_, ids::kGuild, ids::kBob, ids::kSelfRole));
  // EventsOf is asked again because the earlier list does not grow. It returns the events since
  // the start of the test, so the new one is at index 1.
  updates = EventsOf("GUILD_MEMBER_UPDATE");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].data.at("roles").as_array(), (json::array{json::value(ids::kMemberRole)}));
}

TEST_F(OperationsTest, WrongTokenIsUnauthorized) {
  // Changes only the token and builds a second client, so the refusal can come from nothing else
  // and the fixture's own client stays as it was.
  auto options = ClientOptions();
  options.token = "not-the-token";
  auto client = MakeClient(options);
  auto result = http::GetChannel(*client, ids::kGeneral);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 401);
  // The body's code is 0 here, so it is the status 401 that tells this refusal apart.
  EXPECT_EQ(result.error().text(), R"(HTTP 401 Unauthorized, {"message": "401: Unauthorized", "code": 0})");
}

}  // namespace
}  // namespace halcy::testing
