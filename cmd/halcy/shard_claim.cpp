#include "cmd/halcy/shard_claim.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "support/console.hpp"

namespace halcy {

namespace {

// What a conflict means, for the lines of the start and of the watch.
std::string conflictText(const postgres::ShardConflict& conflict, int count) {
  if (conflict.kind == postgres::ShardConflict::Kind::OtherCount) {
    if (conflict.number <= 0) {
      return fmt::format("another process runs the bot with a shard count that cannot be read, not {}", count);
    }
    return fmt::format("another process runs the bot with {} shards in all, not {}", conflict.number, count);
  }
  return fmt::format("shard {} is run by another process", conflict.number);
}

}  // namespace

bool ClaimShards(postgres::ShardLocks& locks, int count, discord::ShardRange shards) {
  auto held = locks.Hold(count, shards.first, shards.last);
  if (!held) {
    LogF("Couldn't make sure in the database that no other process runs shards {}: {}",
         discord::FormatShardRange(shards), Escape(held.error().text()));
    return true;
  }
  if (*held) {
    PrintLine("The bot cannot start: " + conflictText(**held, count));
    return false;
  }
  return true;
}

void WatchShardLocks(postgres::ShardLocks& locks, int count, discord::ShardRange shards, FailureLog& failures,
                     std::chrono::milliseconds every, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  // Locks the start could not take (the database away then) are taken at
  // the first look; until they are, that is what the failure says.
  bool lost = !locks.Holding();
  bool ever_held = locks.Holding();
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
    auto held = locks.Hold(count, shards.first, shards.last);
    if (!held) {
      failures.Failed(kShardLocksSubject,
                      ever_held ? held.error().text()
                                : "the locks could not be taken yet, so another process could start with shards " +
                                      discord::FormatShardRange(shards) + ": " + held.error().text());
    } else if (*held) {
      failures.Failed(kShardLocksSubject, conflictText(**held, count) + " as well");
    } else {
      lost = false;
      ever_held = true;
      failures.Succeeded(kShardLocksSubject);
    }
  }
}

}  // namespace halcy
