/*
 * Loads one guild with two queries, first its row and then its prefixes, which are appended to the
 * finished record. The create, delete and update calls report success without touching the
 * database.
 */
#include "internal/postgres/guild.hpp"

namespace halcy::postgres {

halcy::Guild GuildFromRow(const Row& row) {
  // The numbers are column positions in kSelectGuild, so a change to its select list must be
  // matched here.
  return halcy::Guild{
      .ID = row.String(0),
      .WelcomeMessage = row.String(1),
      .GoodbyeMessage = row.String(2),
      .LoggingChannel = row.String(3),
      .WelcomeChannel = row.String(4),
      .PuzzleChannel = row.String(5),
      .PuzzleRole = row.OptionalText(6),
      .Prefixes = {},
  };
}

Status GuildService::CreateGuild(const halcy::Guild&) const { return Ok(); }
Status GuildService::DeleteGuild(const halcy::Guild&) const { return Ok(); }
Status GuildService::UpdateGuild(const halcy::Guild&) const { return Ok(); }

Result<std::vector<halcy::User>> GuildService::GuildUsers(const halcy::Guild&) const {
  return std::vector<halcy::User>{};
}

Result<halcy::Guild> GuildService::Guild(std::string_view id) const {
  auto row = DB.QueryRow(kSelectGuild, id);
  // A guild without a row ends here with an error, before prefixes are queried.
  if (!row) return std::unexpected(row.error());
  halcy::Guild guild = GuildFromRow(*row);
  auto prefixes = DB.Query(
      "SELECT p.prefix FROM prefixes p, x_guilds_prefixes xgp "
      "WHERE p.id = xgp.prefix_id AND xgp.guild_id = $1",
      id);
  if (!prefixes) return guild;
  // Without an ORDER BY, the order of Prefixes is not fixed.
  for (Row prefix : *prefixes) {
    if (prefix.IsNull(0)) continue;  // unreadable rows are skipped
    guild.Prefixes.push_back(prefix.String(0));
  }
  return guild;
}

}  // namespace halcy::postgres
