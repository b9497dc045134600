// The routes client libraries call beyond the bot's own: each answered as
// Discord answers it, permissions checked, events and audit-log entries
// written where Discord writes them.
#include <cctype>

#include "standin/api_routes.hpp"
#include "tests/discord_http/fixture.hpp"
#include "tests/discord_http/openapi_schema.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
using namespace standin::permission;

const std::optional<OpenApiSchema>& Schema() {
  static const std::optional<OpenApiSchema> schema = [] {
    for (const char* path : {HALCY_DISCORD_OPENAPI, HALCY_DISCORD_OPENAPI_WORKTREE}) {
      if (auto loaded = OpenApiSchema::Load(path)) return loaded;
    }
    return std::optional<OpenApiSchema>();
  }();
  return schema;
}

class WorldRoutesTest : public StandinTest {
 protected:
  // One request by path, matched and served as the REST server does; every
  // answer is also checked against Discord's description when it is there.
  standin::ApiReply Call(const std::string& method, const std::string& target,
                         std::optional<json::value> body = std::nullopt) {
    standin::ApiReply reply = Serve(method, target, std::move(body));
    if (const auto& schema = Schema(); schema && reply.status < 500) {
      std::string lower = method;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto op = schema->Find(lower, target.substr(0, target.find('?')));
      EXPECT_TRUE(op) << method << " " << target << " is no operation of Discord's";
      if (op) {
        std::optional<json::value> answer;
        if (!reply.body.is_null()) answer = reply.body;
        for (const auto& problem : schema->ValidateResponse(*op, reply.status, answer)) {
          if (KnownSchemaDisagreement(op->path_template + " " + std::to_string(reply.status) + " " + problem)) continue;
          ADD_FAILURE() << method << " " << target << " " << reply.status << ": " << problem;
        }
      }
    }
    return reply;
  }

  standin::ApiReply Serve(const std::string& method, const std::string& target,
                          std::optional<json::value> body = std::nullopt) {
    const std::string path = target.substr(0, target.find('?'));
    auto match = standin::MatchRoute(method, path);
    if (!match) return {404, nullptr};
    if (match->route == nullptr) return {405, nullptr};
    standin::ApiCall call{.method = method, .route = std::string(match->route->path), .params = match->params};
    if (auto q = target.find('?'); q != std::string::npos) call.query = standin::ParseQuery(target.substr(q + 1));
    call.body = std::move(body);
    return world_->Serve(call);
  }

  std::vector<std::string> Ids(const json::value& list) {
    std::vector<std::string> out;
    for (const auto& item : list.as_array()) {
      const auto& o = item.as_object();
      out.push_back(Text(o.contains("user") ? o.at("user").at("id") : o.at("id")));
    }
    return out;
  }
};

