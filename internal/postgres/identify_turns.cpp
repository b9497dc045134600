#include "internal/postgres/identify_turns.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

namespace halcy::postgres {
namespace {

constexpr std::string_view kTakeIdentifyTurn = "SELECT pg_advisory_xact_lock($1::bigint)";
// For this transaction only: how long the lock may be waited for.
constexpr std::string_view kBoundTheWait = "SELECT set_config('lock_timeout', $1, true)";

}  // namespace

Status IdentifyTurns::Take(int bucket, const std::function<void()>& identify, std::chrono::milliseconds hold) const {
  auto tx = db_.Begin();
  if (!tx) {
    identify();
    return std::unexpected(tx.error());
  }
  // At least a millisecond: a lock_timeout of 0 would mean no bound.
  const std::string bound = std::to_string(std::max<std::int64_t>(1, max_wait_.count()));
  if (auto set = tx->Exec(kBoundTheWait, bound); !set) {
    identify();
    return std::unexpected(set.error());
  }
  if (auto locked = tx->Exec(kTakeIdentifyTurn, kIdentifyLockBase + bucket); !locked) {
    identify();
    return std::unexpected(locked.error());
  }
  identify();
  std::this_thread::sleep_for(hold);
  return tx->Commit();
}

}  // namespace halcy::postgres
