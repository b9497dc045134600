#pragma once
// The guild settings of the guilds table: the logging, welcome and puzzle
// channels, the puzzle role and the registration of a guild.
#include <optional>
#include <string>
#include <string_view>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

// The channel columns of guilds. '' in a column means the channel is not set.
enum class ChannelSetting { Logging, Welcome, Puzzle };

class GuildSettingsStore {
 public:
  explicit GuildSettingsStore(Pool& db) : db_(db) {}

  // The setters fail with kNoRows when the guild has no row (nothing was
  // stored).
  //
  // Stores the channel ID in the guild's column.
  [[nodiscard]] Status SetChannel(ChannelSetting setting, discord::Snowflake guild_id,
                                  discord::Snowflake channel_id) const;
  // Stores '' in the guild's column.
  [[nodiscard]] Status ClearChannel(ChannelSetting setting, discord::Snowflake guild_id) const;
  // The stored channel ID, the empty ID when unset; the error kNoRows when
  // the guild has no row, and an error when the column holds no ID.
  [[nodiscard]] Result<discord::Snowflake> Channel(ChannelSetting setting, discord::Snowflake guild_id) const;
  [[nodiscard]] Result<discord::Snowflake> LoggingChannel(discord::Snowflake guild_id) const {
    return Channel(ChannelSetting::Logging, guild_id);
  }

  // The role must have its row in roles already (RolesStore::Register).
  [[nodiscard]] Status SetPuzzleRole(discord::Snowflake guild_id, discord::Snowflake role_id) const;
  // Stores NULL.
  [[nodiscard]] Status ClearPuzzleRole(discord::Snowflake guild_id) const;
  // The stored role ID, nothing when NULL; the error kNoRows when the guild
  // has no row, and an error when the column holds no ID.
  [[nodiscard]] Result<std::optional<discord::Snowflake>> PuzzleRole(discord::Snowflake guild_id) const;

  // Succeeds when the guild's row was read; otherwise the error (kNoRows
  // when there is no row).
  [[nodiscard]] Status FindGuild(discord::Snowflake guild_id) const;
  // Inserts the guild's row with every setting unset.
  [[nodiscard]] Status AddGuild(discord::Snowflake guild_id) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
