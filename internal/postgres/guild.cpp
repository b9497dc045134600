/*
 * Reads one guild in two steps: its row, turned into a record by column position, then its
 * prefixes through the link table. A failure in the row ends the read with an error, while a
 * failed prefix query still returns the guild.
 */
#include "internal/postgres/guild.hpp"

namespace halcy::postgres {

Result<halcy::Guild> GuildFromRow(const Row& row) {
  halcy::Guild guild{.WelcomeMessage = row.String(1), .GoodbyeMessage = row.String(2)};
  // The numbers are positions in the column list of kSelectGuild, so a change of order there must
  // be made here too. The first ID that cannot be read ends the whole read.
  for (auto [column, field] : {std::pair{0, &halcy::Guild::ID},
                               {3, &halcy::Guild::LoggingChannel},
                               {4, &halcy::Guild::WelcomeChannel},
                               {5, &halcy::Guild::PuzzleChannel}}) {
    auto id = row.Snowflake(column);
    if (!id) return std::unexpected(id.error());
    guild.*field = *id;
  }
  // NULL skips the parsing and leaves PuzzleRole as the record was built.
  if (!row.IsNull(6)) {
    auto role = row.Snowflake(6);
    if (!role) return std::unexpected(role.error());
    guild.PuzzleRole = *role;
  }
  return guild;
}

Status GuildService::CreateGuild(const halcy::Guild&) const { return Ok(); }
Status GuildService::DeleteGuild(const halcy::Guild&) const { return Ok(); }
Status GuildService::UpdateGuild(const halcy::Guild&) const { return Ok(); }

Result<std::vector<halcy::User>> GuildService::GuildUsers(const halcy::Guild&) const {
  return std::vector<halcy::User>{};
}

Result<halcy::Guild> GuildService::Guild(discord::Snowflake id) const {
  auto row = DB.QueryRow(kSelectGuild, id);
  if (!row) return std::unexpected(row.error());
  auto read = GuildFromRow(*row);
  if (!read) return std::unexpected(read.error());
  halcy::Guild guild = std::move(*read);
  auto prefixes = DB.Query(
      "SELECT p.prefix FROM prefixes p, x_guilds_prefixes xgp "
      "WHERE p.id = xgp.prefix_id AND xgp.guild_id = $1",
      id);
  if (!prefixes) return guild;
  for (Row prefix : *prefixes) {
    if (prefix.IsNull(0)) continue;  // unreadable rows are skipped
    guild.Prefixes.push_back(prefix.String(0));
  }
  return guild;
}

}  // namespace halcy::postgres
