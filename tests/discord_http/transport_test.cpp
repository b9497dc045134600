// How the client talks HTTP: keep-alive reuse, headers, the audit-log reason,
// UTF-8 repair on the wire, the token kept out of errors, retries, timeouts.
#include <regex>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>

#include "discord/http/connection_pool.hpp"
#include "discord/http/url.hpp"
#include "tests/discord_http/fixture.hpp"

namespace halcy::testing {
namespace {

namespace http = discord::http;
namespace json = boost::json;

class TransportTest : public StandinTest {};

TEST_F(TransportTest, OneConnectionCarriesManyRequests) {
  // Each call ends before the next begins, so the one connection is idle again every time and a
  // second is never needed.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(http::GetChannel(*client_, ids::kGeneral));
  EXPECT_EQ(server_->ConnectionsAccepted(), 1u);
  EXPECT_EQ(client_->ConnectionsOpened(), 1u);
  // Ties all 50 requests to the first connection, which the two totals above do not show by
  // themselves.
  for (const auto& request : server_->Requests()) EXPECT_EQ(request.connection, 1u);
}

TEST_F(TransportTest, ConcurrentCallersShareASmallPool) {
  std::vector<std::thread> threads;
  // Counted here and checked after the joins, because an ASSERT inside a worker would only leave
  // that thread's lambda.
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!http::GetUser(*client_, ids::kBob)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // One connection per thread is the upper bound. Fewer is fine, since timing decides how often an
  // idle one can be taken over. The request count is exact: 6 threads of 25 calls make 150.
  EXPECT_LE(server_->ConnectionsAccepted(), 6u);
  EXPECT_EQ(server_->Requests().size(), 150u);
}

// More callers than connections: the rest wait for a connection to come
// free instead of opening more, and the host is resolved once for all.
TEST_F(TransportTest, CallersBeyondTheConnectionLimitWaitTheirTurn) {
  auto options = ClientOptions();
  // Two connections for eight threads, so up to six callers have to wait at once. A caller that
  // gave up instead of waiting would show in failures.
  options.max_connections = 2;
  auto client = MakeClient(options);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (!http::GetChannel(*client, ids::kGeneral)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server_->Requests().size(), 80u);
  EXPECT_LE(server_->ConnectionsAccepted(), 2u);
  // Two connections may be opened, yet the name is looked up once: the addresses are kept and used
  // for the second connect too.
  EXPECT_EQ(client->HostResolutions(), 1u);
}

// A failed connect drops the resolved addresses: each new attempt resolves
// the host afresh, as a moved server needs.
TEST_F(TransportTest, HostResolvedAgainAfterAConnectFailure) {
  boost::asio::io_context ioc;
  // Port 0 lets the system pick a free port. It must be read before close(), as a closed acceptor
  // has no local endpoint; after that nothing listens there and a connect is refused. The
  // io_context never runs, since only synchronous calls are made.
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto options = ClientOptions();
  options.base_url = "http://127.0.0.1:" + std::to_string(port) + "/api/v10";
  options.max_retries = 2;
  auto client = MakeClient(options);
  ASSERT_FALSE(http::GetChannel(*client, ids::kGeneral));
  EXPECT_EQ(client->HostResolutions(), 3u);  // the first try and two retries
  // Counts connections made, not attempts: three failed connects leave it at zero.
  EXPECT_EQ(client->ConnectionsOpened(), 0u);
}

TEST_F(TransportTest, SendsAuthorizationUserAgentAndJson) {
  ASSERT_TRUE(http::CreateMessage(*client_, ids::kGeneral, {{"content", "hi"}}));
  const auto request = server_->Requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v10/channels/" + ids::kGeneral + "/messages");
  EXPECT_EQ(request.Header("authorization"), std::string("Bot ") + kToken);
  EXPECT_TRUE(
      std::regex_match(request.Header("user-agent"), std::regex(R"(DiscordBot \(https?://[^ ,]+, [0-9][0-9.]*\).*)")))
      << request.Header("user-agent");
  EXPECT_EQ(request.Header("content-type"), "application/json");
  EXPECT_EQ(request.body, R"({"content":"hi"})");
}

TEST_F(TransportTest, UserAgentNamesTheConfiguredAddress) {
  auto options = ClientOptions();
  options.library_url = "https://example.org/halcy-fork";
  auto client = MakeClient(options);
  ASSERT_TRUE(client);
  ASSERT_TRUE(http::GetChannel(*client, ids::kGeneral));
  EXPECT_EQ(server_->Requests().back().Header("user-agent"), "DiscordBot (https://example.org/halcy-fork, 1.0)");

  // A line break would end the header early and start another.
  options.library_url = "https://example.org/\r\nX-Injected: 1";
  // Create() is called directly to get at its error. The options differ from the accepted ones
  // above only in the address, so the line break alone is the cause of the refusal.
  auto refused = http::Client::Create(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the User-Agent's address or version holds a line break");
}

TEST_F(TransportTest, AuditLogReasonIsUrlEncoded) {
  const std::string reason =
      "alice#1234: spam & links, \xC3\xBC"
      "ber/../?";
  ASSERT_TRUE(http::RemoveGuildMember(*client_, ids::kGuild, ids::kBob, reason));
  const auto request = server_->Requests().back();
  EXPECT_EQ(request.Header("x-audit-log-reason"), "alice%231234%3A%20spam%20%26%20links%2C%20%C3%BCber%2F..%2F%3F");
  EXPECT_EQ(Text(world_->AuditLogEntries(ids::kGuild).at(0).at("reason")), reason);

  // Remove Guild Ban takes no reason: no header at all.
  ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, ids::kCarol, "", std::nullopt));
  ASSERT_TRUE(http::RemoveGuildBan(*client_, ids::kGuild, ids::kCarol));
  EXPECT_FALSE(server_->Requests().back().headers.contains("x-audit-log-reason"));
}

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Discord takes at most 512 characters in the header and answers a longer
// one with 50035; the client cuts a longer reason on a character boundary,
// "…" last, and the request goes through.
TEST_F(TransportTest, AuditLogReasonIsCutToDiscordsLimit) {
  auto base = http::ParseBaseUrl(server_->BaseUrl());
  ASSERT_TRUE(base);
  http::ConnectionPool pool(*base, {});
  struct Raw {
    const char* name;
    std::string reason;
    int status;
  };
  const Raw raws[] = {
      {"513 characters", Repeated("x", 513), 400},
      {"513 characters of two bytes", Repeated("\xC3\xA9", 513), 400},
      {"512 characters of four bytes", Repeated("\xF0\x9F\x94\xA8", 512), 204},  // last: bob is kicked
  };
  for (const auto& raw : raws) {
    SCOPED_TRACE(raw.name);
    const auto answer = pool.Send({.method = "DELETE",
                                   .target = base->path + "/guilds/" + ids::kGuild + "/members/" + ids::kBob,
                                   .headers = {{"Authorization", std::string("Bot ") + kToken},
                                               {"X-Audit-Log-Reason", http::PercentEncode(raw.reason)}},
                                   .body = {}});
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, raw.status);
    if (raw.status != 400) continue;
    const auto body = json::parse(answer->body);
    EXPECT_EQ(body.at("code"), json::value(50035));
    EXPECT_EQ(Text(body.at("errors").at("audit_log_reason").at("_errors").at(0).at("code")), "BASE_TYPE_MAX_LENGTH");
    EXPECT_TRUE(world_->MemberObject(ids::kGuild, ids::kBob));
  }

