// Rate limits against a stand-in that enforces them: requests wait for their
// bucket (or the global limit) instead of failing.
#include <atomic>
#include <thread>

#include <boost/json/parse.hpp>

#include "tests/discord_http/fixture.hpp"

namespace halcy::testing {
namespace {

namespace http = discord::http;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

class RateLimitTest : public StandinTest {};

// Runs calls from several threads; returns how many failed.
int Burst(int threads, int per_thread, const std::function<bool(int)>& call) {
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        if (!call(t * per_thread + i)) ++failures;
      }
    });
  }
  for (auto& thread : pool) thread.join();
  return failures;
}

// Interaction routes are limited per interaction token: a long-running bot
// meets a new bucket for every slash command. Buckets whose window is over
// are forgotten, so their count (and the tokens in their keys) stays bounded.
TEST(RateLimiter, BucketsOfEndedWindowsAreForgotten) {
  http::RateLimiter limiter(1'000'000);
  http::RateLimitAnswer answer;
  answer.status = 200;
  answer.bucket = "interaction";
  answer.limit = 5;
  answer.remaining = 4;
  answer.reset_after = 0.001;
  for (int i = 0; i < 2000; ++i) {
    const auto ticket = limiter.Acquire("POST /interactions/{interaction_id}/{interaction_token}/callback",
                                        "token-" + std::to_string(i));
    limiter.Complete(ticket, &answer);
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LT(limiter.Buckets(), 600u);
}

// Background requests (a flood of reminder deliveries) take at most four
// fifths of the global limit: with their share of the window taken, the next
// background request waits while another's request goes at once, and the
// background one goes once the window moves on.
TEST(RateLimiter, BackgroundRequestsLeaveAFifthOfTheGlobalLimitToTheOthers) {
  // The limiter's clock stands still until the test moves it: every send
  // below falls in one window however slowly the machine runs.
  std::atomic<Clock::time_point> now{Clock::time_point(std::chrono::hours(1))};
  http::RateLimiter limiter(10, [&now] { return now.load(); });
  http::RateLimitAnswer answer;
  answer.status = 200;  // no bucket headers: only the global limit counts
  auto send = [&](http::Priority priority) {
    limiter.Complete(limiter.Acquire("GET /channels/{channel_id}", "1", false, false, priority), &answer);
  };
  for (int i = 0; i < 8; ++i) send(http::Priority::Background);

  std::atomic<bool> background_sent{false};
  std::thread background([&] {
    send(http::Priority::Background);
    background_sent = true;
  });
  // Until the ninth either waits or went.
  while (limiter.Waiting() == 0 && !background_sent) std::this_thread::yield();
  EXPECT_FALSE(background_sent) << "the ninth background request went in the same window";
  send(http::Priority::Interactive);
  EXPECT_FALSE(background_sent) << "the interactive request waited for the background one";
  EXPECT_EQ(limiter.Waiting(), 1u);
  // The window passes: the held one goes with the next request.
  now = now.load() + std::chrono::seconds(1);
  send(http::Priority::Interactive);
  background.join();
  EXPECT_TRUE(background_sent);
  EXPECT_EQ(limiter.Waiting(), 0u);
}

TEST_F(RateLimitTest, BurstOnOneBucketWaitsInsteadOfFailing) {
  // Short windows, so that forty of them pass in a few seconds.
  constexpr std::chrono::milliseconds kWindow{100};
  server_->faults().LimitBucket("GET", "/channels/{channel_id}", 5, kWindow);
  const auto start = Clock::now();
  const int failures = Burst(8, 25, [&](int) { return bool(http::GetChannel(*client_, ids::kGeneral)); });
  const auto windows = (Clock::now() - start) / kWindow + 1;
  EXPECT_EQ(failures, 0);
  const auto log = server_->Requests();
  int answered = 0, limited = 0;
  for (const auto& request : log) {
    if (request.status == 200) ++answered;
    if (request.status == 429) ++limited;
  }
  EXPECT_EQ(answered, 200);
  EXPECT_LE(limited, windows) << "at most one 429 per bucket window";
  EXPECT_GE(windows, 40);  // 200 requests at 5 a window cannot go faster
}

TEST_F(RateLimitTest, MajorParameterSplitsTheBucket) {
  // Three a window per channel: three requests to each of two channels fit in
  // one window only if the limiter keeps the channels apart.
  server_->faults().LimitBucket("GET", "/channels/{channel_id}", 3, std::chrono::seconds(5));
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(http::GetChannel(*client_, ids::kGeneral));
    ASSERT_TRUE(http::GetChannel(*client_, ids::kReadOnly));
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(server_->TooManyRequestsSent().empty());
}

TEST_F(RateLimitTest, GlobalLimitKeptByTheClient) {
  server_->faults().LimitGlobal(20, std::chrono::seconds(1));
  auto options = ClientOptions();
  // Well under the server's limit: requests that queue up on a loaded machine
  // may reach the server closer together than they left the client.
  options.global_limit_per_second = 12;
  auto client = MakeClient(options);
  const std::vector<std::function<bool()>> calls = {
      [&] { return bool(http::GetChannel(*client, ids::kGeneral)); },
      [&] { return bool(http::GetUser(*client, ids::kBob)); },
      [&] { return bool(http::GetGuild(*client, ids::kGuild)); },
      [&] { return bool(http::GetGuildMember(*client, ids::kGuild, ids::kAlice)); },
  };
  const int failures = Burst(6, 10, [&](int i) { return calls[i % calls.size()](); });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server_->TooManyRequestsSent()["global"], 0);
}

