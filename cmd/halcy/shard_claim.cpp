#include "cmd/halcy/shard_claim.hpp"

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

}  // namespace halcy