  // The client's kick with a reason of 6,000 characters of one to four
  // bytes: 511 of them and "…" reach the audit log.
  const std::string unit = "ab\xE2\x82\xAC\xF0\x9F\x94\xA8 ";  // five characters
  ASSERT_TRUE(world_->MemberJoin(ids::kGuild, {.user_id = ids::kBob, .roles = {ids::kMemberRole}}));
  ASSERT_TRUE(http::RemoveGuildMember(*client_, ids::kGuild, ids::kBob, Repeated(unit, 1200)));
  EXPECT_EQ(Text(world_->AuditLogEntries(ids::kGuild).at(0).at("reason")), Repeated(unit, 102) + "a\xE2\x80\xA6");
  EXPECT_FALSE(world_->MemberObject(ids::kGuild, ids::kBob));
  // Exactly 512 characters go unchanged.
  const std::string full = Repeated("\xC3\xA9", 512);
  ASSERT_TRUE(http::CreateGuildBan(*client_, ids::kGuild, ids::kCarol, full, std::nullopt));
  EXPECT_EQ(Text(world_->AuditLogEntries(ids::kGuild).at(0).at("reason")), full);
}

TEST_F(TransportTest, InvalidUtf8IsSentAsReplacementCharacters) {
  // Bytes from a command's output: a stray continuation byte, an invalid
  // lead byte and a truncated three-byte sequence at the end.
  const std::string raw = "tape: \x80 \xFF ok \xE2\x82";
  auto sent = http::CreateMessage(*client_, ids::kGeneral, {{"content", raw}});
  ASSERT_TRUE(sent) << sent.error().text();
  // Three faults give three replacement characters: the truncated sequence at the end is two bytes
  // long but is replaced as one.
  EXPECT_EQ(Text(sent->at("content")), "tape: \xEF\xBF\xBD \xEF\xBF\xBD ok \xEF\xBF\xBD");

  // Embeds too, keys included.
  json::object embed{{"title", "\xC0\xAF"}, {std::string("k\xFF"), "v"}};
  auto with_embed = http::CreateMessage(*client_, ids::kGeneral, {{"embeds", json::array{embed}}});
  ASSERT_TRUE(with_embed) << with_embed.error().text();
  // Here two bytes give two characters: 0xC0 can never start a valid sequence, which leaves 0xAF
  // as a stray continuation byte.
  EXPECT_EQ(Text(with_embed->at("embeds").at(0).at("title")), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(TransportTest, TokenNeverInAnErrorText) {
  // A peer that echoes the token back in its error.
  server_->faults().FailRoute("GET", "/channels/{channel_id}", 400,
                              json::object{{"message", std::string("bad token ") + kToken}, {"code", 50014}});
  auto echoed = http::GetChannel(*client_, ids::kGeneral);
  ASSERT_FALSE(echoed);
  EXPECT_EQ(echoed.error().text().find(kToken), std::string::npos) << echoed.error().text();
  EXPECT_EQ(echoed.error().code, "50014");

  // A server that is not there.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = probe.local_endpoint().port();
  probe.close();
  auto options = ClientOptions();
  options.base_url = "http://127.0.0.1:" + std::to_string(port) + "/api/v10";
  options.max_retries = 1;
  auto client = MakeClient(options);
  auto refused = http::GetChannel(*client, ids::kGeneral);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("failed"), std::string::npos) << refused.error().text();
  EXPECT_EQ(refused.error().text().find(kToken), std::string::npos);
}

TEST_F(TransportTest, PassingServerErrorsRetriedForEveryMethod) {
  // The last argument is how many requests fail: two get the 502, the third is served, which makes
  // three in all.
  server_->faults().FailRoute("GET", "/channels/{channel_id}", 502,
                              json::object{{"message", "502: Bad Gateway"}, {"code", 0}}, 2);
  auto channel = http::GetChannel(*client_, ids::kGeneral);
  ASSERT_TRUE(channel) << channel.error().text();
  EXPECT_EQ(server_->Requests().size(), 3u);

  server_->ClearRequests();
  // 100 is far more than the client tries, so its retries run out and the last 503 becomes the
  // result.
  server_->faults().FailRoute("GET", "/users/{user_id}", 503, nullptr, 100);
  auto user = http::GetUser(*client_, ids::kBob);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().status, 503);
  // With no JSON body to take a message from, the text is made from the status.
  EXPECT_EQ(user.error().text(), "HTTP 503 Service Unavailable");
  EXPECT_EQ(server_->Requests().size(), 4u);  // the first try and three retries
  // Only 4 of the 100 failures were used; the rest would hit later calls on this route.
  server_->faults().Clear();

  // Every method, for each of Discord's passing errors; other 5xx are final.
  struct Case {
    int status;
    // Requests the server should see: 2 when the status is retried, 1 when it is final.
    std::size_t tries;
  };
  for (const Case c : {Case{500, 2}, Case{502, 2}, Case{503, 2}, Case{504, 2}, Case{501, 1}, Case{505, 1}}) {
    SCOPED_TRACE(c.status);
    server_->ClearRequests();
    // Without a count the fault strikes once, so a retried call succeeds on its second try.
    server_->faults().FailRoute("POST", "/channels/{channel_id}/messages", c.status,
                                json::object{{"message", "server error"}, {"code", 0}});
    auto message = http::CreateMessage(*client_, ids::kGeneral, {{"content", "once"}});
    EXPECT_EQ(server_->Requests().size(), c.tries);
    // The call succeeds exactly when it was retried, since the one failure is used up by then.
    EXPECT_EQ(bool(message), c.tries == 2);
    server_->faults().Clear();
  }
}

