// /readyz's judgement, and the three operator routes over a real socket.
#include "internal/web/endpoints.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/http_get.hpp"
#include "tests/support/io_thread.hpp"

namespace halcy::web {
namespace {

using namespace std::chrono_literals;

// The gateway is judged before the database: with shard 0 down and no answer yet, only the shard
// is named. An answer 30 s old still passes and one of 31 s does not. Shards are named by their
// own number, not by their place in the list, hence "2, 4".
TEST(NotReadyReasonTest, NamesWhatIsNotReady) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    std::vector<ShardLiveness> shards;
    std::optional<std::chrono::steady_clock::time_point> answer;
    std::string reason;
  };
  // All ages are taken from the one now that is also passed in, so the 30 s and 31 s rows are
  // exact however slowly the test runs.
  const std::vector<Case> cases = {
      {{{0, true}}, now - 1s, ""},
      {{{0, true}, {1, true}}, now - 30s, ""},
      {{}, now, "the gateway is not open"},
      {{{0, true}, {1, false}}, now, "gateway shard 1 not ready"},
      {{{2, false}, {3, true}, {4, false}}, now, "gateway shard 2, 4 not ready"},
      {{{0, false}}, std::nullopt, "gateway shard 0 not ready"},
      {{{0, true}}, std::nullopt, "the database has not answered yet"},
      {{{0, true}}, now - 31s, "the database has not answered for 31 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NotReadyReason({.shards = c.shards, .database_answer = c.answer, .now = now}), c.reason) << c.reason;
  }
}

TEST(OperatorEndpointsTest, ServeMetricsHealthAndReadiness) {
  testing::IoThread io;
  metrics::Metrics metrics;
  std::mutex mutex;
  // The empty now is filled in by the callback each time the facts are asked for.
  ReadinessFacts facts{.shards = {{0, true}}, .database_answer = std::chrono::steady_clock::now(), .now = {}};
  HttpServer server(io.io());
  AddOperatorEndpoints(server, metrics, [&] {
    // Facts are read for a request while the test thread may change them, so both sides take this
    // mutex.
    std::lock_guard lock(mutex);
    ReadinessFacts now = facts;
    now.now = std::chrono::steady_clock::now();
    return now;
  });
  // Port 0 lets the system choose a free port, which Listen gives back.
  auto port = server.Listen("127.0.0.1:0");
  ASSERT_TRUE(port);

  auto health = testing::HttpFetch("127.0.0.1", *port, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  auto ready = testing::HttpFetch("127.0.0.1", *port, "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready\n");
  {
    // The lock ends with this block, before the next fetch. Held any longer, it would block the
    // callback that the answer waits for.
    std::lock_guard lock(mutex);
    facts.shards[0].live = false;
  }
  auto not_ready = testing::HttpFetch("127.0.0.1", *port, "/readyz");
  EXPECT_EQ(not_ready.status, 503);
  EXPECT_EQ(not_ready.body, "gateway shard 0 not ready\n");
  // Health does not follow readiness: it stays 200 while a shard is down.
  EXPECT_EQ(testing::HttpFetch("127.0.0.1", *port, "/healthz").status, 200);

  auto scraped = testing::HttpFetch("127.0.0.1", *port, "/metrics");
  EXPECT_EQ(scraped.status, 200);
  EXPECT_EQ(scraped.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(scraped.body.find("halcy_build_info{"), std::string::npos);
  EXPECT_NE(scraped.body.find("process_start_time_seconds "), std::string::npos);
}

}  // namespace
}  // namespace halcy::web
