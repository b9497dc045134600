/*
 * Stores, finds, lists and deletes a guild's named texts, each method with one statement on the
 * pool. Names are matched exactly, in SQL for Exists and Delete and in a loop over the guild's
 * rows for Content, whereas List searches for substrings.
 */
#include "internal/postgres/tags_store.hpp"

#include "support/console.hpp"

namespace halcy::postgres {

Status TagsStore::Exists(discord::Snowflake guild_id, std::string_view name) const {
  auto row = db_.QueryRow(
      "SELECT tags.id, tags.tag, tags.content from tags\n\t\tWHERE tags.guild_id = $1\n\t\tAND tags.tag = $2;",
      guild_id, name);
  if (!row) return std::unexpected(row.error());
  return Ok();
}

Status TagsStore::Add(std::string_view name, std::string_view content, discord::Snowflake creator,
                      discord::Snowflake guild_id) const {
  auto done = db_.Exec("INSERT INTO tags (tag, content, creator, guild_id) VALUES ($1, $2, $3, $4);", name, content,
                       creator, guild_id);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Result<std::optional<std::string>> TagsStore::Content(discord::Snowflake guild_id, std::string_view name) const {
  auto rows = db_.Query("SELECT tags.id, tags.tag, tags.content from tags\n\t\tWHERE tags.guild_id = $1;", guild_id);
  if (!rows) return std::unexpected(rows.error());
  // The query sets no order, so if two rows share a name, the first readable one the database
  // returns wins.
  for (Row row : *rows) {
    auto id = row.Int(0);
    if (!id || row.IsNull(1) || row.IsNull(2)) {
      // When the id was read, the reason for skipping must be a NULL column, which has no error of
      // its own to log.
      Log(id ? std::string("tag row with a NULL name or content") : id.error().text());
      continue;
    }
    if (row.Text(1) == name) return row.String(2);
  }
  return std::nullopt;
}

Result<bool> TagsStore::Delete(discord::Snowflake guild_id, std::string_view name) const {
  auto deleted = db_.Exec("DELETE FROM tags WHERE guild_id = $1 AND tag = $2", guild_id, name);
  if (!deleted) return std::unexpected(deleted.error());
  // Rows sharing the name are deleted together, so any count above zero means the tag was there.
  return *deleted > 0;
}

Result<std::vector<TagsStore::Listed>> TagsStore::List(discord::Snowflake guild_id, std::string_view search,
                                                       std::int64_t limit) const {
  // strpos, not LIKE: the search is plain text, its % and _ mean themselves.
  auto rows = db_.Query(
      "SELECT tag, content FROM tags WHERE guild_id = $1 AND ($2 = '' OR strpos(tag, $2) > 0 OR strpos(content, $2) > "
      "0) "
      "ORDER BY tag LIMIT $3",
      guild_id, search, limit);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Listed> out;
  // The limit applies after sorting by tag, so a cut list holds the first matching names.
  for (Row row : *rows) out.push_back(Listed{.Name = row.String(0), .Content = row.String(1)});
  return out;
}

}  // namespace halcy::postgres
