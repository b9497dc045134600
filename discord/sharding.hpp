#pragma once
// Shard arithmetic: which gateway shard a guild's events come on, and the
// range of shards one process runs (HALCY_SHARD_IDS).
//
// Discord routes a guild to shard (guild_id >> 22) % shard_count, and direct
// messages to shard 0.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace halcy::discord {

// The shard of a guild ID (a snowflake); 0 for a count below 2.
int ShardOf(std::uint64_t guild_id, int shard_count);
// The same from the ID's text; 0 for a text that is no snowflake (no guild:
// direct messages go to shard 0).
int ShardOf(std::string_view guild_id, int shard_count);

// Shards first..last, both included.
struct ShardRange {
  int first = 0;
  int last = 0;
  int Size() const { return last - first + 1; }
  bool Contains(int shard) const { return shard >= first && shard <= last; }
  bool operator==(const ShardRange&) const = default;
};

// Reads "2" or "0-3" (spaces around the numbers are allowed); an error that
// says what is wrong with the text.
[[nodiscard]] Result<ShardRange> ParseShardRange(std::string_view text);

// Checks the range against the shard count: every shard in [0, count).
[[nodiscard]] Status CheckShardRange(const ShardRange& range, int shard_count);

// "0-3", or "2" for a single shard.
std::string FormatShardRange(const ShardRange& range);

}  // namespace halcy::discord
