#pragma once
// Discord's rate limits on the client side.
//
// Per-route buckets: a route's bucket is learnt from the X-RateLimit-Bucket
// header of its first answer, and its state is kept per bucket and major
// parameter value (channel_id, guild_id, webhook_id). Until a route's bucket
// is known, one request at a time goes out on it. Within a window the limiter
// counts the requests it let go and never lets more go than the answers allow;
// when none remain, callers wait on a condition variable until the window
// resets. A 429 closes the bucket for retry_after (scope user or shared) or
// pauses every request (scope global).
//
// The global limit: at most N requests in any one second (sliding), N being
// 50 unless the bot has been granted more.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace halcy::discord::http {

// What an answer says about rate limits (absent headers stay empty).
struct RateLimitAnswer {
  int status = 0;
  std::optional<std::string> bucket;     // X-RateLimit-Bucket
  std::optional<int> limit;              // X-RateLimit-Limit
  std::optional<int> remaining;          // X-RateLimit-Remaining
  std::optional<double> reset;           // X-RateLimit-Reset (epoch seconds)
  std::optional<double> reset_after;     // X-RateLimit-Reset-After (seconds)
  std::optional<double> retry_after;     // retry_after of a 429 body, or Retry-After
  bool global = false;                   // X-RateLimit-Global, or "global": true
  std::string scope;                     // X-RateLimit-Scope: user, global or shared
};

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(int global_per_second = 50);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // One request's permission to go; hand it back to Complete.
  struct Ticket {
    std::string route_id;
    std::string major;
    std::string key;  // the bucket state it was counted against
  };

  // Blocks until a request on route_id (for this major parameter value) may
  // be sent, and counts it.
  Ticket Acquire(std::string_view route_id, std::string_view major);

  // Reports the answer to a request (nullptr when none came: the connection
  // failed). Wakes waiting callers.
  void Complete(const Ticket& ticket, const RateLimitAnswer* answer);

  // How many 429 answers have been reported, by scope ("user", "shared",
  // "global"; an answer without a scope counts as "user").
  std::map<std::string, int> TooManyRequestsSeen() const;

 private:
  struct Bucket {
    int limit = 1;
    int remaining = 1;                       // requests we may still let go
    std::optional<Clock::time_point> reset_at;
    double window = 0;                       // X-RateLimit-Reset of the current window
    bool awaiting_window = false;            // reset locally; next new window fixes reset_at
    int inflight = 0;
  };

  std::string KeyFor(std::string_view route_id, std::string_view major) const;
  bool GlobalAllows(Clock::time_point now, Clock::time_point* wake) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Route → learnt bucket hash; an empty hash means the route answers without
  // rate-limit headers and has no bucket.
  std::unordered_map<std::string, std::string> route_buckets_;
  std::unordered_map<std::string, Bucket> buckets_;
  int global_limit_;
  std::deque<Clock::time_point> recent_sends_;  // sends within the last second
  Clock::time_point global_paused_until_{};
  std::map<std::string, int> too_many_;
};

}  // namespace halcy::discord::http
