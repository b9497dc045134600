// REST round trips per second against the Discord stand-in on loopback, from
// 1 and from 16 threads, through the whole client: rate limiter, pooled
// keep-alive connections, JSON parsing of the answer.
//
//   build/bench/discord_http/discord_http_bench [seconds per run]
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "discord/http/client.hpp"
#include "discord/http/operations.hpp"
#include "standin/rest_server.hpp"
#include "standin/world.hpp"

namespace {

using namespace halcy;
using Clock = std::chrono::steady_clock;

// Totals of one measurement over its threads; requests includes the failed ones.
struct Run {
  long requests = 0;
  long failures = 0;
  double seconds = 0;
};

template <class Call>
Run Measure(int threads, std::chrono::duration<double> length, Call call) {
  std::atomic<long> requests{0}, failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      long mine = 0, failed = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!call(t)) ++failed;
        ++mine;
      }
      requests += mine;
      failures += failed;
    });
  }
  std::this_thread::sleep_for(length);
  stop = true;
  for (auto& thread : pool) thread.join();
  return {requests.load(), failures.load(), std::chrono::duration<double>(Clock::now() - start).count()};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  standin::World world("bench-token", {.id = "100", .username = "bench", .discriminator = "0001"});
  (void)world.AddUser({.id = "200", .username = "owner"});
  (void)world.AddGuild({.id = "1000", .name = "Bench", .owner_id = "200"});
  (void)world.AddMember("1000", {.user_id = "100"});
  (void)world.AddMember("1000", {.user_id = "200"});
  (void)world.AddChannel("1000", {.id = "2000", .name = "general"});

  standin::RestServerOptions server_options;
  server_options.default_bucket_limit = 1'000'000'000;  // measure the path, not the limits
  standin::RestServer server(world, server_options);

  discord::http::ClientOptions options;
  options.token = "bench-token";
  options.base_url = server.BaseUrl();
  options.global_limit_per_second = 0;  // unlimited: the setting raised for the benchmark
  options.max_connections = 16;
  auto client = discord::http::Client::Create(options);
  if (!client) {
    fmt::print(stderr, "{}\n", client.error().text());
    return 1;
  }
  auto& c = **client;

  fmt::print("{:<34} {:>7} {:>12} {:>9}\n", "operation", "threads", "round trips/s", "failures");
  for (int threads : {1, 16}) {
    const auto get = Measure(threads, std::chrono::duration<double>(seconds),
                             [&](int) { return bool(discord::http::GetChannel(c, "2000")); });
    fmt::print("{:<34} {:>7} {:>12.0f} {:>9}\n", "Get Channel", threads, get.requests / get.seconds, get.failures);
    const auto post = Measure(threads, std::chrono::duration<double>(seconds), [&](int) {
      return bool(discord::http::CreateMessage(c, "2000", {{"content", "benchmark message"}}));
    });
    fmt::print("{:<34} {:>7} {:>12.0f} {:>9}\n", "Create Message", threads, post.requests / post.seconds,
               post.failures);
  }
  fmt::print("connections opened by the client: {}\n", c.ConnectionsOpened());
  return 0;
}