TEST(ApiRouteMatch, LiteralSegmentsWinOverParameters) {
  struct Case {
    const char* method;
    const char* path;
    const char* route;  // nullptr: known path, other method (405); "": unknown (404)
  };
  const Case cases[] = {
      {"GET", "/guilds/1/members/search", "/guilds/{guild_id}/members/search"},
      {"GET", "/guilds/1/members/2", "/guilds/{guild_id}/members/{user_id}"},
      {"PATCH", "/guilds/1/members/@me", "/guilds/{guild_id}/members/@me"},
      {"PATCH", "/guilds/1/members/%40me", "/guilds/{guild_id}/members/@me"},
      {"GET", "/channels/1/messages/pins", "/channels/{channel_id}/messages/pins"},
      {"PUT", "/channels/1/messages/pins/5", "/channels/{channel_id}/messages/pins/{message_id}"},
      {"DELETE", "/channels/1/messages/5/reactions", "/channels/{channel_id}/messages/{message_id}/reactions"},
      {"GET", "/channels/1/messages/5", "/channels/{channel_id}/messages/{message_id}"},
      {"POST", "/channels/1/messages/pins", nullptr},
      {"GET", "/users/@me", "/users/@me"},
      {"GET", "/users/7", "/users/{user_id}"},
      {"GET", "/nowhere", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto match = standin::MatchRoute(c.method, c.path);
    if (c.route != nullptr && std::string_view(c.route).empty()) {
      EXPECT_FALSE(match);
      continue;
    }
    ASSERT_TRUE(match);
    if (c.route == nullptr) {
      EXPECT_EQ(match->route, nullptr);
    } else {
      ASSERT_NE(match->route, nullptr);
      EXPECT_EQ(match->route->path, c.route);
    }
  }
}

TEST_F(WorldRoutesTest, MessagesReadPagedAndDeleted) {
  std::vector<std::string> posted;
  for (int i = 0; i < 5; ++i) posted.push_back(*world_->PostMessage(ids::kGeneral, ids::kBob, "m" + std::to_string(i)));

  auto one = Call("GET", "/channels/" + ids::kGeneral + "/messages/" + posted[2]);
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(Text(one.body.at("content")), "m2");
  EXPECT_EQ(Call("GET", "/channels/" + ids::kGeneral + "/messages/999").status, 404);
  EXPECT_EQ(Call("GET", "/channels/" + ids::kReadOnly + "/messages/" + posted[2]).status, 404);  // not in that channel
  EXPECT_EQ(Call("GET", "/channels/" + ids::kSecret + "/messages/" + posted[2]).status, 403);    // hidden from the bot

  // Newest first; before, after and around a message.
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=2").body),
            (std::vector<std::string>{posted[4], posted[3]}));
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=2&before=" + posted[3]).body),
            (std::vector<std::string>{posted[2], posted[1]}));
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=2&after=" + posted[0]).body),
            (std::vector<std::string>{posted[2], posted[1]}));
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=3&around=" + posted[2]).body),
            (std::vector<std::string>{posted[3], posted[2], posted[1]}));
  EXPECT_EQ(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=101").status, 400);

  // Another's message needs Manage Messages, which the bot lacks here.
  auto refused = Call("DELETE", "/channels/" + ids::kGeneral + "/messages/" + posted[0]);
  EXPECT_EQ(refused.status, 403);
  auto mine = Call("POST", "/channels/" + ids::kGeneral + "/messages", json::object{{"content", "bye"}});
  ASSERT_EQ(mine.status, 200);
  EXPECT_EQ(Call("DELETE", "/channels/" + ids::kGeneral + "/messages/" + Text(mine.body.at("id"))).status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_DELETE").size(), 1u);
  EXPECT_TRUE(world_->AuditLogEntries(ids::kGuild).empty());  // the author's own deletion

  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageMessages));
  EXPECT_EQ(Call("DELETE", "/channels/" + ids::kGeneral + "/messages/" + posted[0]).status, 204);
  const auto entries = world_->AuditLogEntries(ids::kGuild);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 72);
  EXPECT_EQ(Text(entries[0].at("target_id")), ids::kBob);
}

TEST_F(WorldRoutesTest, ReactionsListedRemovedAndCleared) {
  auto id = *world_->PostMessage(ids::kGeneral, ids::kBob, "vote");
  const std::string base = "/channels/" + ids::kGeneral + "/messages/" + id + "/reactions";
  const std::string check = "%E2%9C%85";
  EXPECT_EQ(Call("PUT", base + "/" + check + "/@me").status, 204);
  auto users = Call("GET", base + "/" + check);
  ASSERT_EQ(users.status, 200);
  EXPECT_EQ(Ids(users.body), (std::vector<std::string>{ids::kBot}));
  EXPECT_EQ(Call("DELETE", base + "/" + check + "/@me").status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_REACTION_REMOVE").size(), 1u);
  EXPECT_TRUE(Call("GET", base + "/" + check).body.as_array().empty());

  EXPECT_EQ(Call("PUT", base + "/" + check + "/@me").status, 204);
  EXPECT_EQ(Call("DELETE", base).status, 403);  // Manage Messages
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageMessages));
  EXPECT_EQ(Call("DELETE", base).status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_REACTION_REMOVE_ALL").size(), 1u);
}

