#include "internal/postgres/identify_turns.hpp"

#include <thread>

namespace halcy::postgres {
namespace {

constexpr std::string_view kTakeIdentifyTurn = "SELECT pg_advisory_xact_lock($1::bigint)";

}  // namespace

Status IdentifyTurns::Take(int bucket, const std::function<void()>& identify, std::chrono::milliseconds hold) const {
  auto tx = db_.Begin();
  if (!tx) {
    identify();
    return std::unexpected(tx.error());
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
