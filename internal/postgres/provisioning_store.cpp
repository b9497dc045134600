/*
 * Registers, removes and lists guilds and users, and links guilds to shared prefix rows. Methods
 * that take a Transaction leave the commit to the caller, so several can be combined into one
 * change; the others go through the pool, and RegisterGuild opens and commits a transaction of its
 * own. To give a guild a prefix, PrefixID first finds or creates the row of the text, then
 * LinkPrefix ties the guild to it. Database errors are passed on to the caller.
 */
#include "internal/postgres/provisioning_store.hpp"

#include "internal/postgres/guild.hpp"

namespace halcy::postgres {

Result<std::int64_t> ProvisioningStore::InsertGuild(discord::Snowflake guild_id) const {
  return db_.Exec("INSERT INTO guilds (id) VALUES ($1) ON CONFLICT (id) DO NOTHING", guild_id);
}

Result<std::int64_t> ProvisioningStore::InsertUser(discord::Snowflake user_id) const {
  return db_.Exec("INSERT INTO users (id) VALUES ($1) ON CONFLICT (id) DO NOTHING", user_id);
}

Result<bool> ProvisioningStore::UserExists(discord::Snowflake user_id) const {
  auto rows = db_.Query("SELECT 1 FROM users WHERE id = $1", user_id);
  if (!rows) return std::unexpected(rows.error());
  return !rows->Empty();
}

// The order of steps matters: the insert makes sure there is a row to lock, the lock makes a
// second registration wait, and the links are looked up after that. Looking them up before the
// lock would let two processes both find none and both add the prefixes. An error on the way
// returns before Commit is reached.
Result<bool> ProvisioningStore::RegisterGuild(discord::Snowflake guild_id,
                                              std::span<const std::string> prefixes) const {
  auto tx = db_.Begin();
  if (!tx) return std::unexpected(tx.error());
  auto inserted = tx->Exec("INSERT INTO guilds (id) VALUES ($1) ON CONFLICT (id) DO NOTHING", guild_id);
  if (!inserted) return std::unexpected(inserted.error());
  // The row lock orders two registrations of one guild, so that only one of
  // them links the prefixes.
  if (auto locked = tx->Exec("SELECT id FROM guilds WHERE id = $1 FOR UPDATE", guild_id); !locked) {
    return std::unexpected(locked.error());
  }
  auto linked = tx->Query("SELECT 1 FROM x_guilds_prefixes WHERE guild_id = $1 LIMIT 1", guild_id);
  if (!linked) return std::unexpected(linked.error());
  // One existing link is enough to leave the guild's list alone: the given prefixes are a starting
  // set and are not merged into it.
  const bool add_prefixes = linked->Empty() && !prefixes.empty();
  if (add_prefixes) {
    for (const std::string& prefix : prefixes) {
      auto prefix_id = PrefixID(*tx, prefix);
      if (!prefix_id) return std::unexpected(prefix_id.error());
      if (auto done = LinkPrefix(*tx, guild_id, *prefix_id); !done) return std::unexpected(done.error());
    }
  }
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  // The insert counts 1 for a new guild and 0 for a known one. A new guild with no prefixes given
  // yields true; a known guild that already has a link yields false.
  return *inserted > 0 || add_prefixes;
}

Result<bool> ProvisioningStore::GuildExists(Transaction& tx, discord::Snowflake guild_id) const {
  auto rows = tx.Query("SELECT 1 FROM guilds WHERE id = $1", guild_id);
  if (!rows) return std::unexpected(rows.error());
  return !rows->Empty();
}

// The order of the statements is part of the logic. The puzzle_role update and the task_repeats
// delete find their rows through roles and tasks, so they must run while those rows still exist;
// the guild's own row goes last. The first failure ends the loop, and the caller must then not
// commit.
Status ProvisioningStore::DeleteGuild(Transaction& tx, discord::Snowflake guild_id) const {
  // Whatever references the guild goes first.
  constexpr std::string_view statements[] = {
      "UPDATE guilds SET puzzle_role = NULL WHERE puzzle_role IN (SELECT id FROM roles WHERE guild_id = $1)",
      "DELETE FROM x_guilds_puzzles WHERE guild_id = $1",
      "DELETE FROM task_repeats WHERE task_id IN (SELECT id FROM tasks WHERE guild_id = $1)",
      "DELETE FROM tasks WHERE guild_id = $1",
      "DELETE FROM tags WHERE guild_id = $1",
      "DELETE FROM x_users_guilds WHERE guild_id = $1",
      "DELETE FROM x_guilds_prefixes WHERE guild_id = $1",
      "DELETE FROM roles WHERE guild_id = $1",
      "DELETE FROM guilds WHERE id = $1",
  };
  for (auto statement : statements) {
    if (auto done = tx.Exec(statement, guild_id); !done) return std::unexpected(done.error());
  }
  return Ok();
}

Result<std::vector<std::string>> ProvisioningStore::Prefixes(Transaction& tx, discord::Snowflake guild_id) const {
  auto rows = tx.Query(
      "SELECT p.prefix FROM prefixes p, x_guilds_prefixes xgp WHERE xgp.guild_id = $1 AND xgp.prefix_id = p.id "
      "ORDER BY p.prefix",
      guild_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> prefixes;
  for (Row row : *rows) prefixes.push_back(row.String(0));
  return prefixes;
}

Result<std::int64_t> ProvisioningStore::PrefixID(Transaction& tx, std::string_view prefix) const {
  if (auto created = tx.Exec("INSERT INTO prefixes (prefix) VALUES ($1) ON CONFLICT (prefix) DO NOTHING", prefix);
      !created) {
    return std::unexpected(created.error());
  }
  // The insert does nothing when the text is already there and so could not return that row's ID;
  // a separate select finds it in both cases.
  auto row = tx.QueryRow("SELECT id FROM prefixes WHERE prefix = $1", prefix);
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

Result<bool> ProvisioningStore::HasPrefix(Transaction& tx, discord::Snowflake guild_id, std::int64_t prefix_id) const {
  auto linked = tx.Query("SELECT 1 FROM x_guilds_prefixes WHERE guild_id = $1 AND prefix_id = $2", guild_id, prefix_id);
  if (!linked) return std::unexpected(linked.error());
  return !linked->Empty();
}

// A plain insert with no conflict clause: whether the link exists already is for the caller to
// find out, with HasPrefix or, as RegisterGuild does, by looking for links first.
Status ProvisioningStore::LinkPrefix(Transaction& tx, discord::Snowflake guild_id, std::int64_t prefix_id) const {
  auto done = tx.Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) VALUES ($1, $2)", guild_id, prefix_id);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Result<std::int64_t> ProvisioningStore::UnlinkPrefix(Transaction& tx, discord::Snowflake guild_id,
                                                     std::string_view prefix) const {
  return tx.Exec(
      "DELETE FROM x_guilds_prefixes WHERE guild_id = $1 AND prefix_id IN (SELECT id FROM prefixes WHERE prefix = "
      "$2)",
      guild_id, prefix);
}

Result<halcy::Guild> ProvisioningStore::GuildRow(Transaction& tx, discord::Snowflake guild_id) const {
  auto row = tx.QueryRow(kSelectGuild, guild_id);
  if (!row) return std::unexpected(row.error());
  return GuildFromRow(*row);
}

namespace {

// The IDs as one array parameter, in PostgreSQL's array input syntax: each
// element quoted, an ID's text being decimal digits (or empty when unset).
std::string idArray(std::span<const discord::Snowflake> ids) {
  std::string text = "{";
  for (const auto id : ids) {
    // The text is longer than the opening brace once an element has been written, so the comma
    // goes between elements. The IDs 12, unset and 7 give {"12","","7"}, and an empty span gives
    // {}.
    if (text.size() > 1) text += ',';
    text += '"';
    if (id) text += id.ToString();
    text += '"';
  }
  text += '}';
  return text;
}

Result<std::vector<discord::Snowflake>> idsOf(Rows& rows) {
  std::vector<discord::Snowflake> ids;
  for (Row row : rows) {
    // A stored id that does not parse is left out rather than failing the whole list, so the
    // result can be shorter than the number of rows.
    if (auto id = discord::Snowflake::Parse(row.Text(0))) ids.push_back(*id);
  }
  return ids;
}

Result<std::vector<discord::Snowflake>> idsOf(Pool& db, std::string_view statement, std::int64_t limit) {
  auto rows = db.Query(statement, limit);
  if (!rows) return std::unexpected(rows.error());
  std::vector<discord::Snowflake> ids;
  for (Row row : *rows) {
    if (auto id = discord::Snowflake::Parse(row.Text(0))) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

Result<std::vector<discord::Snowflake>> ProvisioningStore::GuildIDs(std::int64_t limit) const {
  // The ids are compared as text, where 10 would sort before 9. Ordering by length first puts the
  // shorter number ahead, which gives numeric order for digits without leading zeros.
  return idsOf(db_, "SELECT id FROM guilds ORDER BY length(id), id LIMIT $1", limit);
}

Result<std::vector<discord::Snowflake>> ProvisioningStore::UserIDs(std::int64_t limit) const {
  return idsOf(db_, "SELECT id FROM users ORDER BY length(id), id LIMIT $1", limit);
}

Result<ProvisioningStore::Counts> ProvisioningStore::Registered() const {
  // Both counts come from one statement, so they describe the same moment.
  auto row = db_.QueryRow("SELECT (SELECT count(*) FROM guilds), (SELECT count(*) FROM users)");
  if (!row) return std::unexpected(row.error());
  auto guilds = row->Int(0);
  if (!guilds) return std::unexpected(guilds.error());
  auto users = row->Int(1);
  if (!users) return std::unexpected(users.error());
  return Counts{.Guilds = *guilds, .Users = *users};
}

Result<std::vector<discord::Snowflake>> ProvisioningStore::RegisteredGuilds(
    std::span<const discord::Snowflake> guild_ids) const {
  // With no IDs the answer is known to be empty, and the database is not asked.
  if (guild_ids.empty()) return std::vector<discord::Snowflake>();
  auto rows =
      db_.Query("SELECT id FROM guilds WHERE id = ANY($1::varchar[]) ORDER BY length(id), id", idArray(guild_ids));
  if (!rows) return std::unexpected(rows.error());
  return idsOf(*rows);
}

Result<std::map<discord::Snowflake, std::vector<std::string>>> ProvisioningStore::PrefixesOf(
    std::span<const discord::Snowflake> guild_ids) const {
  std::map<discord::Snowflake, std::vector<std::string>> prefixes;
  if (guild_ids.empty()) return prefixes;
  auto rows = db_.Query(
      "SELECT xgp.guild_id, p.prefix FROM x_guilds_prefixes xgp JOIN prefixes p ON p.id = xgp.prefix_id "
      "WHERE xgp.guild_id = ANY($1::varchar[]) ORDER BY xgp.guild_id, p.prefix",
      idArray(guild_ids));
  if (!rows) return std::unexpected(rows.error());
  for (Row row : *rows) {
    // The first row of a guild creates its entry and later rows append, so each list keeps the
    // statement's prefix order. The map sorts the guilds by its own key order, whatever order the
    // rows come in.
    if (auto id = discord::Snowflake::Parse(row.Text(0))) prefixes[*id].push_back(row.String(1));
  }
  return prefixes;
}

}  // namespace halcy::postgres