TEST_F(WorldRoutesTest, PinsOnBothRoutes) {
  auto first = *world_->PostMessage(ids::kGeneral, ids::kBob, "keep");
  auto second = *world_->PostMessage(ids::kGeneral, ids::kBob, "keep too");
  EXPECT_EQ(Call("PUT", "/channels/" + ids::kGeneral + "/pins/" + first).status, 403);
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageMessages));
  EXPECT_EQ(Call("PUT", "/channels/" + ids::kGeneral + "/pins/" + first).status, 204);
  EXPECT_EQ(Call("PUT", "/channels/" + ids::kGeneral + "/messages/pins/" + second).status, 204);

  auto legacy = Call("GET", "/channels/" + ids::kGeneral + "/pins");
  EXPECT_EQ(Ids(legacy.body), (std::vector<std::string>{second, first}));  // latest pin first
  EXPECT_TRUE(legacy.body.at(0).at("pinned").as_bool());
  auto paged = Call("GET", "/channels/" + ids::kGeneral + "/messages/pins?limit=1");
  ASSERT_EQ(paged.status, 200);
  EXPECT_EQ(Text(paged.body.at("items").at(0).at("message").at("id")), second);
  EXPECT_TRUE(paged.body.at("items").at(0).at("pinned_at").is_string());
  EXPECT_TRUE(paged.body.at("has_more").as_bool());

  EXPECT_EQ(Call("DELETE", "/channels/" + ids::kGeneral + "/messages/pins/" + second).status, 204);
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/pins").body), (std::vector<std::string>{first}));
  EXPECT_EQ(EventsOf("CHANNEL_PINS_UPDATE").size(), 3u);
  std::vector<std::int64_t> actions;
  for (const auto& entry : world_->AuditLogEntries(ids::kGuild)) actions.push_back(entry.at("action_type").as_int64());
  EXPECT_EQ(actions, (std::vector<std::int64_t>{75, 74, 74}));  // newest first
}

TEST_F(WorldRoutesTest, TypingNeedsSendMessages) {
  EXPECT_EQ(Call("POST", "/channels/" + ids::kGeneral + "/typing").status, 204);
  auto typing = EventsOf("TYPING_START");
  ASSERT_EQ(typing.size(), 1u);
  EXPECT_EQ(Text(typing[0].data.at("user_id")), ids::kBot);
  EXPECT_EQ(Call("POST", "/channels/" + ids::kBareChannel + "/typing").status, 204);
  EXPECT_EQ(Call("POST", "/channels/" + ids::kSecret + "/typing").status, 403);    // hidden from the bot
  EXPECT_EQ(Call("POST", "/channels/" + ids::kReadOnly + "/typing").status, 403);  // no Send Messages
}

