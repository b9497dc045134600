#pragma once
// The start's claim of its gateway shards among the bot's processes that
// share the database.
#include <chrono>
#include <stop_token>

#include "discord/sharding.hpp"
#include "internal/postgres/shard_locks.hpp"
#include "support/failure_log.hpp"

namespace halcy {

// Takes the locks of the shard count and of the shards. False, after the
// plain line "The bot cannot start: shard N is run by another process", when
// a shard is held by another process, or "The bot cannot start: another
// process runs the bot with M shards in all, not N" when one runs another
// count. When the database cannot say, a logger line tells so and the start
// goes on (true): a database that is away must not keep the bot down.
[[nodiscard]] bool ClaimShards(postgres::ShardLocks& locks, int count, discord::ShardRange shards);

// The subject of the failure lines of a lost lock connection.
inline constexpr const char* kShardLocksSubject = "Holding the shard locks";

// Watches the connection that holds the shards' locks until stopped, once
// per `every`. When it is lost, the locks are gone with it: nothing then
// stops another process from starting with these shards, and both would
// answer every event of them. That is logged through `failures` (once, then
// at most once a minute while it lasts), and the locks are taken again on a
// new connection at each look until that works, which ends the failure with
// one line. A shard (or another count) another process took meanwhile stays
// a failure: this
// process goes on running it, as stopping would leave the shard to a process
// that may have come and gone.
void WatchShardLocks(postgres::ShardLocks& locks, int count, discord::ShardRange shards, FailureLog& failures,
                     std::chrono::milliseconds every, std::stop_token stop);

}  // namespace halcy
