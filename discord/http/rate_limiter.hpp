#pragma once
// Discord's rate limits on the client side.
//
// Per-route buckets: a route's bucket is learnt from the X-RateLimit-Bucket
// header of its first answer, and its state is kept per bucket and major
// parameter value (channel_id, guild_id, webhook_id). Until a route's bucket
// is known, one request at a time goes out on it. Within a window the limiter
// counts the requests it let go and never lets more go than the answers allow.
// A 429 closes the bucket for retry_after (scope user or shared) or pauses
// every request (scope global).
//
// Waiting requests go in the order they arrived: each waits on a condition
// of its own and is woken when its turn comes (the first waiter of a bucket
// also when the bucket's window ends), never all of them at once. One held
// by the global limit sleeps until its own turn, which the sends already in
// the window tell. A request waits behind earlier ones on its own bucket
// only; the global limit lets them go in arrival order.
//
// The global limit: at most N requests in any one second (sliding), N being
// 50 unless the bot has been granted more. When Discord answers with a global
// 429 anyway, its limit is lower than N: after the pause the limiter keeps to
// what the last second let through (and a little more than a second per
// window), so that one pause is not followed by another burst of 429s. That
// lowered limit lapses after a minute without a global 429.
//
// Background requests (work nobody waits on, such as the delivery of due
// reminders) leave a fifth of the global limit to the others: one goes only
// while fewer than four fifths of the window's sends are taken, so that a
// flood of them never makes a member's command wait for a global turn. They
// keep their arrival order among themselves; a request of the others that
// arrives behind a background one held by that share goes first.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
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
  std::optional<std::string> bucket;  // X-RateLimit-Bucket
  std::optional<int> limit;           // X-RateLimit-Limit
  std::optional<int> remaining;       // X-RateLimit-Remaining
  std::optional<double> reset;        // X-RateLimit-Reset (epoch seconds)
  std::optional<double> reset_after;  // X-RateLimit-Reset-After (seconds)
  std::optional<double> retry_after;  // retry_after of a 429 body, or Retry-After
  bool global = false;                // X-RateLimit-Global, or "global": true
  std::string scope;                  // X-RateLimit-Scope: user, global or shared
};

// Whose request it is: a reply somebody waits for, or background work.
enum class Priority { Interactive, Background };

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the limiter reads the time: the steady clock, or one a test
  // moves. A caller that waits sleeps for the time its turn is away as this
  // clock tells (a second at most, then it looks again), so a clock that
  // stands still holds waiters until it moves or an answer comes.
  using Now = std::function<Clock::time_point()>;

  explicit RateLimiter(int global_per_second = 50, Now now = Clock::now);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // One request's permission to go; hand it back to Complete.
  struct Ticket {
    std::string route_id;
    std::string major;
    std::string key;  // the bucket state it was counted against
    Clock::time_point sent_at{};
  };

  // Blocks until a request on route_id (for this major parameter value) may
  // be sent, and counts it. again: the request went out before and was
  // answered 429; it waits ahead of every waiting request, which all came
  // after it.
  // in_order: no request goes on this bucket (and major parameter) while
  // another of it is under way, so the bucket's requests reach Discord in
  // the order they were let go.
  // priority Background: held while the share left to the others is taken.
  Ticket Acquire(std::string_view route_id, std::string_view major, bool again = false, bool in_order = false,
                 Priority priority = Priority::Interactive);

  // Reports the answer to a request (nullptr when none came: the connection
  // failed). Wakes waiting callers.
  void Complete(const Ticket& ticket, const RateLimitAnswer* answer);

  // How many 429 answers have been reported, by scope ("user", "shared",
  // "global"; an answer without a scope counts as "user").
  std::map<std::string, int> TooManyRequestsSeen() const;

  // How many callers wait in Acquire right now.
  std::size_t Waiting() const;
  // How many bucket states are kept (one per bucket and major parameter).
  std::size_t Buckets() const;

 private:
  struct Bucket {
    int limit = 1;
    int remaining = 1;  // requests we may still let go
    std::optional<Clock::time_point> reset_at;
    double window = 0;             // X-RateLimit-Reset of the current window
    bool awaiting_window = false;  // reset locally; next new window fixes reset_at
    int inflight = 0;
  };

  // A caller in Acquire, in the queue of arrival order.
  struct Waiter {
    std::string_view route_id;
    std::string_view major;
    bool in_order = false;
    Priority priority = Priority::Interactive;
    std::condition_variable wake;
    bool granted = false;
    std::string key;                   // set when granted
    Clock::time_point sleeps_until{};  // the deadline it waits with
    Clock::time_point due{};           // when its turn may come, as last seen
  };

  std::string KeyFor(std::string_view route_id, std::string_view major) const;
  Clock::duration GlobalWindow() const;
  // The global limit now (a learnt one if lower); 0 or less: none.
  int GlobalLimit() const;
  // Whether one more send fits in the window with `kept` of the limit's
  // sends left to others; *wake: when it may.
  bool GlobalAllows(Clock::time_point now, Clock::time_point* wake, int kept = 0);
  // *wake: when a request held by the global limit behind `ahead` others
  // may go, as the sends so far tell (GlobalAllows has pruned them).
  void GlobalTurn(Clock::time_point now, std::size_t ahead, Clock::time_point* wake) const;
  // Whether the bucket lets one more request go now; *wake: when it may.
  bool BucketAllows(Bucket& bucket, Clock::time_point now, Clock::time_point* wake);
  // Lets waiters go in arrival order while their buckets and the global
  // limit allow, and wakes each one let go (or whose turn came earlier than
  // it waits for).
  void Grant(Clock::time_point now);
  // Forgets buckets that hold nothing any more (no request under way, their
  // window over) once there are many: a bucket per interaction token or per
  // channel would otherwise stay for the life of the process.
  void ForgetIdleBuckets(Clock::time_point now);

  Now now_;
  mutable std::mutex mutex_;
  // Route → learnt bucket hash; an empty hash means the route answers without
  // rate-limit headers and has no bucket.
  std::unordered_map<std::string, std::string> route_buckets_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::size_t forget_from_ = 256;  // the bucket count at which idle ones are forgotten
  std::list<Waiter*> waiters_;     // arrival order
  int global_limit_;
  std::deque<Clock::time_point> recent_sends_;  // sends within the last window
  std::deque<Clock::time_point> recent_ok_;     // sends answered without a global 429
  Clock::time_point global_paused_until_{};
  // Learnt from a global 429: fewer than global_limit_ a window, until then.
  std::optional<int> learnt_global_;
  Clock::time_point learnt_until_{};
  std::map<std::string, int> too_many_;
};

}  // namespace halcy::discord::http
