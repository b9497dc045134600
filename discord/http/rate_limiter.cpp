#include "discord/http/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace halcy::discord::http {
namespace {

using Clock = RateLimiter::Clock;

// Upper bound of one wait: every waiter looks at the state again at least
// this often, so no combination of lost answers can block a caller for good.
constexpr auto kLongestWait = std::chrono::seconds(1);
constexpr auto kGlobalWindow = std::chrono::seconds(1);
constexpr auto kLearntMargin = std::chrono::milliseconds(100);
// How long a global limit learnt from a 429 holds.
constexpr auto kLearntFor = std::chrono::minutes(1);

Clock::duration Seconds(double seconds) {
  if (!(seconds > 0)) return Clock::duration::zero();
  seconds = std::min(seconds, 24.0 * 3600);  // a day at most, whatever a peer says
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double EpochNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

}  // namespace

RateLimiter::RateLimiter(int global_per_second, Now now) : now_(std::move(now)), global_limit_(global_per_second) {}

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

Clock::duration RateLimiter::GlobalWindow() const {
  // After a global 429, a window a little longer than Discord's second, so
  // that requests landing late at Discord still fall in separate windows.
  return learnt_global_ ? Clock::duration(kGlobalWindow + kLearntMargin) : Clock::duration(kGlobalWindow);
}

int RateLimiter::GlobalLimit() const {
  int limit = global_limit_;
  if (learnt_global_) limit = limit > 0 ? std::min(limit, *learnt_global_) : *learnt_global_;
  return limit;
}

bool RateLimiter::GlobalAllows(Clock::time_point now, Clock::time_point* wake, int kept) {
  if (now < global_paused_until_) {
    *wake = std::min(*wake, global_paused_until_);
    return false;
  }
  if (learnt_global_ && now >= learnt_until_) learnt_global_.reset();
  const auto window = GlobalWindow();
  while (!recent_sends_.empty() && recent_sends_.front() + window <= now) recent_sends_.pop_front();
  int limit = GlobalLimit();
  if (limit <= 0) return true;
  limit = std::max(1, limit - kept);
  if (recent_sends_.size() < static_cast<std::size_t>(limit)) return true;
  // The oldest of the last N sends must leave the window first.
  *wake = std::min(*wake, recent_sends_[recent_sends_.size() - static_cast<std::size_t>(limit)] + window);
  return false;
}

void RateLimiter::GlobalTurn(Clock::time_point now, std::size_t ahead, Clock::time_point* wake) const {
  // During a pause they all wait for its end; the first one wakes then.
  if (ahead == 0 || now < global_paused_until_) return;
  const int limit = GlobalLimit();
  if (limit <= 0 || recent_sends_.size() < static_cast<std::size_t>(limit)) return;
  // Each request ahead takes the place of one send leaving the window: this
  // one's place frees when the ahead-th send after the first one does.
  const std::size_t at = recent_sends_.size() - static_cast<std::size_t>(limit) + ahead;
  if (at < recent_sends_.size()) *wake = std::min(*wake, recent_sends_[at] + GlobalWindow());
}

bool RateLimiter::BucketAllows(Bucket& bucket, Clock::time_point now, Clock::time_point* wake) {
  if (bucket.reset_at && now >= *bucket.reset_at) {
    // The window is over: a fresh one begins with our next request.
    bucket.remaining = bucket.limit;
    bucket.reset_at.reset();
    bucket.awaiting_window = true;
  }
  if (bucket.remaining > 0) return true;
  if (bucket.reset_at) {
    *wake = std::min(*wake, *bucket.reset_at);
    return false;
  }
  if (bucket.inflight == 0) {
    // No answer is coming that could tell more: probe with one request.
    bucket.remaining = 1;
    return true;
  }
  return false;  // an answer in flight will say when
}

void RateLimiter::Grant(Clock::time_point now) {
  std::unordered_set<std::string> blocked;  // buckets whose first waiter must wait
  bool global_open = true;
  bool background_open = true;   // no background waiter held by the share kept for the others
  std::size_t global_ahead = 0;  // waiters held by the global limit so far
  // The share of the global limit background requests leave to the others.
  const int limit = GlobalLimit();
  const int kept = limit >= 5 ? limit / 5 : 0;
  for (Waiter* waiter : waiters_) {
    if (waiter->granted) continue;
    auto due = now + kLongestWait;
    std::string key = KeyFor(waiter->route_id, waiter->major);
    if (key.empty() || !blocked.contains(key)) {
      Bucket* bucket = key.empty() ? nullptr : &buckets_[key];
      const bool background = waiter->priority == Priority::Background;
      const bool bucket_allows =
          bucket == nullptr || ((!waiter->in_order || bucket->inflight == 0) && BucketAllows(*bucket, now, &due));
      const bool open = global_open && (!background || background_open);
      if (bucket_allows && open && GlobalAllows(now, &due, background ? kept : 0)) {
        if (bucket != nullptr) {
          --bucket->remaining;
          ++bucket->inflight;
        }
        recent_sends_.push_back(now);
        waiter->granted = true;
        waiter->key = std::move(key);
        waiter->wake.notify_one();
        continue;
      }
      if (bucket_allows && background && global_open) {
        // Held by the share kept for the others (or behind a background
        // request held by it): later background requests wait behind it,
        // the others' may still go.
        background_open = false;
      } else if (bucket_allows && !background) {
        // Held by the global limit, and nobody goes before it: arrival
        // order. Its turn comes once those held before it have gone, so it
        // sleeps until then instead of being woken at every send.
        if (global_open) {
          global_open = false;
        } else {
          GlobalTurn(now, global_ahead, &due);
        }
        ++global_ahead;
      } else if (!bucket_allows) {
        blocked.insert(std::move(key));
      }
    }
    waiter->due = due;
    // A turn that comes sooner than the waiter's deadline wakes it now, so
    // that it waits for the new one.
    if (due < waiter->sleeps_until) waiter->wake.notify_one();
  }
}

RateLimiter::Ticket RateLimiter::Acquire(std::string_view route_id, std::string_view major, bool again, bool in_order,
                                         Priority priority) {
  std::unique_lock lock(mutex_);
  Waiter me;
  me.route_id = route_id;
  me.major = major;
  me.in_order = in_order;
  me.priority = priority;
  const auto place = waiters_.insert(again ? waiters_.begin() : waiters_.end(), &me);
  Grant(now_());
  while (!me.granted) {
    me.sleeps_until = me.due;
    // For as long as the limiter's clock says, measured on the steady one.
    me.wake.wait_for(lock, std::min<Clock::duration>(me.sleeps_until - now_(), kLongestWait));
    if (!me.granted) Grant(now_());
  }
  waiters_.erase(place);
  return Ticket{std::string(route_id), std::string(major), std::move(me.key), now_()};
}

void RateLimiter::ForgetIdleBuckets(Clock::time_point now) {
  if (buckets_.size() < forget_from_) return;
  // A bucket whose window is over lets its next request go as a new one
  // would; forgetting it only costs relearning its limit from that answer.
  std::erase_if(buckets_, [now](const auto& entry) {
    const Bucket& bucket = entry.second;
    return bucket.inflight == 0 && (!bucket.reset_at || *bucket.reset_at <= now);
  });
  // Amortised: the next pass only once the map has doubled again.
  forget_from_ = std::max<std::size_t>(256, 2 * buckets_.size());
}

std::size_t RateLimiter::Buckets() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

std::size_t RateLimiter::Waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t waiting = 0;
  for (const Waiter* waiter : waiters_) waiting += waiter->granted ? 0 : 1;
  return waiting;
}