TEST_F(RateLimitTest, GlobalTooManyRequestsPausesAndRecovers) {
  // The client believes it may send far more than the server allows.
  server_->faults().LimitGlobal(10, std::chrono::seconds(1));
  auto options = ClientOptions();
  options.global_limit_per_second = 1000;
  auto client = MakeClient(options);
  const int failures =
      Burst(5, 6, [&](int i) { return bool(http::GetUser(*client, i % 2 ? ids::kBob : ids::kAlice)); });
  EXPECT_EQ(failures, 0);
  EXPECT_GT(server_->TooManyRequestsSent()["global"], 0);
  EXPECT_GT(client->Limiter().TooManyRequestsSeen().at("global"), 0);
}

// Requests waiting on one bucket go in the order they arrived: with one
// request a window, the server sees them exactly in that order.
TEST_F(RateLimitTest, WaitersOnABucketGoInArrivalOrder) {
  server_->faults().LimitBucket("GET", "/channels/{channel_id}", 1, std::chrono::milliseconds(40));
  ASSERT_TRUE(http::GetChannel(*client_, ids::kGeneral));  // learns the bucket
  constexpr int kWaiters = 12;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      http::Request request{discord::http::routes::kGetChannel, {ids::kGeneral}};
      request.query.emplace_back("n", std::to_string(i));
      EXPECT_TRUE(client_->Send(request));
    });
    // The next one arrives only once this one waits or has gone out.
    while (client_->Limiter().Waiting() + server_->Requests().size() - 1 < static_cast<std::size_t>(i) + 1) {
      std::this_thread::yield();
    }
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> order;
  for (const auto& request : server_->Requests()) {
    if (request.status == 200 && request.target.find("n=") != std::string::npos) {
      order.push_back(request.target.substr(request.target.find("n=") + 2));
    }
  }
  std::vector<std::string> arrival;
  for (int i = 0; i < kWaiters; ++i) arrival.push_back(std::to_string(i));
  EXPECT_EQ(order, arrival);
}

