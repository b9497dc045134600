/*
 * Turns text and guild IDs into shard numbers and shard ranges. A range setting goes through
 * ParseShardRange, which knows only the text, and then CheckShardRange, which needs the shard
 * count as well. Both report bad input as an error result, while the ShardOf overloads have no
 * error path and fall back to shard 0. Nothing here keeps state between calls.
 */
#include "discord/sharding.hpp"

#include <charconv>
#include <limits>

namespace halcy::discord {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A shard number: decimal digits only, within int.
[[nodiscard]] Result<int> shardNumber(std::string_view text, std::string_view whole) {
  text = trim(text);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes a minus sign for an int, so "0--3" would otherwise yield -3 as its second
  // number. Comparing end rejects trailing characters, as in "3x", and ec catches values beyond
  // int.
  if (text.empty() || text.front() == '-' || text.front() == '+' || ec != std::errc() ||
      end != text.data() + text.size()) {
    return Fail("\"" + std::string(whole) + "\" is not a shard number or a range such as 0-3");
  }
  return value;
}

}  // namespace

int ShardOf(std::uint64_t guild_id, int shard_count) {
  if (shard_count < 2) return 0;
  // With 4 shards, ID 20971520 shifts down to 5 and lands on shard 1. The unsigned remainder stays
  // below shard_count, so the cast back to int loses nothing.
  return static_cast<int>((guild_id >> 22) % static_cast<std::uint64_t>(shard_count));
}

int ShardOf(std::string_view guild_id, int shard_count) {
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(guild_id.data(), guild_id.data() + guild_id.size(), id);
  if (guild_id.empty() || ec != std::errc() || end != guild_id.data() + guild_id.size()) return 0;
  return ShardOf(id, shard_count);
}

[[nodiscard]] Result<ShardRange> ParseShardRange(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.empty()) return Fail("no shard given");
  // The dash of a range; a leading one would be a minus sign.
  const auto dash = whole.find('-', 1);
  if (dash == std::string_view::npos) {
    auto only = shardNumber(whole, whole);
    if (!only) return std::unexpected(only.error());
    return ShardRange{*only, *only};
  }
  // "0 - 3" splits into "0 " and " 3", which shardNumber trims; whole is passed along so that an
  // error quotes the full text.
  auto first = shardNumber(whole.substr(0, dash), whole);
  if (!first) return std::unexpected(first.error());
  auto last = shardNumber(whole.substr(dash + 1), whole);
  if (!last) return std::unexpected(last.error());
  if (*last < *first) return Fail("the range \"" + std::string(whole) + "\" ends before it starts");
  return ShardRange{*first, *last};
}

[[nodiscard]] Status CheckShardRange(const ShardRange& range, int shard_count) {
  if (shard_count < 1) return Fail("the shard count must be at least 1");
  // Testing the two ends is enough for a parsed range, whose first never exceeds its last: with 4
  // shards, 0-3 passes and 0-4 fails.
  if (range.first < 0 || range.last >= shard_count) {
    return Fail("shards " + FormatShardRange(range) + " do not exist with " + std::to_string(shard_count) +
                (shard_count == 1 ? " shard (0)" : " shards (0-" + std::to_string(shard_count - 1) + ")"));
  }
  return Ok();
}

std::string FormatShardRange(const ShardRange& range) {
  if (range.first == range.last) return std::to_string(range.first);
  return std::to_string(range.first) + "-" + std::to_string(range.last);
}

}  // namespace halcy::discord
