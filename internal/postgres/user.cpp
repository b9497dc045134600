/*
 * Keeps users in one table and their guild memberships, as pairs of user and guild ID, in another.
 * Most writes are one statement on the pool; deletion needs two and runs them in a transaction,
 * and the lookup builds a user from two queries. A database error goes back to the caller
 * unchanged, with no retry.
 */
#include "internal/postgres/user.hpp"

namespace halcy::postgres {
namespace {

// Drops the number a successful Exec yields, so an Ok from the methods that use this does not tell
// whether a row was touched.
[[nodiscard]] Status status(const Result<std::int64_t>& done) {
  if (!done) return std::unexpected(done.error());
  return Ok();
}

}  // namespace

Status UserService::AddUserToGuild(const halcy::User& user, const halcy::Guild& guild) const {
  return status(DB.Exec("INSERT INTO x_users_guilds (user_id, guild_id) VALUES ($1, $2)", user.ID, guild.ID));
}

Status UserService::CreateUser(const halcy::User& user) const {
  return status(
      DB.Exec("INSERT INTO users (id, banned, logging, steam_id, is_active, is_staff, is_admin) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7)",
              user.ID, user.Banned, user.Logging, user.SteamID, user.IsActive, user.IsStaff, user.IsAdmin));
}

Status UserService::DeleteUser(const halcy::User& user) const {
  auto tx = DB.Begin();
  if (!tx) return std::unexpected(tx.error());
  // Both deletes must go through tx; run on DB they would stand outside the transaction and
  // survive a failure of the other.
  if (auto done = tx->Exec("DELETE FROM x_users_guilds WHERE user_id = $1", user.ID); !done)
    return std::unexpected(done.error());  // rolled back as tx ends
  if (auto done = tx->Exec("DELETE FROM users WHERE id = $1", user.ID); !done) return std::unexpected(done.error());
  return tx->Commit();
}

Status UserService::MarkUserInactive(halcy::User& user) const {
  auto done = DB.Exec("UPDATE users SET is_active = false WHERE id = $1", user.ID);
  if (!done) return std::unexpected(done.error());
  // Set after the database took the change, so on an error the caller's object keeps its old flag.
  user.IsActive = false;
  return Ok();
}

Status UserService::RemoveUserFromGuild(const halcy::User& user, const halcy::Guild& guild) const {
  return status(DB.Exec("DELETE FROM x_users_guilds WHERE user_id = $1 AND guild_id = $2", user.ID, guild.ID));
}

Status UserService::UpdateUser(const halcy::User& user) const {
  return status(
      DB.Exec("UPDATE users SET banned = $1, logging = $2, steam_id = $3, is_active = $4, is_staff = $5, "
              "is_admin = $6 WHERE id = $7",
              user.Banned, user.Logging, user.SteamID, user.IsActive, user.IsStaff, user.IsAdmin, user.ID));
}

Result<halcy::User> UserService::User(discord::Snowflake id) const {
  auto row =
      DB.QueryRow("SELECT id, banned, logging, steam_id, is_active, is_staff, is_admin FROM users WHERE id = $1", id);
  if (!row) return std::unexpected(row.error());
  halcy::User user;
  auto user_id = row->Snowflake(0);
  if (!user_id) return std::unexpected(user_id.error());
  user.ID = *user_id;
  // A NULL steam_id reads as "", while a NULL in the ID or a flag fails the lookup.
  user.SteamID = row->String(3);
  // The numbers are positions in the select list above (0 and 3 are read separately), so
  // reordering that list means changing them too.
  for (auto [column, field] : {std::pair{1, &halcy::User::Banned},
                               {2, &halcy::User::Logging},
                               {4, &halcy::User::IsActive},
                               {5, &halcy::User::IsStaff},
                               {6, &halcy::User::IsAdmin}}) {
    auto flag = row->Bool(column);
    if (!flag) return std::unexpected(flag.error());
    user.*field = *flag;
  }
  // Runs outside any transaction with the first query, so a membership changed in between shows
  // here. No rows leaves Guilds empty, which is no error.
  auto guilds = DB.Query("SELECT guild_id from x_users_guilds WHERE user_id=$1", id);
  if (!guilds) return std::unexpected(guilds.error());
  for (Row guild : *guilds) {
    if (guild.IsNull(0)) return Fail(ErrorSource::Database, "sql: column 0 (guild_id) is NULL");
    auto guild_id = guild.Snowflake(0);
    if (!guild_id) return std::unexpected(guild_id.error());
    user.Guilds.push_back(*guild_id);
  }
  return user;
}

}  // namespace halcy::postgres
