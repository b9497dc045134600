#include "internal/discord_utils/snowflake.hpp"

namespace halcy::discord_utils {

SnowflakeParts ParseSnowflake(std::int64_t id) {
  // Arithmetic shift: a negative ID decodes to a time before the Discord
  // epoch rather than failing.
  const std::int64_t unix_ms = (id >> 22) + DiscordEpochMilliseconds;
  // Whole seconds, truncated toward zero as integer division does.
  const std::chrono::seconds created(unix_ms / 1000);
  return SnowflakeParts{
      .CreationTime = LocalTime(std::chrono::system_clock::time_point(created)),
      .WorkerID = static_cast<std::int8_t>((id >> 17) & 0x1F),
      .ProcessID = static_cast<std::int8_t>((id >> 12) & 0x1F),
      .Increment = static_cast<std::int16_t>(id & 0xFFF),
  };
}

SnowflakeParts ParseSnowflake(discord::Snowflake id) { return ParseSnowflake(static_cast<std::int64_t>(id.Value())); }

}  // namespace halcy::discord_utils
