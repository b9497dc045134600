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
  explicit IdentifyTurns(Pool& db) : db_(db) {}

  // Blocks until no other process holds the bucket, runs identify, and
  // returns after `hold` more. When the database fails, identify runs at
  // once and the failure is returned: the gateway does not wait on the
  // database.
  Status Take(int bucket, const std::function<void()>& identify, std::chrono::milliseconds hold) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
