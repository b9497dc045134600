/*
 * Writes and reads one self-assignable flag per role, each method being a single statement on the
 * pool. Both writes can be repeated without creating a second row for a role.
 */
#include "internal/postgres/roles_store.hpp"

namespace halcy::postgres {

Status RolesStore::Register(discord::Snowflake role_id, discord::Snowflake guild_id) const {
  auto done = db_.Exec("INSERT INTO roles (id, guild_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", role_id, guild_id);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Status RolesStore::SetSelfAssignable(discord::Snowflake role_id, discord::Snowflake guild_id, bool assignable) const {
  // On a conflict only the flag changes; the guild_id stored by the first insert stays, even if
  // another one is passed now.
  const std::string_view statement =
      assignable ? "INSERT INTO roles (id, guild_id, self_assignable) VALUES ($1, $2, true) ON CONFLICT (id) DO "
                   "UPDATE SET self_assignable=true"
                 : "INSERT INTO roles (id, guild_id, self_assignable) VALUES ($1, $2, false) ON CONFLICT (id) DO "
                   "UPDATE SET self_assignable=false";
  auto done = db_.Exec(statement, role_id, guild_id);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Result<bool> RolesStore::SelfAssignable(discord::Snowflake role_id) const {
  auto row = db_.QueryRow("SELECT self_assignable FROM roles where id=$1", role_id);
  if (!row) return std::unexpected(row.error());
  return row->Bool(0);
}

Result<std::vector<discord::Snowflake>> RolesStore::SelfAssignableIn(discord::Snowflake guild_id) const {
  auto rows = db_.Query("SELECT id FROM roles WHERE guild_id = $1 AND self_assignable ORDER BY id", guild_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<discord::Snowflake> ids;
  for (Row row : *rows) {
    auto id = discord::Snowflake::Parse(row.Text(0));
    // A row whose id does not parse is left out without an error, so the list can be shorter than
    // the number of rows matched.
    if (id) ids.push_back(*id);
  }
  return ids;
}

}  // namespace halcy::postgres
