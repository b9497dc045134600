/*
 * Carries out administrative changes and queries on the registered guilds, their command prefixes
 * and the users, and words the outcome for an operator. Work on an already registered guild runs
 * through one helper that opens a transaction, checks the guild, calls the operation's own steps
 * and commits last. Registering a guild or user instead relies on the row count of a single
 * insert, and listings fetch one row beyond the limit. Database errors are handed up as they came,
 * except the foreign key violation on removing a user, which gets its own message.
 */
#include "internal/admin/admin.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "internal/postgres/provisioning_store.hpp"
#include "internal/postgres/user.hpp"

namespace halcy::admin {

namespace {

using postgres::Pool;
using postgres::ProvisioningStore;
using postgres::Transaction;

// Rewraps the error without its value type, so one call serves functions returning Status and any
// Result<T>.
std::unexpected<Error> failed(const Error& error) { return std::unexpected(error); }

// The number of UTF-8 characters, or nothing for invalid UTF-8.
std::optional<std::size_t> characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the sequence length. 0x80 to 0xC1 yield 0, being continuation
    // bytes or leads of overlong forms, and so does anything above 0xF4. For example, the bytes C3
    // A9 have length 2 and count as one character.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    // This must come before the loop below, which reads up to text[i + length - 1]; a sequence cut
    // off by the end of the text is refused here.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    i += length;
    ++count;
  }
  return count;
}

// Runs fn inside a transaction, after checking that the guild is registered,
// and commits when fn succeeds.
template <class Fn>
[[nodiscard]] Status withGuild(const ProvisioningStore& store, discord::Snowflake guild_id, Fn fn) {
  auto tx = store.Begin();
  if (!tx) return failed(tx.error());
  auto exists = store.GuildExists(*tx, guild_id);
  if (!exists) return failed(exists.error());
  if (!*exists) {
    return Fail(
        fmt::format("guild {} is not registered (register it with: halcy-admin add-guild {})", guild_id, guild_id));
  }
  // An error from fn is returned as it is and Commit is not reached, so fn can fail after some of
  // its steps and must leave committing to this function.
  if (auto done = fn(*tx); !done) return done;
  return tx->Commit();
}

// The outcome of inserting the row of a new ID with an insert that does
// nothing for an ID already there; what is the kind of ID ("guild", "user").
[[nodiscard]] Status registeredNew(const Result<std::int64_t>& inserted, std::string_view what, discord::Snowflake id) {
  if (!inserted) return failed(inserted.error());
  // Zero rows inserted means the ID was there before. The insert itself answers this, so no
  // separate lookup has to come first.
  if (*inserted == 0) return Fail(fmt::format("{} {} is already registered", what, id));
  return Ok();
}

// One more row than asked for tells whether the listing was cut.
Result<Listing> listed(Result<std::vector<discord::Snowflake>> ids, std::int64_t limit) {
  if (!ids) return failed(ids.error());
  Listing listing{.IDs = std::move(*ids)};
  // The size is unsigned and the limit signed; cmp_greater compares them by value. With a limit of
  // 10 the callers fetch 11 rows: 11 results are cut to 10 and More is set, while exactly 10 stay
  // whole with More left alone.
  if (std::cmp_greater(listing.IDs.size(), limit)) {
    listing.IDs.resize(static_cast<std::size_t>(limit));
    listing.More = true;
  }
  return listing;
}

}  // namespace

[[nodiscard]] Result<discord::Snowflake> ParseID(std::string_view text, std::string_view what) {
  auto id = discord::Snowflake::Parse(text);
  // An empty ID is refused even if it parses, because the guild record uses it to mean "not set".
  if (!id || id->Empty()) {
    return Fail(fmt::format("\"{}\" is not a {} ID: a Discord ID is a positive decimal number", text, what));
  }
  return *id;
}

[[nodiscard]] Status CheckPrefix(std::string_view prefix) {
  if (prefix.empty()) return Fail("a prefix cannot be empty");
  auto length = characters(prefix);
  if (!length) return Fail("the prefix is not valid UTF-8 text");
  // The limit counts characters, not bytes, so a two-byte letter uses up one place. A prefix of
  // exactly kMaxPrefixLength passes.
  if (*length > kMaxPrefixLength) {
    return Fail(
        fmt::format("the prefix \"{}\" has {} characters; at most {} are allowed", prefix, *length, kMaxPrefixLength));
  }
  return Ok();
}

[[nodiscard]] Status AddGuild(Pool& db, discord::Snowflake guild_id) {
  return registeredNew(ProvisioningStore(db).InsertGuild(guild_id), "guild", guild_id);
}

[[nodiscard]] Status RemoveGuild(Pool& db, discord::Snowflake guild_id) {
  const ProvisioningStore store(db);
  return withGuild(store, guild_id, [&](Transaction& tx) { return store.DeleteGuild(tx, guild_id); });
}

