#include "discord/http/rate_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace halcy::discord::http {
namespace {

using Clock = RateLimiter::Clock;

// Upper bound of one wait: every waiter looks at the state again at least
// this often, so no combination of lost answers can block a caller for good.
constexpr auto kLongestWait = std::chrono::seconds(1);
constexpr auto kGlobalWindow = std::chrono::seconds(1);

Clock::duration Seconds(double seconds) {
  if (!(seconds > 0)) return Clock::duration::zero();
  seconds = std::min(seconds, 24.0 * 3600);  // a day at most, whatever a peer says
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double EpochNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RateLimiter::RateLimiter(int global_per_second) : global_limit_(global_per_second) {}

std::string RateLimiter::KeyFor(std::string_view route_id, std::string_view major) const {
  const auto it = route_buckets_.find(std::string(route_id));
  std::string key;
  if (it == route_buckets_.end()) {
    // Not learnt yet: a provisional bucket of this route alone.
    key = "?";
    key += route_id;
  } else if (it->second.empty()) {
    return {};  // the route has no bucket
  } else {
    key = it->second;
  }
  key += '|';
  key += major;
  return key;
}

bool RateLimiter::GlobalAllows(Clock::time_point now, Clock::time_point* wake) const {
  if (now < global_paused_until_) {
    *wake = std::min(*wake, global_paused_until_);
    return false;
  }
  if (global_limit_ <= 0) return true;
  if (recent_sends_.size() < static_cast<std::size_t>(global_limit_)) return true;
  // The oldest of the last N sends must leave the one-second window first.
  *wake = std::min(*wake, recent_sends_.front() + kGlobalWindow);
  return false;
}

RateLimiter::Ticket RateLimiter::Acquire(std::string_view route_id, std::string_view major) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    auto wake = now + kLongestWait;
    while (!recent_sends_.empty() && recent_sends_.front() + kGlobalWindow <= now) {
      recent_sends_.pop_front();
    }
    std::string key = KeyFor(route_id, major);
    Bucket* bucket = key.empty() ? nullptr : &buckets_[key];
    bool bucket_allows = true;
    if (bucket != nullptr) {
      if (bucket->reset_at && now >= *bucket->reset_at) {
        // The window is over: a fresh one begins with our next request.
        bucket->remaining = bucket->limit;
        bucket->reset_at.reset();
        bucket->awaiting_window = true;
      }
      if (bucket->remaining <= 0) {
        if (bucket->reset_at) {
          bucket_allows = false;
          wake = std::min(wake, *bucket->reset_at);
        } else if (bucket->inflight == 0) {
          // No answer is coming that could tell more: probe with one request.
          bucket->remaining = 1;
        } else {
          bucket_allows = false;  // an answer in flight will say when
        }
      }
    }
    if (GlobalAllows(now, &wake) && bucket_allows) {
      if (bucket != nullptr) {
        --bucket->remaining;
        ++bucket->inflight;
      }
      if (global_limit_ > 0) recent_sends_.push_back(now);
      return Ticket{std::string(route_id), std::string(major), std::move(key)};
    }
    changed_.wait_until(lock, wake);
  }
}

void RateLimiter::Complete(const Ticket& ticket, const RateLimitAnswer* answer) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (!ticket.key.empty()) {
    auto it = buckets_.find(ticket.key);
    if (it != buckets_.end() && it->second.inflight > 0) --it->second.inflight;
  }
  if (answer == nullptr) {
    changed_.notify_all();
    return;
  }
  const bool too_many = answer->status == 429;
  if (too_many) ++too_many_[answer->scope.empty() ? std::string("user") : answer->scope];
  if (too_many && (answer->global || answer->scope == "global")) {
    global_paused_until_ =
        std::max(global_paused_until_, now + Seconds(answer->retry_after.value_or(1.0)));
    changed_.notify_all();
    return;
  }

  std::string key;
  if (answer->bucket) {
    route_buckets_[ticket.route_id] = *answer->bucket;
    key = *answer->bucket + "|" + ticket.major;
  } else if (answer->status >= 200 && answer->status < 300 &&
             !route_buckets_.contains(ticket.route_id)) {
    route_buckets_[ticket.route_id] = "";  // Discord keeps no per-route limit here
    buckets_.erase("?" + ticket.route_id + "|" + ticket.major);
  } else {
    key = ticket.key;
  }
  if (key.empty()) {
    changed_.notify_all();
    return;
  }
  const bool fresh = !buckets_.contains(key);
  Bucket& bucket = buckets_[key];

  if (too_many) {
    bucket.remaining = 0;
    bucket.reset_at = now + Seconds(answer->retry_after.value_or(answer->reset_after.value_or(1.0)));
    bucket.awaiting_window = false;
    if (answer->reset) bucket.window = std::max(bucket.window, *answer->reset);
    if (answer->limit) bucket.limit = std::max(1, *answer->limit);
    changed_.notify_all();
    return;
  }
  if (!answer->remaining || !answer->reset_after) {
    changed_.notify_all();
    return;
  }
  // Requests already let go on this bucket may still land in this window:
  // what they will use is not ours to spend.
  const int allowed = std::max(0, *answer->remaining - bucket.inflight);
  const double window = answer->reset ? *answer->reset : EpochNow() + *answer->reset_after;
  const double tolerance = answer->reset ? 1e-3 : 0.25;
  if (fresh || window > bucket.window + tolerance) {
    // The first answer of a window we have not seen: it fixes the reset time.
    bucket.remaining =
        (fresh || !bucket.awaiting_window) ? allowed : std::min(bucket.remaining, allowed);
    bucket.window = window;
    bucket.reset_at = now + Seconds(*answer->reset_after);
    bucket.awaiting_window = false;
    if (answer->limit) bucket.limit = std::max(1, *answer->limit);
  } else if (std::abs(window - bucket.window) <= tolerance && !bucket.awaiting_window) {
    bucket.remaining = std::min(bucket.remaining, allowed);
    if (answer->limit) bucket.limit = std::max(1, *answer->limit);
  }
  // Otherwise the answer belongs to a window already over: it says nothing.
  changed_.notify_all();
}

std::map<std::string, int> RateLimiter::TooManyRequestsSeen() const {
  std::lock_guard lock(mutex_);
  return too_many_;
}

}  // namespace halcy::discord::http
