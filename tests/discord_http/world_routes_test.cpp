// The routes client libraries call beyond the bot's own: each answered as
// Discord answers it, permissions checked, events and audit-log entries
// written where Discord writes them.
#include <algorithm>
#include <cctype>

#include "standin/api_routes.hpp"
#include "tests/discord_http/fixture.hpp"
#include "tests/discord_http/openapi_schema.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
using namespace standin::permission;

// The description is loaded once, on the first call, and kept for the whole test run, since the
// static is set by a lambda that runs a single time. The two paths are tried in order and the
// first file that loads wins. When neither loads the result is empty, and Call then leaves out its
// check instead of failing, so the tests also run where the file is absent.
const std::optional<OpenApiSchema>& Schema() {
  static const std::optional<OpenApiSchema> schema = [] {
    for (const char* path : {HALCY_DISCORD_OPENAPI, HALCY_DISCORD_OPENAPI_WORKTREE}) {
      if (auto loaded = OpenApiSchema::Load(path)) return loaded;
    }
    return std::optional<OpenApiSchema>();
  }();
  return schema;
}

// Requests here use no socket: Serve matches the path and hands the call straight to world_, the
// same world the tests change directly through PostMessage or AddRolePermissions. A permission
// granted in the middle of a test therefore holds for the very next Call.
class WorldRoutesTest : public StandinTest {
 protected:
  // One request by path, matched and served as the REST server does; every
  // answer is also checked against Discord's description when it is there.
  standin::ApiReply Call(const std::string& method, const std::string& target,
                         std::optional<json::value> body = std::nullopt) {
    // The body is moved away here, so nothing below may read it; the check looks at the method,
    // the target and the reply.
    standin::ApiReply reply = Serve(method, target, std::move(body));
    // Replies of 500 and above are not held against the description. For the rest the operation
    // itself must be found, so a route the description lacks fails the test even when its answer
    // is right; such a route has to be called through Serve.
    if (const auto& schema = Schema(); schema && reply.status < 500) {
      std::string lower = method;
      // tolower is undefined for negative values, which a plain char can hold, hence the cast to
      // unsigned char first.
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Without a '?' find gives npos, and substr(0, npos) is the whole target, so targets with
      // and without a query take the same path.
      const auto op = schema->Find(lower, target.substr(0, target.find('?')));
      EXPECT_TRUE(op) << method << " " << target << " is no operation of Discord's";
      if (op) {
        // A null body stands for a reply without content, such as a 204, and is passed as no
        // answer at all rather than as the JSON value null.
        std::optional<json::value> answer;
        if (!reply.body.is_null()) answer = reply.body;
        for (const auto& problem : schema->ValidateResponse(*op, reply.status, answer)) {
          // The key is the path template, the status and the problem text, joined by spaces. With
          // the template instead of the target, one known entry covers the route whatever IDs a
          // test happens to use.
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
    // MatchRoute has three outcomes: no match means the path is unknown (404), a match with a null
    // route means the path exists under another method (405), and otherwise the route is served.
    // The null test must come before route->path is read below.
    auto match = standin::MatchRoute(method, path);
    if (!match) return {404, nullptr};
    if (match->route == nullptr) return {405, nullptr};
    // The world gets the template, such as /guilds/{guild_id}/members/{user_id}, as the route and
    // the actual IDs apart from it in params.
    standin::ApiCall call{.method = method, .route = std::string(match->route->path), .params = match->params};
    if (auto q = target.find('?'); q != std::string::npos) call.query = standin::ParseQuery(target.substr(q + 1));
    call.body = std::move(body);
    return world_->Serve(call);
  }

  // Takes a JSON array and keeps its order, so a comparison with a vector also checks the sorting.
  // Members and pins can share it: an entry with a "user" object, as a guild member has, gives
  // that user's ID, and other entries give their own "id".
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
  // The pairs matter: /members/search and /members/2 have the same shape, and so do /messages/pins
  // and /messages/5, so the literal must win whichever template is looked at first. The %40me row
  // shows that a segment is decoded before it is compared with @me. POST on /messages/pins is a
  // known path without that method, thus a null route rather than no match.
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
    // The null test comes first because building a string_view from a null pointer is undefined.
    if (c.route != nullptr && std::string_view(c.route).empty()) {
      EXPECT_FALSE(match);
      continue;
    }
    // The assert stops the test before an empty match is dereferenced below.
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
  // The IDs are kept in posting order, so posted[0] is the oldest message and posted[4] the
  // newest; the lists expected below run the other way.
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
  // The named message is not part of the page: before m3 come m2 and m1.
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=2&before=" + posted[3]).body),
            (std::vector<std::string>{posted[2], posted[1]}));
  // With after, the page holds the messages nearest to the given one, not the newest in the
  // channel: after m0 and with a limit of 2 that is m1 and m2, not m3 and m4. They are still
  // listed newest first.
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=2&after=" + posted[0]).body),
            (std::vector<std::string>{posted[2], posted[1]}));
  // A limit of 3 around m2 leaves room for one message on either side, and m2 itself is included.
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=3&around=" + posted[2]).body),
            (std::vector<std::string>{posted[3], posted[2], posted[1]}));
  EXPECT_EQ(Call("GET", "/channels/" + ids::kGeneral + "/messages?limit=101").status, 400);

