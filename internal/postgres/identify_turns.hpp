#pragma once
// Identify turns shared by every bot process on one database: Discord lets
// one Identify per rate-limit bucket through every 5 seconds for the whole
// bot, however many processes run its shards. A process takes the bucket's
// transaction-level advisory lock, identifies, and holds the lock for the
// bucket's interval; a process that dies meanwhile loses the lock with its
// transaction.
#include <chrono>
#include <cstdint>
#include <functional>

#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

// The lock keys of the buckets: this base plus the bucket.
inline constexpr std::int64_t kIdentifyLockBase = 0x68616c63790000;  // "halcy" << 16

class IdentifyTurns {
 public:
  // max_wait bounds the wait for another process's turn: a process that
  // stalls while holding a bucket (or whose connection hangs) cannot keep
  // this one from identifying.
  explicit IdentifyTurns(Pool& db, std::chrono::milliseconds max_wait = std::chrono::minutes(2))
      : db_(db), max_wait_(max_wait) {}

  // Blocks until no other process holds the bucket (at most max_wait), runs
  // identify, and returns after `hold` more. When the database fails or the
  // wait runs out, identify runs at once and the failure is returned: the
  // gateway does not wait on the database.
  [[nodiscard]] Status Take(int bucket, const std::function<void()>& identify, std::chrono::milliseconds hold) const;

 private:
  Pool& db_;
  std::chrono::milliseconds max_wait_;
};

}  // namespace halcy::postgres
