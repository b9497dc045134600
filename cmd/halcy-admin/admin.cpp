/*
 * Provisions guilds, users and command prefixes in PostgreSQL and renders a guild's settings as
 * text. Work on an already registered guild goes through withGuild, which normalises the ID, opens
 * a transaction, checks the guild's row and commits only after the passed function succeeds. New
 * guilds and users take a shorter path, a single insert whose row count tells new from known.
 * Failures travel as Error values, so each step is tested before the next one runs.
 */
#include "cmd/halcy-admin/admin.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/guild.hpp"
#include "internal/postgres/user.hpp"

namespace halcy::admin {

namespace {

using postgres::Pool;
using postgres::Transaction;

// PostgreSQL's SQLSTATE for a violated foreign key.
constexpr std::string_view kForeignKeyViolation = "23503";

// Rewraps an error so that a function can pass it on even when its own Result holds a different
// value type from the call that failed.
std::unexpected<Error> failed(const Error& error) { return std::unexpected(error); }

// The number of UTF-8 characters, or nothing for invalid UTF-8.
std::optional<std::size_t> characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the sequence length. Zero marks bytes that cannot start a character:
    // continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could only begin overlong forms, and
    // 0xF5 upwards, beyond the Unicode range.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                      : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                       : 0;
    // The bounds test must come before the loop below, which reads text[i + k] without checking; a
    // sequence cut off at the end of the text stops here.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    // Steps over the whole sequence, so bytes C3 A9 21 move i from 0 to 2 to 3 and give a count of
    // 2.
    i += length;
    ++count;
  }
  return count;
}

// Turns a missing guild row into an error that names the command to run, using the caller's
// transaction so that the check and the later work belong together.
Status guildExists(Transaction& tx, const std::string& guild_id) {
  auto rows = tx.Query("SELECT 1 FROM guilds WHERE id = $1", guild_id);
  if (!rows) return failed(rows.error());
  if (rows->Empty()) {
    return Fail(fmt::format("guild {} is not registered (register it with: halcy-admin add-guild {})", guild_id,
                            guild_id));
  }
  return Ok();
}

// Runs fn inside a transaction on the guild's canonical ID, after checking
// that the guild is registered, and commits when fn succeeds.
template <class Fn>
Status withGuild(Pool& db, std::string_view guild_text, Fn fn) {
  // Malformed ID text is refused before a transaction is opened.
  auto guild_id = CheckID(guild_text, "guild");
  if (!guild_id) return failed(guild_id.error());
  auto tx = db.Begin();
  if (!tx) return failed(tx.error());
  if (auto exists = guildExists(*tx, *guild_id); !exists) return exists;
  // An error from fn returns before Commit is reached, so fn may fail after some of its statements
  // have already run.
  if (auto done = fn(*tx, *guild_id); !done) return done;
  return tx->Commit();
}

// The guild's prefixes, in alphabetical order.
Result<std::vector<std::string>> guildPrefixes(Transaction& tx, const std::string& guild_id) {
  // Links are joined to the prefix texts; a guild without links yields an empty vector, not an
  // error.
  auto rows = tx.Query(
      "SELECT p.prefix FROM prefixes p, x_guilds_prefixes xgp WHERE xgp.guild_id = $1 AND xgp.prefix_id = p.id "
      "ORDER BY p.prefix",
      guild_id);
  if (!rows) return failed(rows.error());
  std::vector<std::string> prefixes;
  for (postgres::Row row : *rows) prefixes.push_back(row.String(0));
  return prefixes;
}

// Inserts the row of a new ID with the statement, which does nothing for an
// ID already there; what is the kind of ID ("guild", "user").
Status registerNew(Pool& db, std::string_view text, std::string_view what, std::string_view insert) {
  auto id = CheckID(text, what);
  if (!id) return failed(id.error());
  auto inserted = db.Exec(insert, *id);
  if (!inserted) return failed(inserted.error());
  // With ON CONFLICT DO NOTHING a known ID is no SQL error but zero affected rows, so insert and
  // duplicate check are one statement with no gap between them.
  if (*inserted == 0) return Fail(fmt::format("{} {} is already registered", what, *id));
  return Ok();
}

}  // namespace