TEST_F(WorldRoutesTest, MembersListedSearchedAndRenamed) {
  const std::string guild = "/guilds/" + ids::kGuild;
  EXPECT_EQ(Ids(Call("GET", guild + "/members?limit=2").body), (std::vector<std::string>{ids::kBot, ids::kOwner}));
  EXPECT_EQ(Ids(Call("GET", guild + "/members?limit=2&after=" + ids::kOwner).body),
            (std::vector<std::string>{ids::kAlice, ids::kBob}));
  EXPECT_EQ(Call("GET", guild + "/members?limit=1001").status, 400);
  EXPECT_EQ(Ids(Call("GET", guild + "/members/search?query=AL&limit=10").body),
            (std::vector<std::string>{ids::kAlice}));
  EXPECT_EQ(Call("GET", guild + "/members/search").status, 400);

  // Nicknames need Manage Nicknames, and a member the bot outranks.
  EXPECT_EQ(Call("PATCH", guild + "/members/" + ids::kBob, json::object{{"nick", "bobby"}}).status, 403);
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageNicknames));
  auto renamed = Call("PATCH", guild + "/members/" + ids::kBob, json::object{{"nick", "bobby"}});
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(Text(renamed.body.at("nick")), "bobby");
  EXPECT_EQ(Ids(Call("GET", guild + "/members/search?query=bobb&limit=10").body),
            (std::vector<std::string>{ids::kBob}));
  EXPECT_EQ(EventsOf("GUILD_MEMBER_UPDATE").size(), 1u);
  const auto entries = world_->AuditLogEntries(ids::kGuild);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 24);
  EXPECT_EQ(Text(entries[0].at("changes").at(0).at("new_value")), "bobby");
  EXPECT_EQ(Call("PATCH", guild + "/members/" + ids::kDave, json::object{{"nick", "x"}}).status, 403);  // above
  EXPECT_EQ(Call("PATCH", guild + "/members/" + ids::kBob, json::object{{"mute", true}}).status, 400);
  EXPECT_EQ(Call("PATCH", guild + "/members/@me", json::object{{"nick", "Halcy"}}).status, 200);
  auto older = Serve("PATCH", guild + "/members/@me/nick", json::object{{"nick", "Halcy 2"}});
  ASSERT_EQ(older.status, 200);
  EXPECT_EQ(Text(older.body.at("nick")), "Halcy 2");
}

TEST_F(WorldRoutesTest, DmChannelIsTheSameEveryTime) {
  auto first = Call("POST", "/users/@me/channels", json::object{{"recipient_id", ids::kBob}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.at("type").as_int64(), 1);
  EXPECT_EQ(Text(first.body.at("recipients").at(0).at("id")), ids::kBob);
  auto again = Call("POST", "/users/@me/channels", json::object{{"recipient_id", std::stoull(ids::kBob)}});
  EXPECT_EQ(Text(again.body.at("id")), Text(first.body.at("id")));
  EXPECT_EQ(Call("POST", "/users/@me/channels", json::object{{"recipient_id", "999"}}).status, 400);
  EXPECT_EQ(Call("POST", "/users/@me/channels", json::object{}).status, 400);
}

TEST_F(WorldRoutesTest, BanReadsTheDeletionWindowFromTheQueryToo) {
  ASSERT_TRUE(world_->PostMessage(ids::kGeneral, ids::kBob, "spam"));
  auto banned = Call("PUT", "/guilds/" + ids::kGuild + "/bans/" + ids::kBob + "?delete_message_seconds=3600");
  EXPECT_EQ(banned.status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_DELETE_BULK").size(), 1u);
  EXPECT_EQ(Call("PUT", "/guilds/" + ids::kGuild + "/bans/" + ids::kCarol + "?delete_message_seconds=604801").status,
            400);
}

TEST_F(WorldRoutesTest, AChannelPastItsMessageLimitForgetsItsOldest) {
  world_->SetMessageLimit(3);
  std::vector<std::string> posted;
  for (int i = 0; i < 5; ++i) posted.push_back(*world_->PostMessage(ids::kGeneral, ids::kBob, "m" + std::to_string(i)));
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=10").body),
            (std::vector<std::string>{posted[4], posted[3], posted[2]}));
  // The bot's own message with a nonce is kept like any other, and its
  // nonce still finds it while it is there.
  const json::object form{{"content", "hi"}, {"nonce", "n1"}, {"enforce_nonce", true}};
  auto sent = Call("POST", "/channels/" + ids::kGeneral + "/messages", form);
  auto again = Call("POST", "/channels/" + ids::kGeneral + "/messages", form);
  EXPECT_EQ(Text(again.body.at("id")), Text(sent.body.at("id")));
  EXPECT_EQ(world_->ChannelMessages(ids::kGeneral).size(), 3u);
}

}  // namespace
}  // namespace halcy::testing
