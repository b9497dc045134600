#pragma once
// Identify pacing: Discord's session_start_limit (from Get Gateway Bot) as a
// schedule the shards of one process take their Identify slots from.
//
// Shards share a rate-limit bucket when their shard_id % max_concurrency
// agree; each bucket identifies once per 5 seconds, and all buckets together
// at most `remaining` times until `reset_after` has passed (then `total`
// again). Resumes do not count.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace halcy::discord::gateway {

using namespace std::chrono_literals;

// The pause between two identifies of one bucket: Discord's 5 s, and half a
// second more, since Discord counts when an Identify arrives and the one
// before may have been slower on the way.
inline constexpr std::chrono::milliseconds kIdentifyInterval{5500};

struct SessionStartLimit {
  int total = 1000;
  int remaining = 1000;
  std::chrono::milliseconds reset_after{0};
  int max_concurrency = 1;
};

// When one Identify may go out.
struct IdentifySlot {
  std::chrono::steady_clock::time_point at;
  // The remaining session starts were used up: the slot waits for the reset.
  bool waits_for_reset = false;
};

// The schedule itself, without timers: Reserve hands out slots in call order.
class IdentifySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  // `now` is when the limit was read (reset_after counts from then).
  IdentifySchedule(SessionStartLimit limit, Clock::time_point now, std::chrono::milliseconds bucket_interval = 5s);

  // Reserves the next Identify of the shard.
  IdentifySlot Reserve(int shard_id, Clock::time_point now);

  static int Bucket(int shard_id, int max_concurrency);

 private:
  SessionStartLimit limit_;
  std::chrono::milliseconds bucket_interval_;
  int remaining_;
  Clock::time_point reset_at_;
  Clock::time_point not_before_{};  // the reset that the used-up starts wait for
  std::map<int, Clock::time_point> next_by_bucket_;
};

// The schedule on an io_context: Acquire runs `go` (on the io_context's
// thread) once the shard's slot has come. Safe from any thread; timers still
// pending when the io_context stops are dropped with it.
class IdentifyGate {
 public:
  IdentifyGate(boost::asio::io_context& io, SessionStartLimit limit, std::function<void(std::string_view)> log = {});

  void Acquire(int shard_id, std::function<void()> go);

 private:
  boost::asio::io_context& io_;
  std::function<void(std::string_view)> log_;
  std::mutex mu_;
  IdentifySchedule schedule_;
};

}  // namespace halcy::discord::gateway
