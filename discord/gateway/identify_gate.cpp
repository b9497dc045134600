/*
 * Works out when each shard may identify and runs its callback at that time. Acquire reserves a
 * slot under the mutex, then posts the callback or sets a timer for it, so the callback never runs
 * inside Acquire itself. A reserved slot is spent at once, whether or not its callback ever runs.
 */
#include "discord/gateway/identify_gate.hpp"

#include <algorithm>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/console.hpp"

namespace halcy::discord::gateway {
namespace asio = boost::asio;

namespace {
// Discord resets the session start limit once a day; after the reset that
// Get Gateway Bot announced, the next one is assumed a day later.
constexpr std::chrono::hours kResetPeriod{24};
}  // namespace

IdentifySchedule::IdentifySchedule(SessionStartLimit limit, Clock::time_point now,
                                   std::chrono::milliseconds bucket_interval)
    : limit_(limit),
      bucket_interval_(bucket_interval),
      remaining_(limit.remaining),
      reset_at_(now + std::max(limit.reset_after, std::chrono::milliseconds::zero())) {
  limit_.max_concurrency = std::max(1, limit_.max_concurrency);
  // With a total of 0 a refill would leave nothing to hand out, and every Reserve would push the
  // wait another day on.
  limit_.total = std::max(1, limit_.total);
}

int IdentifySchedule::Bucket(int shard_id, int max_concurrency) {
  // With 16, shards 3 and 19 share bucket 3. The test also keeps 0 from being the divisor.
  return max_concurrency < 2 ? 0 : shard_id % max_concurrency;
}

IdentifySlot IdentifySchedule::Reserve(int shard_id, Clock::time_point now) {
  IdentifySlot slot{now, false};
  if (now >= reset_at_) {
    remaining_ = limit_.total;
    reset_at_ = now + kResetPeriod;
  }
  const int bucket = Bucket(shard_id, limit_.max_concurrency);
  if (auto it = next_by_bucket_.find(bucket); it != next_by_bucket_.end()) slot.at = std::max(slot.at, it->second);
  // With 1 start left, a total of 1000 and the reset 60 s away, one call spends the last start;
  // the next gets a slot at 60 s or later and leaves 999.
  if (remaining_ <= 0) {
    // Used up: this slot and every later one come after the reset.
    not_before_ = reset_at_;
    remaining_ = limit_.total;
    reset_at_ += kResetPeriod;
  }
  slot.at = std::max(slot.at, not_before_);
  slot.waits_for_reset = not_before_ > now;
  --remaining_;
  // Counted from the slot, not from now: three simultaneous calls for a free bucket at 5.5 s get
  // 0, 5.5 and 11 s.
  next_by_bucket_[bucket] = slot.at + bucket_interval_;
  return slot;
}

IdentifyGate::IdentifyGate(asio::io_context& io, SessionStartLimit limit, std::function<void(std::string_view)> log)
    : io_(io), log_(std::move(log)), schedule_(limit, std::chrono::steady_clock::now(), kIdentifyInterval) {}

void IdentifyGate::Acquire(int shard_id, std::function<void()> go) {
  const auto now = std::chrono::steady_clock::now();
  IdentifySlot slot;
  {
    std::lock_guard lock(mu_);
    slot = schedule_.Reserve(shard_id, now);
  }
  if (slot.waits_for_reset) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(slot.at - now);
    std::string line = "Discord allows no more session starts until the limit resets: shard " +
                       std::to_string(shard_id) + " waits " + std::to_string(wait.count()) + " s to identify";
    if (log_)
      log_(line);
    else
      Log(line);
  }
  if (slot.at <= now) {
    asio::post(io_, std::move(go));
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, slot.at);
  // The handler holds the timer: without that copy it would be destroyed when Acquire returns,
  // cancelling the wait, and go would not run.
  timer->async_wait([timer, go = std::move(go)](boost::system::error_code ec) {
    if (!ec) go();
  });
}

}  // namespace halcy::discord::gateway