void RateLimiter::Complete(const Ticket& ticket, const RateLimitAnswer* answer) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (!ticket.key.empty()) {
    auto it = buckets_.find(ticket.key);
    if (it != buckets_.end() && it->second.inflight > 0) --it->second.inflight;
  }
  ForgetIdleBuckets(now);
  if (answer == nullptr) {
    Grant(now);
    return;
  }
  const bool too_many = answer->status == 429;
  if (too_many) ++too_many_[answer->scope.empty() ? std::string("user") : answer->scope];
  while (!recent_ok_.empty() && recent_ok_.front() + kGlobalWindow <= now) recent_ok_.pop_front();
  if (too_many && (answer->global || answer->scope == "global")) {
    global_paused_until_ = std::max(global_paused_until_, now + Seconds(answer->retry_after.value_or(1.0)));
    // Discord's limit is what the last second let through, not what we
    // thought: keep to that from the pause on.
    int passed = 0;
    for (const auto sent : recent_ok_) passed += sent + kGlobalWindow > ticket.sent_at ? 1 : 0;
    const int learnt = std::max(1, passed);
    if (!learnt_global_ || learnt < *learnt_global_) learnt_global_ = learnt;
    learnt_until_ = now + kLearntFor;
    Grant(now);
    return;
  }
  // Kept in send order, which answers do not always follow.
  recent_ok_.insert(std::upper_bound(recent_ok_.begin(), recent_ok_.end(), ticket.sent_at), ticket.sent_at);

  std::string key;
  if (answer->bucket) {
    route_buckets_[ticket.route_id] = *answer->bucket;
    key = *answer->bucket + "|" + ticket.major;
  } else if (answer->status >= 200 && answer->status < 300 && !route_buckets_.contains(ticket.route_id)) {
    route_buckets_[ticket.route_id] = "";  // Discord keeps no per-route limit here
    buckets_.erase("?" + ticket.route_id + "|" + ticket.major);
  } else {
    key = ticket.key;
  }
  if (key.empty()) {
    Grant(now);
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
    Grant(now);
    return;
  }
  if (!answer->remaining || !answer->reset_after) {
    Grant(now);
    return;
  }
  // Requests already let go on this bucket may still land in this window:
  // what they will use is not ours to spend.
  const int allowed = std::max(0, *answer->remaining - bucket.inflight);
  const double window = answer->reset ? *answer->reset : EpochNow() + *answer->reset_after;
  const double tolerance = answer->reset ? 1e-3 : 0.25;
  if (fresh || window > bucket.window + tolerance) {
    // The first answer of a window we have not seen: it fixes the reset time.
    bucket.remaining = (fresh || !bucket.awaiting_window) ? allowed : std::min(bucket.remaining, allowed);
    bucket.window = window;
    bucket.reset_at = now + Seconds(*answer->reset_after);
    bucket.awaiting_window = false;
    if (answer->limit) bucket.limit = std::max(1, *answer->limit);
  } else if (std::abs(window - bucket.window) <= tolerance && !bucket.awaiting_window) {
    bucket.remaining = std::min(bucket.remaining, allowed);
    if (answer->limit) bucket.limit = std::max(1, *answer->limit);
  }
  // Otherwise the answer belongs to a window already over: it says nothing.
  Grant(now);
}

std::map<std::string, int> RateLimiter::TooManyRequestsSeen() const {
  std::lock_guard lock(mutex_);
  return too_many_;
}

}  // namespace halcy::discord::http
