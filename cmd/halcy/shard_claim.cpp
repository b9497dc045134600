#include "cmd/halcy/shard_claim.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include "support/console.hpp"

namespace halcy {

bool ClaimShards(postgres::ShardLocks& locks, discord::ShardRange shards) {
  auto held = locks.Hold(shards.first, shards.last);
  if (!held) {
    LogF("Couldn't make sure in the database that no other process runs shards {}: {}",
         discord::FormatShardRange(shards), Escape(held.error().text()));
    return true;
  }
  if (*held) {
    PrintLineF("The bot cannot start: shard {} is run by another process", **held);
    return false;
  }
  return true;
}

void WatchShardLocks(postgres::ShardLocks& locks, discord::ShardRange shards, FailureLog& failures,
                     std::chrono::milliseconds every, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  bool lost = false;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, stop, every, [] { return false; })) break;
      if (stop.stop_requested()) break;
    }
    if (!lost) {
      auto alive = locks.Alive();
      if (alive) continue;
      lost = true;
      failures.Failed(kShardLocksSubject,
                      "the database connection holding them was lost, so another process could start with shards " +
                          discord::FormatShardRange(shards) + ": " + alive.error().text());
      continue;
    }
    auto held = locks.Hold(shards.first, shards.last);
    if (!held) {
      failures.Failed(kShardLocksSubject, held.error().text());
    } else if (*held) {
      failures.Failed(kShardLocksSubject, "shard " + std::to_string(**held) + " is run by another process as well");
    } else {
      lost = false;
      failures.Succeeded(kShardLocksSubject);
    }
  }
}

}  // namespace halcy