// A channel's messages reach Discord in the order they were sent, also when
// a window opens for several at once and some answers come late.
TEST_F(RateLimitTest, AChannelsMessagesGoOneAtATimeInTheOrderSent) {
  server_->faults().LimitBucket("POST", "/channels/{channel_id}/messages", 4, std::chrono::milliseconds(100));
  server_->faults().Delay("POST", "/channels/{channel_id}/messages", std::chrono::milliseconds(5));
  constexpr int kMessages = 16;
  std::vector<std::thread> threads;
  for (int i = 0; i < kMessages; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_TRUE(http::CreateMessage(*client_, ids::kGeneral, boost::json::object{{"content", std::to_string(i)}}));
    });
    // The next one is sent only once this one waits or has gone out.
    while (client_->Limiter().Waiting() + server_->Requests().size() < static_cast<std::size_t>(i) + 1) {
      std::this_thread::yield();
    }
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> order;
  for (const auto& request : server_->Requests()) {
    if (request.status == 200) order.push_back(boost::json::parse(request.body).at("content").as_string().c_str());
  }
  std::vector<std::string> sent;
  for (int i = 0; i < kMessages; ++i) sent.push_back(std::to_string(i));
  EXPECT_EQ(order, sent);
}

// Discord's global limit is below the configured one: after the first global
// 429 the client keeps to what went through, instead of drawing a burst of
// 429s in every window.
TEST_F(RateLimitTest, GlobalTooManyRequestsLowersTheRateForLaterWindows) {
  server_->faults().LimitGlobal(4, std::chrono::seconds(1));
  auto options = ClientOptions();
  options.global_limit_per_second = 20;
  auto client = MakeClient(options);
  constexpr int kThreads = 8;
  const int failures =
      Burst(kThreads, 2, [&](int i) { return bool(http::GetUser(*client, i % 2 ? ids::kBob : ids::kAlice)); });
  EXPECT_EQ(failures, 0);
  // Only requests already on their way when the first 429 came back may draw
  // one (at most one per thread); once the pause is over and requests go
  // through again, none does: 16 requests at 4 a second would otherwise draw
  // about 4 in every window.
  const int global = server_->TooManyRequestsSent()["global"];
  EXPECT_GE(global, 1);
  EXPECT_LE(global, kThreads);
  bool limited = false, recovered = false;
  int after_recovery = 0;
  for (const auto& request : server_->Requests()) {
    if (request.status == 429) {
      limited = true;
      if (recovered) ++after_recovery;
    } else if (limited) {
      recovered = true;
    }
  }
  EXPECT_EQ(after_recovery, 0);
}

TEST_F(RateLimitTest, SharedScopeTooManyRequestsIsWaitedOut) {
  server_->faults().FailRoute(
      "POST", "/channels/{channel_id}/messages", 429,
      json::object{
          {"message", "The resource is being rate limited."}, {"retry_after", 0.3}, {"global", false}, {"code", 0}},
      1, {{"X-RateLimit-Scope", "shared"}, {"Retry-After", "1"}});
  const auto start = Clock::now();
  auto sent = http::CreateMessage(*client_, ids::kGeneral, {{"content", "after the wait"}});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(client_->Limiter().TooManyRequestsSeen().at("shared"), 1);
  EXPECT_EQ(world_->ChannelMessages(ids::kGeneral).size(), 1u);
}

TEST_F(RateLimitTest, EveryAnswerCarriesRateLimitHeaders) {
  ASSERT_TRUE(http::GetUser(*client_, ids::kBob));
  ASSERT_FALSE(http::GetUser(*client_, "999"));
  ASSERT_TRUE(http::CreateMessage(*client_, ids::kGeneral, {{"content", "x"}}));
  const auto log = server_->Requests();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& request : log) {
    SCOPED_TRACE(request.target);
    for (const char* name : {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset",
                             "X-RateLimit-Reset-After", "X-RateLimit-Bucket"}) {
      EXPECT_TRUE(request.answer_headers.contains(name)) << name;
    }
  }
  // Two users, one bucket; another route, another bucket.
  EXPECT_EQ(log[0].answer_headers.at("X-RateLimit-Bucket"), log[1].answer_headers.at("X-RateLimit-Bucket"));
  EXPECT_NE(log[0].answer_headers.at("X-RateLimit-Bucket"), log[2].answer_headers.at("X-RateLimit-Bucket"));
}

}  // namespace
}  // namespace halcy::testing
