// What Discord's client libraries need from the stand-in beyond the bot's own
// routes: their login requests, Discord's 429 header, the nonce echoed,
// replies, and members' messages refused where Discord refuses them.
#include <boost/json/parse.hpp>

#include "tests/discord_http/fixture.hpp"

namespace halcy::testing {
namespace {

namespace http = discord::http;
namespace json = boost::json;

// These tests act through client_ over HTTP or directly on world_, the state behind the server.
// They compare what comes back with the other side: the objects world_ holds, the server's log of
// requests or the events it emitted. Most run a table of cases in one test, so later cases see the
// messages that earlier ones left in the channel.
class ClientRoutesTest : public StandinTest {};

TEST_F(ClientRoutesTest, LoginRoutesAnswer) {
  using http::Method;
  // params fills the placeholders in the route's path, and check looks at the parsed answer. check
  // must return void, because the ASSERT macros used inside it return without a value.
  struct Case {
    http::Route route;
    std::vector<std::string> params;
    std::function<void(const json::value&)> check;
  };
  const std::vector<Case> cases = {
      {{Method::kGet, "/oauth2/applications/@me", ""},
       {},
       [](const json::value& v) {
         EXPECT_EQ(v.at("id"), json::value(ids::kBot));
         EXPECT_EQ(v.at("owner").at("id"), json::value(ids::kBot));
         EXPECT_TRUE(v.at("bot_public").is_bool());
       }},
      {{Method::kGet, "/applications/@me", ""},
       {},
       [](const json::value& v) { EXPECT_EQ(v.at("id"), json::value(ids::kBot)); }},
      {{Method::kGet, "/gateway", ""},
       {},
       [](const json::value& v) { EXPECT_EQ(v.at("url"), json::value("ws://127.0.0.1:1/gateway")); }},
      {{Method::kGet, "/users/@me/guilds", ""},
       {},
       [](const json::value& v) {
         // The size is asserted before the elements are read by index. A failure here leaves only
         // this lambda, so the loop still goes on to the next route.
         ASSERT_EQ(v.as_array().size(), 2u);
         EXPECT_EQ(v.at(0).at("id"), json::value(ids::kGuild));
         EXPECT_EQ(v.at(0).at("owner"), json::value(false));
         // Discord sends permission bits as a decimal string, since a 64-bit set does not fit
         // exactly in every client's number type.
         EXPECT_TRUE(v.at(0).at("permissions").is_string());
         EXPECT_EQ(v.at(1).at("id"), json::value(ids::kBareGuild));
       }},
      {{Method::kGet, "/guilds/{guild_id}/channels", "guild_id"},
       {ids::kGuild},
       [](const json::value& v) {
         ASSERT_EQ(v.as_array().size(), 4u);
         EXPECT_EQ(v.at(0).at("id"), json::value(ids::kGeneral));
         EXPECT_EQ(v.at(0).at("guild_id"), json::value(ids::kGuild));
       }},
      {{Method::kGet, "/guilds/{guild_id}/roles", "guild_id"},
       {ids::kGuild},
       [](const json::value& v) {
         ASSERT_EQ(v.as_array().size(), 6u);
         EXPECT_EQ(v.at(0).at("name"), json::value("@everyone"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route.path));
    auto answer = client_->Send(http::Request{c.route, c.params});
    // This ends the whole test at the first route that fails, since the check below dereferences
    // the answer.
    ASSERT_TRUE(answer) << answer.error().text();
    c.check(*answer);
  }
  // The route of the last case again, now with a guild ID the server does not know: the refusal
  // must arrive as an error carrying Discord's code as text.
  auto unknown = client_->Send(http::Request{{Method::kGet, "/guilds/{guild_id}/roles", "guild_id"}, {"999"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "10004");
}

// Discord's 429s name its proxy in Via; a 429 without it reads as a ban of
// the address to some clients.
TEST_F(ClientRoutesTest, TooManyRequestsCarryVia) {
  // The two limits are set so that each refuses one request. The two user requests use up the
  // bucket of 1, and the refused one still counts globally; the first channel request is the third
  // and passes, the second is the fourth and exceeds 3. All four must fall within the five
  // seconds.
  server_->faults().LimitBucket("GET", "/users/{user_id}", 1, std::chrono::seconds(5));
  server_->faults().LimitGlobal(3, std::chrono::seconds(5));
  // Each request from a client of its own that knows no limits yet: the
  // second meets the bucket, the fourth the global limit.
  auto fresh = [&] {
    auto options = ClientOptions();
    // With retries left, the client could wait out the 429 and succeed, which would hide the
    // refusal and add requests to the count.
    options.max_rate_limit_retries = 0;
    return MakeClient(options);
  };
  ASSERT_TRUE(http::GetUser(*fresh(), ids::kBob));
  EXPECT_FALSE(http::GetUser(*fresh(), ids::kBob));
  EXPECT_TRUE(http::GetChannel(*fresh(), ids::kGeneral));
  EXPECT_FALSE(http::GetChannel(*fresh(), ids::kGeneral));
  int limited = 0;
  for (const auto& request : server_->Requests()) {
    if (request.status != 429) continue;
    ++limited;
    EXPECT_EQ(request.answer_headers.at("Via"), "1.1 google");
  }
  // Without this count the loop above would pass even if no request had been limited.
  EXPECT_EQ(limited, 2);
}

TEST_F(ClientRoutesTest, MembersMessagesAreCheckedAsDiscordChecksThem) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  // Two bytes per character tell a limit in characters from one in bytes: a byte count would
  // refuse this text at 4,000, while one more "x" makes 2,001 characters.
  std::string at_limit;
  for (int i = 0; i < 2000; ++i) at_limit += "\xC3\xA9";  // 2,000 characters, 4,000 bytes
  // The byte FF never occurs in UTF-8, and E2 opens a three-byte sequence of which the last case
  // holds only two bytes.
  const std::vector<Case> cases = {
      {"plain", "hello", true},
      {"2,000 characters", at_limit, true},
      {"2,001 characters", at_limit + "x", false},
      {"invalid UTF-8", "bad \xFF bytes", false},
      {"a truncated sequence", "cut \xE2\x82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto posted = world_->PostMessage(ids::kGeneral, ids::kBob, c.text);
    EXPECT_EQ(bool(posted), c.accepted);
  }
  auto message = world_->PostMessage(ids::kGeneral, ids::kBob, "fine");
  ASSERT_TRUE(message);
  // Edits go through the same checks as new messages, and a refused edit must leave the stored
  // text as it was, which the last line confirms.
  EXPECT_FALSE(world_->EditMessage(ids::kGeneral, *message, "bad \xFF"));
  EXPECT_FALSE(world_->EditMessage(ids::kGeneral, *message, at_limit + "x"));
  EXPECT_EQ(world_->MessageObject(ids::kGeneral, *message)->at("content"), json::value("fine"));
}

// allowed_mentions is checked as Discord checks it.
TEST_F(ClientRoutesTest, AllowedMentionsFormIsChecked) {
  struct Case {
    std::string allowed;
    bool accepted;
  };
  // A kind may be named in parse or listed by ID, but not both: "users" in parse goes with a list
  // of roles, yet not with a list of users. An empty parse is valid, while an unknown kind or a
  // value that is no object is refused.
  const std::vector<Case> cases = {
      {R"({"parse": ["users"]})", true},
      {R"({"parse": ["users"], "roles": ["1002"]})", true},
      {R"({"parse": []})", true},
      {R"({"parse": ["users"], "users": ["201"]})", false},
      {R"({"parse": ["roles"], "roles": ["1002"]})", false},
      {R"({"parse": ["nobody"]})", false},
      {R"("users")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    auto sent =
        http::CreateMessage(*client_, ids::kGeneral, {{"content", "x"}, {"allowed_mentions", json::parse(c.allowed)}});
    EXPECT_EQ(bool(sent), c.accepted) << (sent ? "" : sent.error().text());
    if (sent) {
      // What world_ stored must equal what was sent, with no defaults filled in. as_object() fits
      // here because the one case that is not an object is refused.
      EXPECT_EQ(world_->AllowedMentions(ids::kGeneral, std::string(sent->at("id").as_string())),
                std::optional(json::parse(c.allowed).as_object()));
    }
  }
}

// A reply names the message it answers; both libraries read it back from
// message_reference, and a reference to a message the channel lacks is
// refused unless the client said not to fail.
TEST_F(ClientRoutesTest, RepliesCarryTheirReference) {
  auto theirs = world_->PostMessage(ids::kGeneral, ids::kBob, "question");
  ASSERT_TRUE(theirs);
  struct Case {
    std::string name;
    json::value reference;
    std::string answered;  // empty: refused; "-": sent as no reply
  };
  // The ID is accepted as a JSON string or a number, and the channel may be left out. The first
  // case must stay ahead of the one sent as no reply, since the event check below picks its
  // message by position.
  const std::vector<Case> cases = {
      {"by string ID", json::object{{"message_id", *theirs}}, *theirs},
      {"by number, with the channel", json::object{{"message_id", std::stoull(*theirs)}, {"channel_id", ids::kGeneral}},
       *theirs},
      {"unknown message", json::object{{"message_id", "123456"}}, ""},
      {"in another channel", json::object{{"message_id", *theirs}, {"channel_id", ids::kReadOnly}}, ""},
      {"unknown, without failing", json::object{{"message_id", "123456"}, {"fail_if_not_exists", false}}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent =
        http::CreateMessage(*client_, ids::kGeneral, {{"content", "answer"}, {"message_reference", c.reference}});
    // Refused cases leave the loop here, before anything dereferences sent.
    if (c.answered.empty()) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().code, "50035");
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().text();
    if (c.answered == "-") {
      // An ordinary message has type 0 and a reply 19, so the dropped reference must show in the
      // type as well as in the missing field.
      EXPECT_EQ(sent->at("type"), json::value(0));
      EXPECT_FALSE(sent->as_object().contains("message_reference"));
      continue;
    }
    EXPECT_EQ(sent->at("type"), json::value(19));
    EXPECT_EQ(sent->at("message_reference").at("message_id"), json::value(c.answered));
    EXPECT_EQ(sent->at("message_reference").at("channel_id"), json::value(ids::kGeneral));
    EXPECT_EQ(sent->at("referenced_message").at("content"), json::value("question"));
  }
  // The event says the same, and once the answered message is gone the
  // reply still names it, with referenced_message null.
  const auto created = EventsOf("MESSAGE_CREATE");
  ASSERT_FALSE(created.empty());
  // Event 0 is the question itself and event 1 the reply from the first case.
  const auto& reply = created.at(1).data;
  EXPECT_EQ(reply.at("message_reference").at("message_id"), json::value(*theirs));
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, *theirs));
  // The reply is fetched again after the deletion, because the event's data was taken while the
  // question still existed.
  const auto later = world_->MessageObject(ids::kGeneral, std::string(reply.at("id").as_string()));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->at("message_reference").at("message_id"), json::value(*theirs));
  // The key must still be present with a null value, which clients can tell apart from a missing
  // key.
  EXPECT_TRUE(later->at("referenced_message").is_null());
}

}  // namespace
}  // namespace halcy::testing