  // Another's message needs Manage Messages, which the bot lacks here.
  auto refused = Call("DELETE", "/channels/" + ids::kGeneral + "/messages/" + posted[0]);
  EXPECT_EQ(refused.status, 403);
  auto mine = Call("POST", "/channels/" + ids::kGeneral + "/messages", json::object{{"content", "bye"}});
  ASSERT_EQ(mine.status, 200);
  // The bot deletes its own message while it still lacks Manage Messages, so being the author is
  // enough.
  EXPECT_EQ(Call("DELETE", "/channels/" + ids::kGeneral + "/messages/" + Text(mine.body.at("id"))).status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_DELETE").size(), 1u);
  EXPECT_TRUE(world_->AuditLogEntries(ids::kGuild).empty());  // the author's own deletion

  // The same deletion that was refused above is repeated after the grant, so the permission is the
  // one thing that changed.
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageMessages));
  EXPECT_EQ(Call("DELETE", "/channels/" + ids::kGeneral + "/messages/" + posted[0]).status, 204);
  const auto entries = world_->AuditLogEntries(ids::kGuild);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 72);
  // The entry's target is bob, the author of the deleted message, and not the message itself.
  EXPECT_EQ(Text(entries[0].at("target_id")), ids::kBob);
}

TEST_F(WorldRoutesTest, ReactionsListedRemovedAndCleared) {
  auto id = *world_->PostMessage(ids::kGeneral, ids::kBob, "vote");
  const std::string base = "/channels/" + ids::kGeneral + "/messages/" + id + "/reactions";
  // The emoji goes into the path percent-encoded, as a client has to send it.
  const std::string check = "%E2%9C%85";
  EXPECT_EQ(Call("PUT", base + "/" + check + "/@me").status, 204);
  auto users = Call("GET", base + "/" + check);
  ASSERT_EQ(users.status, 200);
  EXPECT_EQ(Ids(users.body), (std::vector<std::string>{ids::kBot}));
  EXPECT_EQ(Call("DELETE", base + "/" + check + "/@me").status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_REACTION_REMOVE").size(), 1u);
  // Once its last reaction is gone, the list is an empty array and not an error.
  EXPECT_TRUE(Call("GET", base + "/" + check).body.as_array().empty());

  // The reaction is put back so that there is something to clear. The bot needs no extra
  // permission for its own reaction, but clearing them all does need one.
  EXPECT_EQ(Call("PUT", base + "/" + check + "/@me").status, 204);
  EXPECT_EQ(Call("DELETE", base).status, 403);  // Manage Messages
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageMessages));
  EXPECT_EQ(Call("DELETE", base).status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_REACTION_REMOVE_ALL").size(), 1u);
}

