#pragma once
// The start's claim of its gateway shards among the bot's processes that
// share the database.
#include "discord/sharding.hpp"
#include "internal/postgres/shard_locks.hpp"

namespace halcy {

// Takes the shards' locks. False, after the plain line "The bot cannot
// start: shard N is run by another process", when a shard is held by another
// process. When the database cannot say, a logger line tells so and the
// start goes on (true): a database that is away must not keep the bot down.
[[nodiscard]] bool ClaimShards(postgres::ShardLocks& locks, discord::ShardRange shards);

}  // namespace halcy
