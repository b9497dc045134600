// The connection pool against servers of the test's own: deadlines that end
// an exchange blocked in a read or a write, callers beyond the connection
// limit, connections the server closes, TLS, and the shutdown.
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discord/http/connection_pool.hpp"
#include "tests/discord_http/test_http_server.hpp"

namespace halcy::testing {
namespace {

namespace http = discord::http;
using namespace std::chrono_literals;

std::unique_ptr<http::ConnectionPool> MakePool(const std::string& url, http::PoolOptions options = {}) {
  auto base = http::ParseBaseUrl(url);
  EXPECT_TRUE(base) << url;
  return std::make_unique<http::ConnectionPool>(*base, std::move(options));
}

http::HttpRequest Get(std::string target) {
  return {.method = "GET", .target = std::move(target), .headers = {}, .body = {}};
}

std::string TextOf(const std::expected<http::HttpResponse, http::TransportError>& answer) {
  return answer ? "HTTP " + std::to_string(answer->status) + " " + answer->body : answer.error().text;
}

// One shared certificate for the TLS tests.
const TestCertificate& Certificate() {
  static const TestCertificate certificate;
  return certificate;
}

// A server that takes the request and never answers, or never reads it: the
// sweep shuts the socket down under the blocked caller, which reports the
// timeout; the connection is dropped and the next request works.
TEST(ConnectionPoolTest, OverdueExchangeEndsWhereverTheCallerBlocks) {
  struct Case {
    const char* name;
    bool tls;
    std::size_t body;  // larger than the socket buffers: the write blocks
    const char* error;
  };
  for (const Case& c : {Case{"plain, waiting for the answer", false, 0, "reading the answer: timed out"},
                        Case{"plain, writing a large body", false, 16u << 20, "sending the request: timed out"},
                        Case{"TLS, waiting for the answer", true, 0, "reading the answer: timed out"},
                        Case{"TLS, writing a large body", true, 16u << 20, "sending the request: timed out"}}) {
    SCOPED_TRACE(c.name);
    TestServerOptions server_options{.silent_connections = 1};
    if (c.tls) server_options.tls = Certificate().Files();
    TestHttpServer server(server_options);
    auto pool = MakePool(server.Url("localhost"),
                         {.request_timeout = 100ms, .extra_ca_file = c.tls ? Certificate().CaFile() : ""});
    auto request = Get("/slow");
    request.body.assign(c.body, 'x');
    const auto late = pool->Send(request);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text, c.error);
    EXPECT_EQ(late.error().maybe_processed, c.body == 0);

    const auto next = pool->Send(Get("/next"));
    EXPECT_EQ(TextOf(next), "HTTP 200 /next");
    EXPECT_EQ(server.Accepted(), 2u);
  }
}

// With one connection, callers queue in the order they came and each is
// handed the connection in turn: the server sees their requests in that order,
// and every caller gets its own answer.
TEST(ConnectionPoolTest, WaitersAreServedInArrivalOrder) {
  TestHttpServer server(
      {.handler = [](const ServedRequest& request) { return Reply{.hold = request.target == "/first"}; }});
  auto pool = MakePool(server.Url(), {.max_connections = 1});
  constexpr int kWaiters = 12;
  std::vector<std::string> answers(kWaiters + 1);
  std::vector<std::thread> callers;
  callers.emplace_back([&] { answers[0] = TextOf(pool->Send(Get("/first"))); });
  TestHttpServer::WaitFor([&] { return server.Requests().size() == 1; });
  for (int i = 1; i <= kWaiters; ++i) {
    callers.emplace_back([&, i] { answers[i] = TextOf(pool->Send(Get("/waiter/" + std::to_string(i)))); });
    TestHttpServer::WaitFor([&] { return pool->Waiting() == static_cast<std::size_t>(i); });
  }
  server.ReleaseHeld();
  for (auto& caller : callers) caller.join();

  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), kWaiters + 1u);
  EXPECT_EQ(answers[0], "HTTP 200 /first");
  for (int i = 1; i <= kWaiters; ++i) {
    const std::string target = "/waiter/" + std::to_string(i);
    EXPECT_EQ(seen[i].target, target);
    EXPECT_EQ(answers[i], "HTTP 200 " + target);
  }
  EXPECT_EQ(server.Accepted(), 1u);
  EXPECT_EQ(pool->ConnectionsOpened(), 1u);
}