TEST_F(WorldRoutesTest, PinsOnBothRoutes) {
  auto first = *world_->PostMessage(ids::kGeneral, ids::kBob, "keep");
  auto second = *world_->PostMessage(ids::kGeneral, ids::kBob, "keep too");
  // The pin is refused first, so the counts at the end also prove that a refused pin sends no
  // event and writes no audit-log entry.
  EXPECT_EQ(Call("PUT", "/channels/" + ids::kGeneral + "/pins/" + first).status, 403);
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageMessages));
  EXPECT_EQ(Call("PUT", "/channels/" + ids::kGeneral + "/pins/" + first).status, 204);
  // One message is pinned through the older route and the other through the newer one. Both routes
  // must work on the same list, since either way of reading below has to find them.
  EXPECT_EQ(Call("PUT", "/channels/" + ids::kGeneral + "/messages/pins/" + second).status, 204);

  auto legacy = Call("GET", "/channels/" + ids::kGeneral + "/pins");
  EXPECT_EQ(Ids(legacy.body), (std::vector<std::string>{second, first}));  // latest pin first
  EXPECT_TRUE(legacy.body.at(0).at("pinned").as_bool());
  // The newer route wraps each message in an item that carries its pin time. With two pins and a
  // limit of 1, one is left over, so has_more is true.
  auto paged = Call("GET", "/channels/" + ids::kGeneral + "/messages/pins?limit=1");
  ASSERT_EQ(paged.status, 200);
  EXPECT_EQ(Text(paged.body.at("items").at(0).at("message").at("id")), second);
  EXPECT_TRUE(paged.body.at("items").at(0).at("pinned_at").is_string());
  EXPECT_TRUE(paged.body.at("has_more").as_bool());

  EXPECT_EQ(Call("DELETE", "/channels/" + ids::kGeneral + "/messages/pins/" + second).status, 204);
  EXPECT_EQ(Ids(Call("GET", "/channels/" + ids::kGeneral + "/pins").body), (std::vector<std::string>{first}));
  // Two pins and one unpin make three events.
  EXPECT_EQ(EventsOf("CHANNEL_PINS_UPDATE").size(), 3u);
  std::vector<std::int64_t> actions;
  for (const auto& entry : world_->AuditLogEntries(ids::kGuild)) actions.push_back(entry.at("action_type").as_int64());
  // The unpin, done last, comes first, followed by the two pins.
  EXPECT_EQ(actions, (std::vector<std::int64_t>{75, 74, 74}));  // newest first
}

TEST_F(WorldRoutesTest, TypingNeedsSendMessages) {
  EXPECT_EQ(Call("POST", "/channels/" + ids::kGeneral + "/typing").status, 204);
  auto typing = EventsOf("TYPING_START");
  ASSERT_EQ(typing.size(), 1u);
  EXPECT_EQ(Text(typing[0].data.at("user_id")), ids::kBot);
  // The bot may write in this channel although it may not start threads there, which
  // TheBotStartsThreadsWithoutAMessage relies on.
  EXPECT_EQ(Call("POST", "/channels/" + ids::kBareChannel + "/typing").status, 204);
  EXPECT_EQ(Call("POST", "/channels/" + ids::kSecret + "/typing").status, 403);    // hidden from the bot
  EXPECT_EQ(Call("POST", "/channels/" + ids::kReadOnly + "/typing").status, 403);  // no Send Messages
}

