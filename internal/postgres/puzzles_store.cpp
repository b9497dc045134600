/*
 * Reads which channel and role each guild uses for puzzles, and records puzzles and their posts.
 * AddPuzzle returns the new row's ID, which RecordPost then takes together with the guild and the
 * message. A bad guild row is reported beside the good ones instead of failing the read.
 */
#include "internal/postgres/puzzles_store.hpp"

namespace halcy::postgres {

Result<PuzzleGuilds> PuzzlesStore::Guilds() const {
  auto rows = pool_.Query("SELECT id, puzzle_channel, puzzle_role from guilds");
  if (!rows) return std::unexpected(rows.error());
  PuzzleGuilds guilds;
  for (Row row : *rows) {
    if (row.IsNull(0) || row.IsNull(1)) {
      guilds.Unreadable.push_back(Error(ErrorSource::Database, "a guild row with a NULL id or puzzle_channel"));
      continue;
    }
    auto id = row.Snowflake(0);
    auto channel = row.Snowflake(1);
    if (!id || !channel) {
      // When both columns fail to parse, the id's error is the one kept.
      guilds.Unreadable.push_back(!id ? id.error() : channel.error());
      continue;
    }
    // A role column that holds no ID (or '') names no role: the post goes
    // out without a mention.
    auto role = row.IsNull(2) ? Result<discord::Snowflake>() : row.Snowflake(2);
    std::optional<discord::Snowflake> puzzle_role;
    // Two tests are needed: the first drops a value that failed to parse, the second the empty ID
    // that a NULL column yields.
    if (role && *role) puzzle_role = *role;
    guilds.Rows.push_back({*id, *channel, puzzle_role});
  }
  return guilds;
}

Result<std::int64_t> PuzzlesStore::AddPuzzle(std::string_view text, std::string_view time) const {
  auto row = pool_.QueryRow("INSERT INTO puzzles (text, time) VALUES ($1, $2) RETURNING id", text, time);
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

Status PuzzlesStore::RecordPost(discord::Snowflake guild_id, std::int64_t puzzle_id,
                                discord::Snowflake message_id) const {
  auto done = pool_.Exec("INSERT INTO x_guilds_puzzles (guild_id, puzzle_id, message_id) VALUES ($1, $2, $3)", guild_id,
                         puzzle_id, message_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace halcy::postgres