// Returns the parsed number written out again rather than the typed text, so queries and messages
// use one spelling of an ID. An ID that parses but is empty is refused too.
Result<std::string> CheckID(std::string_view text, std::string_view what) {
  auto id = discord::Snowflake::Parse(text);
  if (!id || id->Empty()) {
    return Fail(fmt::format("\"{}\" is not a {} ID: a Discord ID is a positive decimal number", text, what));
  }
  return id->ToString();
}

Status CheckPrefix(std::string_view prefix) {
  if (prefix.empty()) return Fail("a prefix cannot be empty");
  auto length = characters(prefix);
  if (!length) return Fail("the prefix is not valid UTF-8 text");
  // The limit is inclusive and counts characters, not bytes: "é" takes two bytes but counts as
  // one.
  if (*length > kMaxPrefixLength) {
    return Fail(fmt::format("the prefix \"{}\" has {} characters; at most {} are allowed", prefix, *length,
                            kMaxPrefixLength));
  }
  return Ok();
}

Status AddGuild(Pool& db, std::string_view guild_text) {
  return registerNew(db, guild_text, "guild", "INSERT INTO guilds (id) VALUES ($1) ON CONFLICT (id) DO NOTHING");
}

Status RemoveGuild(Pool& db, std::string_view guild_text) {
  return withGuild(db, guild_text, [](Transaction& tx, const std::string& id) -> Status {
    // Whatever references the guild goes first; a puzzle role of this guild
    // is unset wherever a guild names it.
    constexpr std::string_view statements[] = {
        "UPDATE guilds SET puzzle_role = NULL WHERE puzzle_role IN (SELECT id FROM roles WHERE guild_id = $1)",
        "DELETE FROM x_guilds_puzzles WHERE guild_id = $1",
        "DELETE FROM tasks WHERE guild_id = $1",
        "DELETE FROM tags WHERE guild_id = $1",
        "DELETE FROM x_users_guilds WHERE guild_id = $1",
        "DELETE FROM x_guilds_prefixes WHERE guild_id = $1",
        "DELETE FROM roles WHERE guild_id = $1",
        "DELETE FROM guilds WHERE id = $1",
    };
    // Runs in array order, each statement taking the guild ID as its only parameter. Roles go
    // after the update that unsets them as puzzle roles, and the guild's own row goes last.
    for (auto statement : statements) {
      if (auto done = tx.Exec(statement, id); !done) return failed(done.error());
    }
    return Ok();
  });
}

Result<std::vector<std::string>> ListPrefixes(Pool& db, std::string_view guild_text) {
  std::vector<std::string> prefixes;
  // withGuild returns only a Status, so the list leaves through the captured variable and is
  // handed out only if the commit succeeded as well.
  auto done = withGuild(db, guild_text, [&](Transaction& tx, const std::string& id) -> Status {
    auto listed = guildPrefixes(tx, id);
    if (!listed) return failed(listed.error());
    prefixes = std::move(*listed);
    return Ok();
  });
  if (!done) return failed(done.error());
  return prefixes;
}

Status AddPrefix(Pool& db, std::string_view guild_text, std::string_view prefix) {
  if (auto valid = CheckPrefix(prefix); !valid) return valid;
  return withGuild(db, guild_text, [&](Transaction& tx, const std::string& id) -> Status {
    const std::string text(prefix);
    // Prefix texts are shared between guilds, so the row may already exist. The insert then does
    // nothing, and the select that follows finds the ID in either case.
    if (auto created = tx.Exec("INSERT INTO prefixes (prefix) VALUES ($1) ON CONFLICT (prefix) DO NOTHING", text);
        !created) {
      return failed(created.error());
    }
    auto row = tx.QueryRow("SELECT id FROM prefixes WHERE prefix = $1", text);
    if (!row) return failed(row.error());
    auto prefix_id = row->Int(0);
    if (!prefix_id) return failed(prefix_id.error());
    auto linked = tx.Query("SELECT 1 FROM x_guilds_prefixes WHERE guild_id = $1 AND prefix_id = $2", id, *prefix_id);
    if (!linked) return failed(linked.error());
    if (!linked->Empty()) return Fail(fmt::format("guild {} already has the prefix \"{}\"", id, text));
    if (auto done = tx.Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) VALUES ($1, $2)", id, *prefix_id);
        !done) {
      return failed(done.error());
    }
    return Ok();
  });
}