// Discord created the message, but its answer was a 5xx: the repeat carries
// the same nonce and gets the first message back instead of posting twice.
TEST_F(TransportTest, RepeatedCreateWithNonceDoesNotPostTwice) {
  server_->faults().FailAfterServing("POST", "/channels/{channel_id}/messages", 502,
                                     json::object{{"message", "502: Bad Gateway"}, {"code", 0}}, 2);
  auto message = http::CreateMessage(*client_, ids::kGeneral,
                                     {{"content", "only once"}, {"nonce", "777"}, {"enforce_nonce", true}});
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(server_->Requests().size(), 3u);
  const auto stored = world_->ChannelMessages(ids::kGeneral);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(message->at("id"), stored[0].at("id"));
  EXPECT_EQ(message->at("nonce"), json::value("777"));
  EXPECT_EQ(EventsOf("MESSAGE_CREATE").size(), 1u);

  // Without enforce_nonce, or with another nonce, Discord posts again.
  ASSERT_TRUE(http::CreateMessage(*client_, ids::kGeneral, {{"content", "again"}, {"nonce", "777"}}));
  ASSERT_TRUE(
      http::CreateMessage(*client_, ids::kGeneral, {{"content", "other"}, {"nonce", "778"}, {"enforce_nonce", true}}));
  EXPECT_EQ(world_->ChannelMessages(ids::kGeneral).size(), 3u);

  // A lost connection after sending is retried too when the nonce is enforced.
  server_->ClearRequests();
  server_->faults().DropConnection("POST", "/channels/{channel_id}/messages");
  ASSERT_TRUE(http::CreateMessage(*client_, ids::kGeneral,
                                  {{"content", "dropped"}, {"nonce", "779"}, {"enforce_nonce", true}}));
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(TransportTest, LostConnectionRetriedOnlyWhenSafe) {
  // Giving a member the same role twice ends in the same state, so this PUT can be repeated
  // without knowing whether the first one took effect.
  server_->faults().DropConnection("PUT", "/guilds/{guild_id}/members/{user_id}/roles/{role_id}");
  ASSERT_TRUE(http::AddGuildMemberRole(*client_, ids::kGuild, ids::kBob, ids::kSelfRole));
  EXPECT_EQ(server_->Requests().size(), 2u);

  server_->ClearRequests();
  server_->faults().DropConnection("POST", "/channels/{channel_id}/messages");
  // Without an enforced nonce the client cannot tell whether the message was posted, and a repeat
  // might post it twice. It returns the error after one request.
  auto message = http::CreateMessage(*client_, ids::kGeneral, {{"content", "maybe"}});
  ASSERT_FALSE(message);
  EXPECT_EQ(server_->Requests().size(), 1u);
  // The next request goes over a fresh connection.
  ASSERT_TRUE(http::CreateMessage(*client_, ids::kGeneral, {{"content", "surely"}}));
}

TEST_F(TransportTest, SlowAnswerTimesOut) {
  auto options = ClientOptions();
  options.request_timeout = std::chrono::milliseconds(200);
  // With retries on, the timeout would be hidden: the delay covers one request, so a second try
  // would succeed.
  options.max_retries = 0;
  auto client = MakeClient(options);
  server_->faults().Delay("GET", "/guilds/{guild_id}", std::chrono::milliseconds(2000), 1);
  auto guild = http::GetGuild(*client, ids::kGuild);
  ASSERT_FALSE(guild);
  EXPECT_NE(guild.error().text().find("timed out"), std::string::npos) << guild.error().text();
  // The client stays usable after a timeout, and this request is no longer delayed.
  ASSERT_TRUE(http::GetGuild(*client, ids::kGuild));
}

TEST_F(TransportTest, PathParametersCannotChangeTheRoute) {
  auto result = http::GetUser(*client_, "../guilds/" + ids::kGuild);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status, 400);
  // The slashes are encoded, so the whole ID stays one path segment and cannot reach the guild
  // route. The server sees it as a bad user ID.
  EXPECT_EQ(server_->Requests().back().path, "/api/v10/users/..%2Fguilds%2F1000");
  // Encoding leaves dots as they are, so ".." would still climb a level in the path; it has to be
  // refused before sending.
  EXPECT_FALSE(http::GetUser(*client_, ".."));
  EXPECT_FALSE(http::GetUser(*client_, ""));
  EXPECT_EQ(server_->Requests().size(), 1u);  // those two never left
}