// Many more callers than connections, each sending many requests: every
// answer reaches the caller that asked, and no more connections are opened
// than allowed.
TEST(ConnectionPoolTest, CallersBeyondTheLimitEachGetTheirOwnAnswers) {
  TestHttpServer server({});
  auto pool = MakePool(server.Url(), {.max_connections = 3});
  constexpr int kCallers = 24;
  constexpr int kRequests = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const std::string target = "/caller/" + std::to_string(t) + "/" + std::to_string(i);
        if (TextOf(pool->Send(Get(target))) != "HTTP 200 " + target) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kCallers * kRequests));
  EXPECT_LE(server.Accepted(), 3u);
  EXPECT_EQ(pool->Resolutions(), 1u);
}

// What the first answer says about its connection decides whether the second
// request goes over the same one, whatever the second one's method.
TEST(ConnectionPoolTest, ConnectionReusedOnlyWhileTheServerKeepsIt) {
  struct Case {
    const char* name;
    Reply first;
    std::size_t connections;
  };
  const http::HttpRequest post{.method = "POST", .target = "/second", .headers = {}, .body = "{}"};
  for (const http::HttpRequest& second : {Get("/second"), post}) {
    for (const Case& c : {Case{"kept alive", Reply{}, 1}, Case{"Connection: close", Reply{.keep_alive = false}, 2},
                          Case{"closed by the server while idle", Reply{.close_after = true}, 2}}) {
      SCOPED_TRACE(std::string(c.name) + ", then a " + std::string(second.method));
      TestHttpServer server(
          {.handler = [&](const ServedRequest& request) { return request.target == "/first" ? c.first : Reply{}; }});
      auto pool = MakePool(server.Url());
      EXPECT_EQ(TextOf(pool->Send(Get("/first"))), "HTTP 200 /first");
      // The server's close has reached the idle connection before it is asked
      // for again.
      TestHttpServer::WaitFor([&] { return server.ClosedByServer() == c.connections - 1; });
      EXPECT_EQ(TextOf(pool->Send(second)), "HTTP 200 /second");
      EXPECT_EQ(server.Accepted(), c.connections);
      EXPECT_EQ(pool->ConnectionsOpened(), c.connections);
      const auto seen = server.Requests();
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].method, second.method);
      EXPECT_EQ(seen[1].connection, c.connections);
    }
  }
}

// SendBoth puts both requests on the wire before it reads either answer: the
// second reaches the server while the first is held unanswered. With one
// connection allowed it sends them one after the other instead of waiting
// for a second connection that can never come. Answers come back in the
// requests' order, whatever each one is.
TEST(ConnectionPoolTest, SendBothHasBothRequestsUnderWayAtOnce) {
  struct Case {
    const char* name;
    std::size_t max_connections;
    bool at_once;
  };
  for (const Case& c : {Case{"two connections", 2, true}, Case{"one connection", 1, false}}) {
    SCOPED_TRACE(c.name);
    TestHttpServer server({.handler = [](const ServedRequest& request) {
      if (request.target == "/guild") return Reply{.status = 404, .body = "unknown guild"};
      return Reply{.hold = request.target == "/channel"};
    }});
    auto pool = MakePool(server.Url(), {.max_connections = c.max_connections});
    // A connection left idle from before, as a worker's would be.
    EXPECT_EQ(TextOf(pool->Send(Get("/warm"))), "HTTP 200 /warm");
    std::pair<std::string, std::string> answers;
    std::thread caller([&] {
      auto both = pool->SendBoth(Get("/channel"), Get("/guild"));
      answers = {TextOf(both.first), TextOf(both.second)};
    });
    // Both under way while the first is held, or only the first.
    TestHttpServer::WaitFor([&] { return server.Requests().size() == (c.at_once ? 3u : 2u); });
    server.ReleaseHeld();
    caller.join();
    EXPECT_EQ(answers.first, "HTTP 200 /channel");
    EXPECT_EQ(answers.second, "HTTP 404 unknown guild");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    std::set<std::string> targets{seen[1].target, seen[2].target};  // read on two threads: in either order
    EXPECT_EQ(targets, (std::set<std::string>{"/channel", "/guild"}));
    if (!c.at_once) {
      EXPECT_EQ(seen[1].target, "/channel");
    }
    EXPECT_EQ(server.Accepted(), c.max_connections);
  }
}