TEST_F(WorldRoutesTest, MembersListedSearchedAndRenamed) {
  const std::string guild = "/guilds/" + ids::kGuild;
  EXPECT_EQ(Ids(Call("GET", guild + "/members?limit=2").body), (std::vector<std::string>{ids::kBot, ids::kOwner}));
  // The second page begins just past the owner, the last member of the first page, so nobody is
  // repeated or skipped.
  EXPECT_EQ(Ids(Call("GET", guild + "/members?limit=2&after=" + ids::kOwner).body),
            (std::vector<std::string>{ids::kAlice, ids::kBob}));
  EXPECT_EQ(Call("GET", guild + "/members?limit=1001").status, 400);
  // The query is in capitals and still finds alice, so the search ignores case.
  EXPECT_EQ(Ids(Call("GET", guild + "/members/search?query=AL&limit=10").body),
            (std::vector<std::string>{ids::kAlice}));
  // A search without a query is an error, not a listing of all members.
  EXPECT_EQ(Call("GET", guild + "/members/search").status, 400);

  // Nicknames need Manage Nicknames, and a member the bot outranks.
  EXPECT_EQ(Call("PATCH", guild + "/members/" + ids::kBob, json::object{{"nick", "bobby"}}).status, 403);
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageNicknames));
  auto renamed = Call("PATCH", guild + "/members/" + ids::kBob, json::object{{"nick", "bobby"}});
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(Text(renamed.body.at("nick")), "bobby");
  // Bob is found by the nickname he was given just above.
  EXPECT_EQ(Ids(Call("GET", guild + "/members/search?query=bobb&limit=10").body),
            (std::vector<std::string>{ids::kBob}));
  // One event and one audit-log entry, although the rename was tried twice: the refused attempt
  // left no trace.
  EXPECT_EQ(EventsOf("GUILD_MEMBER_UPDATE").size(), 1u);
  const auto entries = world_->AuditLogEntries(ids::kGuild);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 24);
  EXPECT_EQ(Text(entries[0].at("changes").at(0).at("new_value")), "bobby");
  EXPECT_EQ(Call("PATCH", guild + "/members/" + ids::kDave, json::object{{"nick", "x"}}).status, 403);  // above
  // The bot outranks bob and now has Manage Nicknames, so this 400 comes from the mute field
  // itself.
  EXPECT_EQ(Call("PATCH", guild + "/members/" + ids::kBob, json::object{{"mute", true}}).status, 400);
  EXPECT_EQ(Call("PATCH", guild + "/members/@me", json::object{{"nick", "Halcy"}}).status, 200);
  // This goes through Serve, so the reply is not looked up in Discord's description as the others
  // are.
  auto older = Serve("PATCH", guild + "/members/@me/nick", json::object{{"nick", "Halcy 2"}});
  ASSERT_EQ(older.status, 200);
  EXPECT_EQ(Text(older.body.at("nick")), "Halcy 2");
}

