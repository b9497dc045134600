// Every request the client sends must be one Discord's OpenAPI description
// knows: a path and method of the schema, declared parameters of the right
// shape, and a JSON body valid against the operation's request schema.
#include <boost/json/parse.hpp>

#include "standin/api_routes.hpp"
#include "tests/discord_http/fixture.hpp"
#include "tests/discord_http/openapi_schema.hpp"

namespace halcy::testing {
namespace {

namespace http = discord::http;
namespace json = boost::json;

// Returns the first of two paths set at build time that loads. A file that is present but
// malformed is passed over like an absent one, and with neither the tests skip instead of failing.
std::optional<OpenApiSchema> LoadSchema() {
  for (const char* path : {HALCY_DISCORD_OPENAPI, HALCY_DISCORD_OPENAPI_WORKTREE}) {
    if (auto schema = OpenApiSchema::Load(path)) return schema;
  }
  return std::nullopt;
}

// Gives the test that needs the server its own suite. The validator test below uses plain TEST
// under another suite name, as GoogleTest does not allow TEST and TEST_F in one suite.
class OpenApiTest : public StandinTest {};

// Tries the validator in both directions, since the request test below would pass just as quietly
// with a validator that finds nothing.
TEST(OpenApiValidatorTest, CatchesWhatItShould) {
  auto schema = LoadSchema();
  if (!schema) GTEST_SKIP() << "Discord's openapi.json is not present";
  // The schema is only a reference, so each check here goes through Resolve as well.
  const json::value create = json::parse(R"({"$ref": "#/components/schemas/MessageCreateRequest"})");
  EXPECT_TRUE(schema->Validate(json::parse(R"({"content": "hi"})"), create).empty());
  EXPECT_TRUE(schema
                  ->Validate(json::parse(R"({"embeds": [{"title": "t", "color": 255,
      "fields": [{"name": "n", "value": "v"}], "footer": {"text": "f"}}]})"),
                             create)
                  .empty());
  EXPECT_FALSE(schema->Validate(json::parse(R"({"content": 5})"), create).empty());
  // The misspelt key is a problem because Validate does not allow fields the schema leaves
  // unnamed.
  EXPECT_FALSE(schema->Validate(json::parse(R"({"contnet": "typo"})"), create).empty());
  EXPECT_FALSE(schema->Validate(json::parse(R"({"embeds": [{"fields": [{"name": "n"}]}]})"), create).empty());
  EXPECT_FALSE(schema->Validate(json::parse(R"({"embeds": [{"color": -1}]})"), create).empty());
  const json::value ban = json::parse(R"({"$ref": "#/components/schemas/BanUserFromGuildRequest"})");
  // 604800 is 7 * 86400, the seven days in seconds. The limit itself passes and one more fails,
  // which pins the maximum as inclusive.
  EXPECT_TRUE(schema->Validate(json::parse(R"({"delete_message_seconds": 604800})"), ban).empty());
  EXPECT_FALSE(schema->Validate(json::parse(R"({"delete_message_seconds": 604801})"), ban).empty());
  EXPECT_TRUE(schema->Find("get", "/users/@me"));
  EXPECT_EQ(schema->Find("get", "/users/@me")->path_template, "/users/@me");
  // A fitting path is not enough: Find also needs the method under it.
  EXPECT_FALSE(schema->Find("post", "/users/1"));
}

TEST_F(OpenApiTest, EveryRequestMatchesTheSchema) {
  auto schema = LoadSchema();
  if (!schema) GTEST_SKIP() << "Discord's openapi.json is not present";

  // One of each operation, with the bodies and parameters the bot uses.
  auto posted = world_->PostMessage(ids::kGeneral, ids::kBob, "hello");
  // The message goes straight into the world, not through the client, so it is not among the
  // requests counted below.
  ASSERT_TRUE(posted);
  ASSERT_TRUE(http::GetChannel(*client_, ids::kGeneral));
  ASSERT_TRUE(http::GetGuild(*client_, ids::kGuild));
  ASSERT_TRUE(http::GetGuildMember(*client_, ids::kGuild, ids::kBob));
  ASSERT_TRUE(http::GetUser(*client_, ids::kBob));
  ASSERT_TRUE(http::GetCurrentUser(*client_));
  ASSERT_TRUE(http::GetGatewayBot(*client_));
  auto sent = http::CreateMessage(*client_, ids::kGeneral, {{"content", "Pong!"}});
  ASSERT_TRUE(sent);
  json::object embed{{"title", "User Banned"},
                     {"description", "User bob#1234 was banned by alice.\nReason: spam"},
                     {"color", 16711680},
                     {"timestamp", "2020-05-17T21:04:09"},
                     {"url", "https://github.com/"},
                     {"footer", json::object{{"text", "footer"}, {"icon_url", "https://cdn.discordapp.com/a.png"}}},
                     {"thumbnail", json::object{{"url", "https://cdn.discordapp.com/t.png"}}},
                     {"fields", json::array{json::object{{"name", "n"}, {"value", "v"}, {"inline", true}}}}};
  ASSERT_TRUE(http::CreateMessage(*client_, ids::kGeneral, {{"content", "<@&1005>"}, {"embeds", json::array{embed}}}));
  // The edit takes the ID of the bot's own message, as Discord refuses to edit another author's.
  ASSERT_TRUE(
      http::EditMessage(*client_, ids::kGeneral, std::string(sent->at("id").as_string()), {{"content", "Pong! 3ms"}}));
  ASSERT_TRUE(http::CreateReaction(*client_, ids::kGeneral, *posted, "\xE2\x9C\x85"));
  ASSERT_TRUE(http::AddGuildMemberRole(*client_, ids::kGuild, ids::kBob, ids::kSelfRole));
  ASSERT_TRUE(http::RemoveGuildMemberRole(*client_, ids::kGuild, ids::kBob, ids::kSelfRole));
  // The bans follow the role changes because a ban ends Bob's membership, and a role for a
  // non-member is refused. Carol's ban must be read before it is lifted.
  ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, ids::kCarol, "a#1: r", http::kSevenDaysInSeconds));
  ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, ids::kBob, "a#1: r", std::nullopt));
  ASSERT_TRUE(http::GetGuildBans(*client_, ids::kGuild));
  ASSERT_TRUE(http::GetGuildBans(*client_, ids::kGuild, {.limit = 1000, .after = ids::kBob}));
  ASSERT_TRUE(http::GetGuildBan(*client_, ids::kGuild, ids::kCarol));
  ASSERT_TRUE(http::RemoveGuildBan(*client_, ids::kGuild, ids::kCarol));
  ASSERT_TRUE(http::RemoveGuildMember(*client_, ids::kGuild, ids::kAlice, "a#1: r"));
  ASSERT_TRUE(http::GetGuildAuditLog(*client_, ids::kGuild, {.action_type = 72, .limit = 1}));
  ASSERT_TRUE(http::GetGuildAuditLog(*client_, ids::kGuild, {.action_type = 20, .limit = 1}));

  const auto log = server_->Requests();
  // One request for each client call above. A new call must raise this number, and a retry or an
  // extra request would show here.
  ASSERT_EQ(log.size(), 21u);
  for (const auto& request : log) {
    SCOPED_TRACE(request.method + " " + request.target);
    ASSERT_TRUE(request.path.starts_with("/api/v10/"));
    // The prefix is cut without its last slash, so "/api/v10/users/@me" becomes "/users/@me", the
    // form Find takes.
    const std::string path = request.path.substr(std::string("/api/v10").size());
    std::string method = request.method;
    // OpenAPI spells its method keys in lower case. The cast to unsigned char keeps tolower
    // defined for bytes above 127.
    for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto op = schema->Find(method, path);
    ASSERT_TRUE(op) << "no such operation in Discord's schema";
    std::vector<std::string> decoded_segments;
    std::string decoded_path;
    // Decodes segment by segment, so a reaction's %E2%9C%85 is checked as the emoji itself. For
    // "/users/%40me" start is 1, then 7; the second find gives npos, substr runs to the end, and
    // the result is "/users/@me".
    for (std::size_t start = 1; start <= path.size();) {
      const auto slash = path.find('/', start);
      decoded_path += "/" + standin::PercentDecode(path.substr(start, slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    const auto query_at = request.target.find('?');
    const auto query = query_at == std::string::npos ? std::map<std::string, std::string>{}
                                                     : standin::ParseQuery(request.target.substr(query_at + 1));
    std::optional<json::value> body;
    // No bytes means no body, while "{}" is a body and is checked against the schema.
    if (!request.body.empty()) body = json::parse(request.body);
    // ADD_FAILURE does not end the test, so one run lists the problems of all requests.
    for (const auto& problem : schema->ValidateRequest(*op, decoded_path, query, body)) {
      ADD_FAILURE() << problem;
    }
  }
}

}  // namespace
}  // namespace halcy::testing