TEST(BaseUrlTest, Parses) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* path;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"https://discord.com/api/v10", true, true, "discord.com", 443, "/api/v10"},
                                   {"http://127.0.0.1:8080/api/v10/", true, false, "127.0.0.1", 8080, "/api/v10"},
                                   {"http://[::1]:81", true, false, "::1", 81, ""},
                                   {"ftp://discord.com", false, false, "", 0, ""},
                                   {"https://user:pw@discord.com/", false, false, "", 0, ""},
                                   {"https://discord.com:0/", false, false, "", 0, ""},
                                   {"https:///api", false, false, "", 0, ""},
                                   {"https://discord.com/api v10", false, false, "", 0, ""},
                                   {"https://discord.com/api\tv10", false, false, "", 0, ""},
                                   {"https://discord.com/api%20v10", true, true, "discord.com", 443, "/api%20v10"}}) {
    SCOPED_TRACE(c.url);
    auto parsed = http::ParseBaseUrl(c.url);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed->tls, c.tls);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->path, c.path);
  }
}

}  // namespace
}  // namespace halcy::testing

namespace halcy::testing {
namespace {

// The stand-in's request log read from a cursor: each read copies only what
// came since, and a bounded log keeps the newest requests.
class BoundedLogTest : public StandinTest {
 protected:
  standin::RestServerOptions ServerOptions() override { return {.request_log_limit = 5}; }
};

TEST_F(BoundedLogTest, ReadersGetOnlyWhatIsNewAndTheLogKeepsItsBound) {
  auto get = [&](int n) {
    http::Request request{discord::http::routes::kGetChannel, {ids::kGeneral}};
    request.query.emplace_back("n", std::to_string(n));
    ASSERT_TRUE(client_->Send(request));
  };
  auto numbers = [](const standin::RequestLogPage& page) {
    std::vector<std::string> out;
    for (const auto& entry : page.entries) out.push_back(entry.target.substr(entry.target.find("n=") + 2));
    return out;
  };
  for (int n = 0; n < 3; ++n) get(n);
  auto first = server_->RequestsSince(0);
  EXPECT_EQ(numbers(first), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(first.next, 3u);
  EXPECT_TRUE(server_->RequestsSince(first.next).entries.empty());

  for (int n = 3; n < 10; ++n) get(n);
  // Read from where it stopped: 3 and 4 left the bounded log unread.
  auto second = server_->RequestsSince(first.next);
  EXPECT_EQ(numbers(second), (std::vector<std::string>{"5", "6", "7", "8", "9"}));
  EXPECT_EQ(second.missed, 2u);
  EXPECT_EQ(second.next, 10u);
  EXPECT_EQ(server_->Requests().size(), 5u);

  // Clearing does not rewind the cursor.
  server_->ClearRequests();
  get(10);
  EXPECT_EQ(numbers(server_->RequestsSince(second.next)), std::vector<std::string>{"10"});
}

}  // namespace
}  // namespace halcy::testing