[[nodiscard]] Result<std::vector<std::string>> ListPrefixes(Pool& db, discord::Snowflake guild_id) {
  const ProvisioningStore store(db);
  std::vector<std::string> prefixes;
  auto done = withGuild(store, guild_id, [&](Transaction& tx) -> Status {
    auto listed = store.Prefixes(tx, guild_id);
    if (!listed) return failed(listed.error());
    prefixes = std::move(*listed);
    return Ok();
  });
  // The list filled inside the lambda is handed out only once the commit has succeeded too.
  if (!done) return failed(done.error());
  return prefixes;
}

[[nodiscard]] Status AddPrefix(Pool& db, discord::Snowflake guild_id, std::string_view prefix) {
  if (auto valid = CheckPrefix(prefix); !valid) return valid;
  const ProvisioningStore store(db);
  return withGuild(store, guild_id, [&](Transaction& tx) -> Status {
    auto prefix_id = store.PrefixID(tx, prefix);
    if (!prefix_id) return failed(prefix_id.error());
    auto linked = store.HasPrefix(tx, guild_id, *prefix_id);
    if (!linked) return failed(linked.error());
    // A duplicate is reported as an error, and the transaction ends without a commit.
    if (*linked) return Fail(fmt::format("guild {} already has the prefix \"{}\"", guild_id, prefix));
    return store.LinkPrefix(tx, guild_id, *prefix_id);
  });
}

[[nodiscard]] Status RemovePrefix(Pool& db, discord::Snowflake guild_id, std::string_view prefix) {
  const ProvisioningStore store(db);
  return withGuild(store, guild_id, [&](Transaction& tx) -> Status {
    // The prefix is not put through CheckPrefix, so one that breaks the present rules can still be
    // removed if it is stored. The count of removed links tells whether the guild had it.
    auto removed = store.UnlinkPrefix(tx, guild_id, prefix);
    if (!removed) return failed(removed.error());
    if (*removed == 0) return Fail(fmt::format("guild {} has no prefix \"{}\"", guild_id, prefix));
    return Ok();
  });
}

[[nodiscard]] Status AddUser(Pool& db, discord::Snowflake user_id) {
  return registeredNew(ProvisioningStore(db).InsertUser(user_id), "user", user_id);
}

[[nodiscard]] Status RemoveUser(Pool& db, discord::Snowflake user_id) {
  // Looked up beforehand so that an unknown ID gets a clear message.
  auto registered = ProvisioningStore(db).UserExists(user_id);
  if (!registered) return failed(registered.error());
  if (!*registered) return Fail(fmt::format("user {} is not registered", user_id));
  // The bot's own deletion: memberships and user in one transaction.
  auto removed = postgres::UserService(db).DeleteUser(halcy::User{.ID = user_id});
  // The source is tested first, so the code is compared with an SQLSTATE only when the error came
  // from the database. Other failures, and success, fall through to the return below.
  if (!removed && removed.error().source == ErrorSource::Database &&
      removed.error().code == postgres::sqlstate::kForeignKeyViolation) {
    return Fail(fmt::format("user {} created tags and stays registered while they exist", user_id));
  }
  return removed;
}

[[nodiscard]] Result<Listing> ListGuilds(Pool& db, std::int64_t limit) {
  return listed(ProvisioningStore(db).GuildIDs(limit + 1), limit);
}

[[nodiscard]] Result<Listing> ListUsers(Pool& db, std::int64_t limit) {
  return listed(ProvisioningStore(db).UserIDs(limit + 1), limit);
}

[[nodiscard]] Result<halcy::Guild> ShowGuild(Pool& db, discord::Snowflake guild_id) {
  const ProvisioningStore store(db);
  halcy::Guild guild;
  auto done = withGuild(store, guild_id, [&](Transaction& tx) -> Status {
    auto row = store.GuildRow(tx, guild_id);
    if (!row) return failed(row.error());
    // This replaces the whole record, so the prefixes have to be filled in afterwards or they
    // would be overwritten.
    guild = std::move(*row);
    auto prefixes = store.Prefixes(tx, guild_id);
    if (!prefixes) return failed(prefixes.error());
    guild.Prefixes = std::move(*prefixes);
    return Ok();
  });
  if (!done) return failed(done.error());
  return guild;
}

std::string FormatGuild(const halcy::Guild& guild) {
  auto setting = [](discord::Snowflake id) { return id ? id.ToString() : std::string("not set"); };
  std::string prefixes;
  for (const auto& prefix : guild.Prefixes) {
    // The separator test holds even for an empty prefix, since each entry adds at least its two
    // quotes. The prefixes ! and ? come out as "!", "?".
    if (!prefixes.empty()) prefixes += ", ";
    prefixes += fmt::format("\"{}\"", prefix);
  }
  if (prefixes.empty()) prefixes = "none (no command works in this guild)";
  // The puzzle role can be unset in two ways, as a missing optional or as an empty ID, and both
  // print "not set".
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
