#pragma once
// Decoding of Discord IDs (discord::Snowflake) into their parts.
//
// Bits 22 to 63 of an ID count milliseconds since the Discord epoch
// (2015-01-01 00:00:00 UTC); below them sit a worker ID (bits 17-21), a
// process ID (bits 12-16) and a per-process increment (bits 0-11).
#include <cstdint>

#include "discord/model/snowflake.hpp"
#include "internal/discord_utils/zoned_time.hpp"

namespace halcy::discord_utils {

// Milliseconds from the Unix epoch to the Discord epoch.
inline constexpr std::int64_t DiscordEpochMilliseconds = 1420070400000;

// The decoded form of one ID.
struct SnowflakeParts {
  ZonedTime CreationTime;  // whole seconds, in the host's local zone
  std::int8_t WorkerID = 0;
  std::int8_t ProcessID = 0;
  std::int16_t Increment = 0;
};

// Decodes an ID given as a signed number. Never fails: every 64-bit value
// decodes.
SnowflakeParts ParseSnowflake(std::int64_t id);
// Decodes an ID, its 64 bits taken as a signed number.
SnowflakeParts ParseSnowflake(discord::Snowflake id);

}  // namespace halcy::discord_utils
