/*
 * Reads and writes single settings in a guild's row, one statement per call on the pool. The
 * channel calls pick their SQL by setting from constant statement sets, while the puzzle role has
 * statements of its own. Updates pass through a check of the row count, so a guild must be added
 * before its settings can be stored; reads of a missing row return the error of the row query.
 */
#include "internal/postgres/guild_settings_store.hpp"

namespace halcy::postgres {
namespace {

// A column name cannot be a query parameter, so each channel column has its own full statements.
// The guild is $2 in set but $1 in the other two.
struct ChannelStatements {
  std::string_view set;    // $1 the channel, $2 the guild
  std::string_view clear;  // $1 the guild
  std::string_view query;  // $1 the guild
};

constexpr ChannelStatements kLogging{
    .set = "UPDATE guilds SET logging_channel=$1 WHERE id=$2;",
    .clear = "UPDATE guilds SET logging_channel='' WHERE id=$1;",
    .query = "SELECT logging_channel FROM guilds where id=$1",
};

constexpr ChannelStatements kWelcome{
    .set = "UPDATE guilds SET welcome_channel=$1 WHERE id=$2;",
    .clear = "UPDATE guilds SET welcome_channel='' WHERE id=$1;",
    .query = "SELECT welcome_channel FROM guilds where id=$1",
};

constexpr ChannelStatements kPuzzle{
    .set = "UPDATE guilds SET puzzle_channel=$1 WHERE id=$2;",
    .clear = "UPDATE guilds SET puzzle_channel='' WHERE id=$1;",
    .query = "SELECT puzzle_channel FROM guilds where id=$1",
};

const ChannelStatements& statements(ChannelSetting setting) {
  switch (setting) {
    case ChannelSetting::Logging:
      return kLogging;
    case ChannelSetting::Welcome:
      return kWelcome;
    case ChannelSetting::Puzzle:
      // Goes on to the return after the switch, so that every path returns a statement set.
      break;
  }
  return kPuzzle;
}

[[nodiscard]] Status done(const Result<std::int64_t>& result) {
  if (!result) return std::unexpected(result.error());
  return Ok();
}

// An update of the guild's row that changed no row found no row: the guild
// is not registered.
[[nodiscard]] Status updated(const Result<std::int64_t>& result) {
  if (!result) return std::unexpected(result.error());
  // PostgreSQL counts matched rows even when the value stays the same: clearing a channel that is
  // already '' gives 1 and succeeds.
  if (*result == 0) return Fail(ErrorSource::Database, std::string(kNoRows));
  return Ok();
}

}  // namespace

Status GuildSettingsStore::SetChannel(ChannelSetting setting, discord::Snowflake guild_id,
                                      discord::Snowflake channel_id) const {
  return updated(db_.Exec(statements(setting).set, channel_id, guild_id));
}

Status GuildSettingsStore::ClearChannel(ChannelSetting setting, discord::Snowflake guild_id) const {
  return updated(db_.Exec(statements(setting).clear, guild_id));
}

Result<discord::Snowflake> GuildSettingsStore::Channel(ChannelSetting setting, discord::Snowflake guild_id) const {
  auto row = db_.QueryRow(statements(setting).query, guild_id);
  if (!row) return std::unexpected(row.error());
  return row->Snowflake(0);
}

Status GuildSettingsStore::SetPuzzleRole(discord::Snowflake guild_id, discord::Snowflake role_id) const {
  return updated(db_.Exec("UPDATE guilds SET puzzle_role=$1 WHERE id=$2;", role_id, guild_id));
}

Status GuildSettingsStore::ClearPuzzleRole(discord::Snowflake guild_id) const {
  // NULL and not '', since PuzzleRole takes only NULL as unset.
  return updated(db_.Exec("UPDATE guilds SET puzzle_role=NULL WHERE id=$1;", guild_id));
}

Result<std::optional<discord::Snowflake>> GuildSettingsStore::PuzzleRole(discord::Snowflake guild_id) const {
  auto row = db_.QueryRow("SELECT puzzle_role FROM guilds where id=$1", guild_id);
  if (!row) return std::unexpected(row.error());
  if (row->IsNull(0)) return std::nullopt;
  auto role = row->Snowflake(0);
  if (!role) return std::unexpected(role.error());
  return *role;
}

Status GuildSettingsStore::FindGuild(discord::Snowflake guild_id) const {
  auto row = db_.QueryRow("SELECT id FROM guilds where id=$1", guild_id);
  if (!row) return std::unexpected(row.error());
  return Ok();
}

Status GuildSettingsStore::AddGuild(discord::Snowflake guild_id) const {
  // No row count is needed here: a guild already present violates the primary key, which comes
  // back as an error.
  return done(db_.Exec("INSERT INTO guilds (id) VALUES ($1)", guild_id));
}

}  // namespace halcy::postgres