// The prefix is not run through CheckPrefix, since text that no row matches simply deletes
// nothing. Only the link goes; the shared prefixes row stays for other guilds.
Status RemovePrefix(Pool& db, std::string_view guild_text, std::string_view prefix) {
  return withGuild(db, guild_text, [&](Transaction& tx, const std::string& id) -> Status {
    auto removed = tx.Exec(
        "DELETE FROM x_guilds_prefixes WHERE guild_id = $1 AND prefix_id IN (SELECT id FROM prefixes WHERE prefix = "
        "$2)",
        id, std::string(prefix));
    if (!removed) return failed(removed.error());
    if (*removed == 0) return Fail(fmt::format("guild {} has no prefix \"{}\"", id, prefix));
    return Ok();
  });
}

Status AddUser(Pool& db, std::string_view user_text) {
  return registerNew(db, user_text, "user", "INSERT INTO users (id) VALUES ($1) ON CONFLICT (id) DO NOTHING");
}

Status RemoveUser(Pool& db, std::string_view user_text) {
  auto user_id = CheckID(user_text, "user");
  if (!user_id) return failed(user_id.error());
  // Looked up first so that an unknown user gets a clear message instead of depending on what the
  // deletion reports.
  auto registered = db.Query("SELECT 1 FROM users WHERE id = $1", *user_id);
  if (!registered) return failed(registered.error());
  if (registered->Empty()) return Fail(fmt::format("user {} is not registered", *user_id));
  // The bot's own deletion: memberships and user in one transaction.
  auto removed = postgres::UserService(db).DeleteUser(halcy::User{.ID = *user_id});
  // Only the foreign key case is reworded; success and every other error pass through unchanged
  // below.
  if (!removed && removed.error().code == kForeignKeyViolation) {
    return Fail(fmt::format("user {} created tags and stays registered while they exist", *user_id));
  }
  return removed;
}

Result<halcy::Guild> ShowGuild(Pool& db, std::string_view guild_text) {
  halcy::Guild guild;
  auto done = withGuild(db, guild_text, [&](Transaction& tx, const std::string& id) -> Status {
    auto row = tx.QueryRow(postgres::kSelectGuild, id);
    if (!row) return failed(row.error());
    guild = postgres::GuildFromRow(*row);
    // Settings and prefixes come from two queries in one transaction; the second fills the
    // Prefixes field.
    auto prefixes = guildPrefixes(tx, id);
    if (!prefixes) return failed(prefixes.error());
    guild.Prefixes = std::move(*prefixes);
    return Ok();
  });
  if (!done) return failed(done.error());
  return guild;
}

std::string FormatGuild(const halcy::Guild& guild) {
  // An empty setting prints as "not set", the same as a puzzle role that has no value at all.
  auto setting = [](const std::string& value) { return value.empty() ? std::string("not set") : value; };
  std::string prefixes;
  for (const auto& prefix : guild.Prefixes) {
    if (!prefixes.empty()) prefixes += ", ";
    prefixes += fmt::format("\"{}\"", prefix);
  }
  // Each listed prefix adds at least its two quotes, so the text is empty only when the guild has
  // no prefixes.
  if (prefixes.empty()) prefixes = "none (no command works in this guild)";
  return fmt::format(
      "guild {}\n"
      "  logging channel: {}\n"
      "  welcome channel: {}\n"
      "  puzzle channel: {}\n"
      "  puzzle role: {}\n"
      "  prefixes: {}\n",
      guild.ID, setting(guild.LoggingChannel), setting(guild.WelcomeChannel), setting(guild.PuzzleChannel),
      guild.PuzzleRole ? setting(*guild.PuzzleRole) : std::string("not set"), prefixes);
}

}  // namespace halcy::admin