// Over TLS: the request and its answer, the connection kept for the next
// ones, SNI naming the host.
TEST(ConnectionPoolTest, TlsExchangeKeepsItsConnection) {
  TestHttpServer server({.tls = Certificate().Files()});
  auto pool = MakePool(server.Url("localhost"), {.extra_ca_file = Certificate().CaFile()});
  auto post = Get("/api/v10/channels/1/messages");
  post.method = "POST";
  post.body = R"({"content":"over TLS"})";
  EXPECT_EQ(TextOf(pool->Send(post)), "HTTP 200 /api/v10/channels/1/messages");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TextOf(pool->Send(Get("/again"))), "HTTP 200 /again");
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"content":"over TLS"})");
  EXPECT_EQ(server.Accepted(), 1u);
  EXPECT_EQ(pool->ConnectionsOpened(), 1u);
  EXPECT_EQ(server.ServerNames(), std::vector<std::string>{"localhost"});
}

// The certificate must name the host the pool was given and come from a
// trusted CA; nothing is sent otherwise.
TEST(ConnectionPoolTest, TlsServerNotTrustedIsRefused) {
  struct Case {
    const char* name;
    const char* host;
    std::string ca_file;
    const char* error;
  };
  const std::string missing = "/nonexistent/halcy-ca.pem";
  for (const Case& c :
       {Case{"a host the certificate does not name", "127.0.0.1", Certificate().CaFile(),
             "TLS handshake with 127.0.0.1: certificate verify failed"},
        Case{"a CA the pool does not trust", "localhost", "",
             "TLS handshake with localhost: certificate verify failed"},
        Case{"a CA file that cannot be read", "localhost", missing, "reading the CA file /nonexistent/halcy-ca.pem"}}) {
    SCOPED_TRACE(c.name);
    TestHttpServer server({.tls = Certificate().Files()});
    auto pool = MakePool(server.Url(c.host), {.extra_ca_file = c.ca_file});
    const auto refused = pool->Send(Get("/secret"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text.rfind(c.error, 0), 0u) << refused.error().text;
    EXPECT_FALSE(refused.error().maybe_processed);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(pool->ConnectionsOpened(), 0u);
  }
}

// Answers framed every way, over plain and TLS connections: each is read
// whole, and the connection is kept only when the answer allows it and
// nothing came beyond it (an answer never reads as the next one's).
TEST(ConnectionPoolTest, AnswersReadWhateverTheirFraming) {
  const std::string large(100'000, 'b');  // takes more than one read
  std::string large_chunked;
  for (std::size_t at = 0; at < large.size(); at += 30'000) {
    const auto piece = large.substr(at, 30'000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    large_chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  // An answer that fills one TLS record exactly (16 KiB of text), with bytes
  // beyond it: over TLS those come in a record of their own, which the TLS
  // layer may already hold when the answer is read.
  const std::string record_head = "HTTP/1.1 200 OK\r\nContent-Length: 16342\r\n\r\n";
  const std::string record_body(16'384 - record_head.size(), 'r');
  struct Case {
    const char* name;
    Reply first;
    std::string answer;
    std::size_t connections;  // after the second request
    // Over TLS when it differs: a close without TLS's close_notify could be
    // an attacker's cut, so it does not end a body.
    std::string tls_answer = {};
  };
  const Case cases[] = {
      {"chunked", Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n"},
       "HTTP 200 abc", 1},
      {"large chunked",
       Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + large_chunked + "0\r\n\r\n"},
       "HTTP 200 " + large, 1},
      {"interim answer first",
       Reply{.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}, "HTTP 201 ok",
       1},
      {"until the server closes", Reply{.close_after = true, .raw = "HTTP/1.1 200 OK\r\n\r\nto the end"},
       "HTTP 200 to the end", 2, "reading the answer: stream truncated"},
      {"bytes beyond the answer",
       Reply{.raw = "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nforge"}, "HTTP 204 ",
       2},
      {"HTTP/1.0", Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, "HTTP 200 ok", 2},
      {"bytes beyond a record-sized answer",
       Reply{.raw = record_head + record_body + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nforge"},
       "HTTP 200 " + record_body, 2},
  };
  for (const bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? " over TLS" : ""));
      TestServerOptions server_options{
          .handler = [&](const ServedRequest& request) { return request.target == "/first" ? c.first : Reply{}; }};
      if (tls) server_options.tls = Certificate().Files();
      TestHttpServer server(server_options);
      auto pool =
          MakePool(server.Url(tls ? "localhost" : "127.0.0.1"), {.extra_ca_file = tls ? Certificate().CaFile() : ""});
      EXPECT_EQ(TextOf(pool->Send(Get("/first"))), tls && !c.tls_answer.empty() ? c.tls_answer : c.answer);
      // Bytes beyond an answer can only be seen once they have come: the
      // server may write them a moment after the answer itself.
      TestHttpServer::WaitFor([&] { return server.AnswersWritten() >= 1; });
      EXPECT_EQ(TextOf(pool->Send(Get("/second"))), "HTTP 200 /second");
      EXPECT_EQ(pool->ConnectionsOpened(), c.connections);
    }
  }
}

// An answer that cannot be read fails the request as maybe processed, and
// its connection is not used again.
TEST(ConnectionPoolTest, UnreadableAnswerFailsItsRequest) {
  struct Case {
    const char* name;
    Reply first;
    const char* error;
  };
  for (const Case& c :
       {Case{"not HTTP", Reply{.raw = "SSH-2.0-OpenSSH_9.2\r\n"}, "reading the answer: bad status line"},
        Case{"conflicting lengths", Reply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
             "reading the answer: conflicting Content-Length"},
        Case{"cut short", Reply{.close_after = true, .raw = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab"},
             "reading the answer: partial message"}}) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(
        {.handler = [&](const ServedRequest& request) { return request.target == "/first" ? c.first : Reply{}; }});
    auto pool = MakePool(server.Url());
    const auto failed = pool->Send(Get("/first"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, c.error);
    EXPECT_TRUE(failed.error().maybe_processed);
    EXPECT_EQ(TextOf(pool->Send(Get("/second"))), "HTTP 200 /second");
    EXPECT_EQ(pool->ConnectionsOpened(), 2u);
  }
}

// A request whose header would break its shape is not sent at all, and its
// connection carries the next request.
TEST(ConnectionPoolTest, RequestThatCannotBeWrittenIsNotSent) {
  TestHttpServer server({});
  auto pool = MakePool(server.Url());
  EXPECT_EQ(TextOf(pool->Send(Get("/first"))), "HTTP 200 /first");
  auto broken = Get("/broken");
  broken.headers = {{"X-Audit-Log-Reason", "line\r\nX-Injected: 1"}};
  const auto refused = pool->Send(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "sending the request: the value of X-Audit-Log-Reason holds a line break or a NUL");
  EXPECT_FALSE(refused.error().maybe_processed);
  EXPECT_EQ(TextOf(pool->Send(Get("/next"))), "HTTP 200 /next");
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/next");
  EXPECT_EQ(pool->ConnectionsOpened(), 1u);
}

// The pool's end: a caller waiting for a connection is told the client is
// shutting down, and one blocked in its exchange is woken at once although
// its deadline is far off.
TEST(ConnectionPoolTest, ShutdownEndsWaitingAndBusyCalls) {
  TestHttpServer server({.handler = [](const ServedRequest&) { return Reply{.hold = true}; }});
  auto pool = MakePool(server.Url(), {.max_connections = 1, .request_timeout = 3600s});
  auto* sender = pool.get();
  std::optional<std::expected<http::HttpResponse, http::TransportError>> busy, waiting;
  std::thread busy_caller([&] { busy = sender->Send(Get("/busy")); });
  TestHttpServer::WaitFor([&] { return server.Requests().size() == 1; });
  std::thread waiting_caller([&] { waiting = sender->Send(Get("/waiting")); });
  TestHttpServer::WaitFor([&] { return pool->Waiting() == 1; });
  pool.reset();
  busy_caller.join();
  waiting_caller.join();
  ASSERT_TRUE(busy && waiting);
  ASSERT_FALSE(*busy);
  EXPECT_EQ(busy->error().text, "the Discord client is shutting down");
  ASSERT_FALSE(*waiting);
  EXPECT_EQ(waiting->error().text, "the Discord client is shutting down");
  EXPECT_FALSE(waiting->error().maybe_processed);
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace halcy::testing
