#pragma once
// Decoding of Discord snowflake IDs.
//
// Bits 22 to 63 of an ID count milliseconds since the Discord epoch
// (2015-01-01 00:00:00 UTC); below them sit a worker ID (bits 17-21), a
// process ID (bits 12-16) and a per-process increment (bits 0-11).
#include <cstdint>

#include "internal/discord_utils/zoned_time.hpp"

namespace halcy::discord_utils {

// Milliseconds from the Unix epoch to the Discord epoch.
inline constexpr std::int64_t DiscordEpochMilliseconds = 1420070400000;

struct Snowflake {
  ZonedTime CreationTime;  // whole seconds, in the host's local zone
  std::int8_t WorkerID = 0;
  std::int8_t ProcessID = 0;
  std::int16_t Increment = 0;
};

// Decodes an ID given as a number. Never fails: every 64-bit value decodes.
Snowflake ParseSnowflake(std::int64_t id);

}  // namespace halcy::discord_utils
