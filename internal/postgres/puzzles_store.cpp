/*
 * Reads the guilds' puzzle settings and stores puzzles and the messages that carry them, one
 * statement per call. RecordPost needs the ID that AddPuzzle returned, so the puzzle goes in
 * first; no transaction joins the two.
 */
#include "internal/postgres/puzzles_store.hpp"

namespace halcy::postgres {

Result<PuzzleGuilds> PuzzlesStore::Guilds() const {
  auto rows = pool_.Query("SELECT id, puzzle_channel, puzzle_role from guilds");
  if (!rows) return std::unexpected(rows.error());
  PuzzleGuilds guilds;
  for (Row row : *rows) {
    // A NULL role just means none is set, so only these two columns rule a row out, and one bad
    // row does not cost the caller the others.
    if (row.IsNull(0) || row.IsNull(1)) {
      guilds.Unreadable.push_back(Error("a guild row with a NULL id or puzzle_channel"));
      continue;
    }
    guilds.Rows.push_back({row.String(0), row.String(1), row.OptionalText(2)});
  }
  return guilds;
}

Result<std::int64_t> PuzzlesStore::AddPuzzle(std::string_view text, std::string_view time) const {
  auto row = pool_.QueryRow("INSERT INTO puzzles (text, time) VALUES ($1, $2) RETURNING id", text, time);
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

Status PuzzlesStore::RecordPost(std::string_view guild_id, std::int64_t puzzle_id,
                                std::string_view message_id) const {
  auto done = pool_.Exec("INSERT INTO x_guilds_puzzles (guild_id, puzzle_id, message_id) VALUES ($1, $2, $3)",
                         guild_id, puzzle_id, message_id);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace halcy::postgres
