#pragma once
// The puzzle feed's tables: the guilds' puzzle settings, the puzzles, and the
// record of which message in which guild carries which puzzle.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

struct PuzzleGuild {
  discord::Snowflake ID;
  discord::Snowflake PuzzleChannel;              // empty when not set ('')
  std::optional<discord::Snowflake> PuzzleRole;  // NULL, '' or no ID: not set
};

// The guild rows in the order the database returned them, and an error for
// each row that could not be read (and was left out): a NULL, or an id or
// puzzle_channel that holds no ID.
struct PuzzleGuilds {
  std::vector<PuzzleGuild> Rows;
  std::vector<Error> Unreadable;
};

class PuzzlesStore {
 public:
  explicit PuzzlesStore(Pool& pool) : pool_(pool) {}

  // Every guild's puzzle channel and role.
  [[nodiscard]] Result<PuzzleGuilds> Guilds() const;
  // Stores a puzzle; its new ID. time is a timestamp without zone
  // ("YYYY-MM-DD HH:MM:SS").
  [[nodiscard]] Result<std::int64_t> AddPuzzle(std::string_view text, std::string_view time) const;
  // Records the message that carries the puzzle in the guild.
  [[nodiscard]] Status RecordPost(discord::Snowflake guild_id, std::int64_t puzzle_id,
                                  discord::Snowflake message_id) const;

 private:
  Pool& pool_;
};

}  // namespace halcy::postgres