TEST_F(WorldRoutesTest, DmChannelIsTheSameEveryTime) {
  auto first = Call("POST", "/users/@me/channels", json::object{{"recipient_id", ids::kBob}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body.at("type").as_int64(), 1);
  EXPECT_EQ(Text(first.body.at("recipients").at(0).at("id")), ids::kBob);
  // The recipient is given as a number this time and as a string before; both must lead to the
  // same channel.
  auto again = Call("POST", "/users/@me/channels", json::object{{"recipient_id", std::stoull(ids::kBob)}});
  EXPECT_EQ(Text(again.body.at("id")), Text(first.body.at("id")));
  EXPECT_EQ(Call("POST", "/users/@me/channels", json::object{{"recipient_id", "999"}}).status, 400);
  EXPECT_EQ(Call("POST", "/users/@me/channels", json::object{}).status, 400);
}

TEST_F(WorldRoutesTest, BanReadsTheDeletionWindowFromTheQueryToo) {
  ASSERT_TRUE(world_->PostMessage(ids::kGeneral, ids::kBob, "spam"));
  // There is no body at all, so the deletion window can come from nowhere but the query.
  auto banned = Call("PUT", "/guilds/" + ids::kGuild + "/bans/" + ids::kBob + "?delete_message_seconds=3600");
  EXPECT_EQ(banned.status, 204);
  EXPECT_EQ(EventsOf("MESSAGE_DELETE_BULK").size(), 1u);
  // The longest window is seven days, 7 * 86400 = 604800 seconds; this is one second more.
  EXPECT_EQ(Call("PUT", "/guilds/" + ids::kGuild + "/bans/" + ids::kCarol + "?delete_message_seconds=604801").status,
            400);
}

TEST_F(WorldRoutesTest, AChannelPastItsMessageLimitForgetsItsOldest) {
  // The limit has to be set before the messages are posted here: with 3 kept out of five, m0 and
  // m1 are gone by the time the list is read.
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
  // The equal IDs show that the repeat posted nothing. The count below would be 3 either way,
  // because the limit holds it there; it shows that the bot's message pushed out an old one, m2.
  EXPECT_EQ(Text(again.body.at("id")), Text(sent.body.at("id")));
  EXPECT_EQ(world_->ChannelMessages(ids::kGeneral).size(), 3u);
}

// --- threads and forum posts ---

class WorldThreadsTest : public WorldRoutesTest {
 protected:
  // The events of these types, in the order they went out.
  std::vector<Event> Of(std::initializer_list<std::string_view> types) {
    std::vector<Event> out;
    // EventsOf picks out one type at a time and so cannot show which of two types came first; this
    // keeps several types in one list for tests that depend on the order.
    for (auto& e : Events()) {
      if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(e);
    }
    return out;
  }
  static bool Archived(const json::value& thread) { return thread.at("thread_metadata").at("archived").as_bool(); }
};

TEST_F(WorldThreadsTest, AMembersThreadCarriesItsMessagesUntilArchivedAndDeleted) {
  auto thread = world_->StartThread(ids::kGeneral, ids::kBob, {.name = "plans"});
  ASSERT_TRUE(thread) << thread.error().text();
  auto created = EventsOf("THREAD_CREATE");
  ASSERT_EQ(created.size(), 1u);
  const auto& data = created[0].data;
  EXPECT_EQ(Text(data.at("id")), *thread);
  EXPECT_EQ(Text(data.at("guild_id")), ids::kGuild);
  EXPECT_EQ(Text(data.at("parent_id")), ids::kGeneral);
  EXPECT_EQ(Text(data.at("owner_id")), ids::kBob);
  EXPECT_EQ(data.at("type").as_int64(), 11);
  EXPECT_TRUE(data.at("newly_created").as_bool());
  EXPECT_FALSE(Archived(data));
  EXPECT_FALSE(data.contains("member"));  // the bot is not one of its members

  // Get Channel answers with the thread; messages go under its ID.
  auto read = Call("GET", "/channels/" + *thread);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(Text(read.body.at("parent_id")), ids::kGeneral);
  auto posted = world_->PostMessage(*thread, ids::kBob, "in the thread");
  ASSERT_TRUE(posted);
  auto reply = Call("POST", "/channels/" + *thread + "/messages", json::object{{"content", "seen"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(Text(reply.body.at("channel_id")), *thread);
  auto messages = EventsOf("MESSAGE_CREATE");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(Text(messages[0].data.at("channel_id")), *thread);
  EXPECT_EQ(Text(messages[0].data.at("guild_id")), ids::kGuild);
  // The first read is a snapshot, so the thread is fetched again to see the counts after both
  // messages.
  read = Call("GET", "/channels/" + *thread);
  EXPECT_EQ(read.body.at("message_count").as_int64(), 2);
  EXPECT_EQ(read.body.at("member_count").as_int64(), 2);  // bob, and the bot once it posted
  // The member object describes the bot's own membership. It was missing from THREAD_CREATE and
  // appears now because posting made the bot a member.
  EXPECT_EQ(Text(read.body.at("member").at("user_id")), ids::kBot);
  ASSERT_TRUE(world_->EditMessage(*thread, *posted, "edited in the thread"));
  EXPECT_EQ(Text(EventsOf("MESSAGE_UPDATE").at(0).data.at("channel_id")), *thread);
  // Threads are not among the guild's channels.
  const auto channels = Call("GET", "/guilds/" + ids::kGuild + "/channels");
  for (const auto& channel : channels.body.as_array()) {
    EXPECT_NE(Text(channel.at("id")), *thread);
  }

  // Archived: no edits or reactions, but deletions; GUILD_CREATE leaves it out.
  ASSERT_TRUE(world_->SetThreadArchived(*thread, true));
  auto updated = EventsOf("THREAD_UPDATE");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_TRUE(Archived(updated[0].data));
  EXPECT_EQ(Text(updated[0].data.at("parent_id")), ids::kGeneral);
  EXPECT_FALSE(world_->EditMessage(*thread, *posted, "too late"));
  const std::string own = Text(reply.body.at("id"));
  // The message is the bot's own, so the refusal is due to the archived thread and not to who
  // wrote it.
  auto refused = Call("PATCH", "/channels/" + *thread + "/messages/" + own, json::object{{"content", "x"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.at("code").as_int64(), 50083);
  EXPECT_EQ(Call("PUT", "/channels/" + *thread + "/messages/" + own + "/reactions/%F0%9F%91%8D/@me").status, 400);
  EXPECT_TRUE(world_->GuildCreatePayloads().at(0).at("threads").as_array().empty());
  // Alice deletes a message that bob wrote, so an audit-log entry is written, and it names the
  // thread as the channel rather than the parent.
  ASSERT_TRUE(world_->DeleteMessage(*thread, *posted, ids::kAlice));
  auto deleted = EventsOf("MESSAGE_DELETE");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(Text(deleted[0].data.at("channel_id")), *thread);
  EXPECT_EQ(Text(world_->AuditLogEntries(ids::kGuild).at(0).at("options").at("channel_id")), *thread);

  // A member's message unarchives it first; a locked one takes none.
  events_.clear();
  // The events were cleared just before, so the list below holds what this one post caused. The
  // update must go out first, so that a client knows the thread is active again when the message
  // arrives.
  ASSERT_TRUE(world_->PostMessage(*thread, ids::kBob, "back again"));
  auto order = Of({"THREAD_UPDATE", "MESSAGE_CREATE"});
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].type, "THREAD_UPDATE");
  EXPECT_FALSE(Archived(order[0].data));
  EXPECT_EQ(world_->GuildCreatePayloads().at(0).at("threads").as_array().size(), 1u);
  // The second true locks the thread. An archived thread that is not locked was reopened by bob's
  // message above; this one refuses him.
  ASSERT_TRUE(world_->SetThreadArchived(*thread, true, true));
  EXPECT_FALSE(world_->PostMessage(*thread, ids::kBob, "locked out"));

  ASSERT_TRUE(world_->DeleteThread(*thread));
  auto gone = EventsOf("THREAD_DELETE");
  ASSERT_EQ(gone.size(), 1u);
  // The whole object is compared, so the deletion event must carry these four fields and nothing
  // else.
  EXPECT_EQ(gone[0].data,
            (json::object{{"id", *thread}, {"guild_id", ids::kGuild}, {"parent_id", ids::kGeneral}, {"type", 11}}));
  EXPECT_EQ(Call("GET", "/channels/" + *thread).status, 404);
}

TEST_F(WorldThreadsTest, ThreadsAreSeenWhereTheirParentIsAndPrivateOnesByTheirMembers) {
  auto hidden = world_->StartThread(ids::kSecret, ids::kDave, {.name = "staff only"});
  // Type 12 is a private thread. The bot can see its parent channel but is not a member, so it
  // hears nothing of it.
  auto secret = world_->StartThread(ids::kGeneral, ids::kBob, {.name = "just us", .type = 12});
  auto open = world_->StartThread(ids::kGeneral, ids::kBob, {.name = "everyone"});
  ASSERT_TRUE(hidden && secret && open);
  ASSERT_TRUE(world_->PostMessage(*hidden, ids::kDave, "psst"));
  ASSERT_TRUE(world_->PostMessage(*secret, ids::kBob, "psst"));
  const auto created = EventsOf("THREAD_CREATE");
  // Three threads were started and one is announced: the first has a hidden parent and the second
  // is private.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(Text(created[0].data.at("id")), *open);
  EXPECT_TRUE(EventsOf("MESSAGE_CREATE").empty());
  EXPECT_EQ(Call("GET", "/channels/" + *hidden).status, 403);
  EXPECT_EQ(Call("GET", "/channels/" + *secret).status, 403);
  const auto threads = world_->GuildCreatePayloads().at(0).at("threads").as_array();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(Text(threads[0].at("id")), *open);
  EXPECT_EQ(Text(threads[0].at("guild_id")), ids::kGuild);
  // Moderators see private threads: Manage Threads.
  ASSERT_TRUE(world_->AddRolePermissions(ids::kGuild, ids::kBotRole, kManageThreads));
  // The permission opens the private thread; no membership is needed.
  EXPECT_EQ(Call("GET", "/channels/" + *secret).status, 200);
  EXPECT_EQ(Call("GET", "/channels/" + *secret).body.at("thread_metadata").at("invitable").as_bool(), true);
  // A member who may not start threads, and channels that take none.
  EXPECT_FALSE(world_->StartThread(ids::kBareChannel, ids::kBob, {.name = "no"}));
  EXPECT_FALSE(world_->StartThread(*open, ids::kBob, {.name = "nested"}));
  EXPECT_FALSE(world_->StartThread(ids::kGeneral, ids::kBob, {.name = ""}));
  // An archive duration of 30 is refused here just as the route refuses it from the bot below.
  EXPECT_FALSE(world_->StartThread(ids::kGeneral, ids::kBob, {.name = "x", .auto_archive_duration = 30}));
}

TEST_F(WorldThreadsTest, ABotThatComesToSeeAChannelGetsItsThreadsSynced) {
  auto thread = world_->StartThread(ids::kSecret, ids::kDave, {.name = "staff only"});
  auto archived = world_->StartThread(ids::kSecret, ids::kDave, {.name = "old news"});
  ASSERT_TRUE(thread && archived);
  ASSERT_TRUE(world_->SetThreadArchived(*archived, true));
  ASSERT_TRUE(world_->SetChannelOverwrites(ids::kReadOnly, {}));  // seen before and after: an update alone
  EXPECT_EQ(EventsOf("CHANNEL_UPDATE").size(), 1u);
  EXPECT_TRUE(EventsOf("THREAD_LIST_SYNC").empty());

  // With its overwrites removed, the channel becomes visible to the bot, which sets off the sync.
  ASSERT_TRUE(world_->SetChannelOverwrites(ids::kSecret, {}));
  auto order = Of({"CHANNEL_UPDATE", "THREAD_LIST_SYNC"});
  // The first of the three is the earlier update of the read-only channel, which is why the checks
  // start at index 1. The channel's own update must come before the sync of its threads.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[1].type, "CHANNEL_UPDATE");
  EXPECT_EQ(Text(order[1].data.at("id")), ids::kSecret);
  EXPECT_EQ(order[2].type, "THREAD_LIST_SYNC");
  const auto& sync = order[2].data;
  EXPECT_EQ(Text(sync.at("guild_id")), ids::kGuild);
  EXPECT_EQ(sync.at("channel_ids"), (json::array{json::value(ids::kSecret)}));
  ASSERT_EQ(sync.at("threads").as_array().size(), 1u);  // the active one only
  EXPECT_EQ(Text(sync.at("threads").at(0).at("id")), *thread);
  EXPECT_TRUE(sync.at("members").as_array().empty());
  EXPECT_EQ(Call("GET", "/channels/" + *thread).status, 200);
  // A thread has no overwrites of its own to set; who sees it follows from its parent.
  EXPECT_FALSE(world_->SetChannelOverwrites(*thread, {}));
}

TEST_F(WorldThreadsTest, AForumPostStartsWithItsMessage) {
  const std::string forum = "2010";
  ASSERT_TRUE(world_->AddChannel(ids::kGuild, {.id = forum, .name = "help", .type = 15, .position = 9}));
  // In a forum a thread cannot start without a message, while in a text channel a name alone is
  // enough.
  EXPECT_FALSE(world_->StartThread(forum, ids::kBob, {.name = "no message"}));
  auto post = world_->StartThread(forum, ids::kBob, {.name = "how do I", .message = "how do I start?"});
  ASSERT_TRUE(post) << post.error().text();
  auto order = Of({"THREAD_CREATE", "MESSAGE_CREATE"});
  // The post must be announced before its message, or the message would arrive in a channel the
  // client does not know yet.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].type, "THREAD_CREATE");
  EXPECT_EQ(order[0].data.at("type").as_int64(), 11);
  EXPECT_EQ(Text(order[0].data.at("parent_id")), forum);
  EXPECT_TRUE(order[0].data.at("applied_tags").as_array().empty());
  EXPECT_EQ(order[0].data.at("message_count").as_int64(), 0);  // the first message is not counted
  EXPECT_EQ(Text(order[1].data.at("id")), *post);              // it has the post's ID
  EXPECT_EQ(Text(order[1].data.at("channel_id")), *post);
  EXPECT_EQ(Call("GET", "/channels/" + *post).status, 200);
}

TEST_F(WorldThreadsTest, TheBotStartsThreadsWithoutAMessage) {
  const std::string path = "/channels/" + ids::kGeneral + "/threads";
  auto started =
      Call("POST", path, json::object{{"name", "bot's thread"}, {"type", 11}, {"auto_archive_duration", 60}});
  ASSERT_EQ(started.status, 201);
  const std::string id = Text(started.body.at("id"));
  EXPECT_EQ(Text(started.body.at("owner_id")), ids::kBot);
  // The bot is a member from the start because it opened the thread, unlike in a thread started by
  // bob.
  EXPECT_EQ(Text(started.body.at("member").at("user_id")), ids::kBot);
  EXPECT_EQ(started.body.at("thread_metadata").at("auto_archive_duration").as_int64(), 60);
  auto created = EventsOf("THREAD_CREATE");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(Text(created[0].data.at("id")), id);
  EXPECT_TRUE(created[0].data.at("newly_created").as_bool());
  // Without a type, a private thread (API v10's default).
  EXPECT_EQ(Call("POST", path, json::object{{"name", "quiet"}}).body.at("type").as_int64(), 12);

  struct Case {
    const char* name;
    std::string path;
    json::object form;
    int status;
    int code;
    const char* field;  // the form error's field, if any
  };
  // Each row has one thing wrong. The name of 101 characters is one over the limit of 100; the
  // last four rows send a valid form, so the channel alone decides. A hidden parent and a missing
  // right both give 403 but differ in their code.
  const Case cases[] = {
      {"no name", path, json::object{}, 400, 50035, "name"},
      {"name too long", path, json::object{{"name", std::string(101, 'x')}}, 400, 50035, "name"},
      {"no such duration", path, json::object{{"name", "x"}, {"auto_archive_duration", 30}}, 400, 50035,
       "auto_archive_duration"},
      {"no thread type", path, json::object{{"name", "x"}, {"type", 0}}, 400, 50035, "type"},
      {"in a thread", "/channels/" + id + "/threads", json::object{{"name", "x"}}, 400, 50024, nullptr},
      {"hidden parent", "/channels/" + ids::kSecret + "/threads", json::object{{"name", "x"}}, 403, 50001, nullptr},
      {"no right to", "/channels/" + ids::kBareChannel + "/threads", json::object{{"name", "x"}}, 403, 50013, nullptr},
      {"unknown channel", "/channels/999/threads", json::object{{"name", "x"}}, 404, 10003, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = Call("POST", c.path, c.form);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.at("code").as_int64(), c.code);
    // The errors object is read just for rows that name a field, since the other refusals concern
    // the channel and not the form.
    if (c.field != nullptr) {
      EXPECT_TRUE(reply.body.at("errors").as_object().contains(c.field));
    }
  }
}

}  // namespace
}  // namespace halcy::testing
