// The HTTP server on a real socket: routes, methods, HEAD, addresses, and a
// second listener beside the first.
#include "internal/web/http_server.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/http_get.hpp"
#include "tests/support/io_thread.hpp"

namespace halcy::web {
namespace {

using testing::HttpFetch;

// Gives each test a fresh server with three routes, on a free loopback port.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(io_.io());
    server_->Handle("/hello", [](const HttpRequest& request) {
      return HttpResponse{.status = 200, .body = "hello " + std::string(request.query) + "\n"};
    });
    server_->Handle("/teapot", [](const HttpRequest&) {
      return HttpResponse{.status = 418, .content_type = "text/x-tea", .body = "short and stout\n"};
    });
    // The return type is spelled out because a body that only throws would be deduced as void.
    server_->Handle("/throws", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); });
    auto port = server_->Listen("127.0.0.1:0");
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
    // port 0.
    ASSERT_TRUE(port) << port.error().text();
    port_ = *port;
  }

  // Declared before the server so that it is destroyed after it, as the server runs on its io.
  testing::IoThread io_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
};

// The target is cut at the question mark: /hello?name=x&y finds the route /hello and hands it
// name=x&y. Paths match whole, so /hello/ is a 404, while a known path with a wrong method is a
// 405.
TEST_F(HttpServerTest, AnswersByPathAndMethod) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/hello", 200, "hello \n"},
      {"GET", "/hello?name=x&y", 200, "hello name=x&y\n"},
      {"GET", "/teapot", 418, "short and stout\n"},
      {"GET", "/hello/", 404, "not found\n"},
      {"GET", "/", 404, "not found\n"},
      {"POST", "/hello", 405, "method not allowed\n"},
      {"DELETE", "/teapot", 405, "method not allowed\n"},
      {"GET", "/throws", 500, "internal error\n"},
  };
  for (const auto& c : cases) {
    auto answer = HttpFetch("127.0.0.1", port_, c.target, c.method);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
  }
  EXPECT_EQ(HttpFetch("127.0.0.1", port_, "/teapot").headers["content-type"], "text/x-tea");
}

TEST_F(HttpServerTest, HeadGivesTheLengthWithoutTheBody) {
  auto answer = HttpFetch("127.0.0.1", port_, "/teapot", "HEAD");
  EXPECT_EQ(answer.status, 418);
  // "short and stout" and its line break make 16 bytes, the length a GET would have sent.
  EXPECT_EQ(answer.headers["content-length"], "16");
  EXPECT_EQ(answer.body, "");
}

TEST_F(HttpServerTest, ALaterListenerAndRouteJoinTheSameServer) {
  auto second = server_->Listen("127.0.0.1:0");
  ASSERT_TRUE(second);
  // With equal ports the loop below would ask the same listener twice.
  ASSERT_NE(*second, port_);
  // Added while both listeners are already open: routes belong to the server, not to a listener.
  server_->Handle("/added", [](const HttpRequest&) { return HttpResponse{.body = "later\n"}; });
  for (auto port : {port_, *second}) {
    EXPECT_EQ(HttpFetch("127.0.0.1", port, "/added").body, "later\n");
    EXPECT_EQ(HttpFetch("127.0.0.1", port, "/hello").status, 200);
  }
}

// The host must be a numeric address, so localhost is refused like an empty host. 65536 is one
// past the highest port, and a bracketed host still needs a colon before its port.
TEST_F(HttpServerTest, RefusesAddressesItCannotUse) {
  for (const std::string address : {"", "9464", "127.0.0.1", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:65536",
                                    "localhost:9464", "[::1]9464", ":9464", "256.0.0.1:80"}) {
    EXPECT_FALSE(server_->Listen(address)) << address;
  }
  // A port already taken.
  EXPECT_FALSE(server_->Listen("127.0.0.1:" + std::to_string(port_)));
}

TEST(HttpServerOthersTest, TakesEveryMethodWithItsBodyAndHeadersAndAnswersFromAnotherThread) {
  testing::IoThread io;
  HttpServer server(io.io(), HttpServerOptions{.max_body_bytes = 64});
  server.Handle("/fixed", [](const HttpRequest&) { return HttpResponse{.body = "fixed\n"}; });
  std::vector<std::jthread> workers;
  std::mutex workers_mutex;
  // The handler only starts a worker and returns. The request and the reply are moved into that
  // thread, which answers after the handler is done.
  server.HandleOthers([&](FullRequest request, Reply reply) {
    std::lock_guard lock(workers_mutex);
    workers.emplace_back([request = std::move(request), reply = std::move(reply)] {
      // The headers are a list of pairs, so Set-Cookie can stand twice. The request's Cookie
      // header is looked up in lower case.
      reply(FullResponse{
          .status = 201,
          .headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Seen", request.headers.at("cookie")}},
          .body = request.method + " " + request.path + " " + request.query + " " + request.body});
    });
  });
  auto port = server.Listen("127.0.0.1:0");
  ASSERT_TRUE(port);
  auto answer =
      testing::HttpSend("127.0.0.1", *port, "POST", "/forms/x?y=1",
                        {{"Cookie", "s=abc"}, {"Content-Type", "application/x-www-form-urlencoded"}}, "csrf=t&v=2");
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "POST /forms/x y=1 csrf=t&v=2");
  EXPECT_EQ(answer.headers["x-seen"], "s=abc");
  // The worker set no content type, so this is the default.
  EXPECT_EQ(answer.headers["content-type"], "text/html; charset=utf-8");
  // A route of its own still answers its path; a body over the bound is not taken.
  EXPECT_EQ(HttpFetch("127.0.0.1", *port, "/fixed").body, "fixed\n");
  // One byte over max_body_bytes; the client is left with 0 instead of an HTTP status.
  EXPECT_EQ(testing::HttpSend("127.0.0.1", *port, "POST", "/big", {}, std::string(65, 'x')).status, 0);
  std::lock_guard lock(workers_mutex);
  // Clearing joins the threads while the locals still exist. The workers never take the mutex, so
  // joining them under the lock cannot hang.
  workers.clear();
}

// The brackets around an IPv6 host are not part of the result, and port 0 is accepted.
TEST(SplitHostPortTest, ReadsHostAndPort) {
  auto v4 = SplitHostPort("127.0.0.1:9464");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->first, "127.0.0.1");
  EXPECT_EQ(v4->second, 9464);
  auto v6 = SplitHostPort("[::1]:0");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->first, "::1");
  EXPECT_EQ(v6->second, 0);
}

}  // namespace
}  // namespace halcy::web
