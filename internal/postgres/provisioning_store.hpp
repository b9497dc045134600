#pragma once
// The operator's provisioning of the database (halcy-admin and the sandbox):
// registering and removing guilds and users and giving guilds their command
// prefixes. The guild-scoped statements run inside the caller's transaction,
// so that an operation of several statements changes all or nothing.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "halcy/guild.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

class ProvisioningStore {
 public:
  explicit ProvisioningStore(Pool& db) : db_(db) {}

  [[nodiscard]] Result<Transaction> Begin() const { return db_.Begin(); }

  // Insert the row of a new ID; 0 when it was there already.
  [[nodiscard]] Result<std::int64_t> InsertGuild(discord::Snowflake guild_id) const;
  [[nodiscard]] Result<std::int64_t> InsertUser(discord::Snowflake user_id) const;
  [[nodiscard]] Result<bool> UserExists(discord::Snowflake user_id) const;

  // Registers the guild when it has no row, and gives it these prefixes when
  // it has none, in one transaction; whether anything changed. Processes
  // registering the same guild at once take turns on the guild's row.
  [[nodiscard]] Result<bool> RegisterGuild(discord::Snowflake guild_id, std::span<const std::string> prefixes) const;

  [[nodiscard]] Result<bool> GuildExists(Transaction& tx, discord::Snowflake guild_id) const;
  // Deletes the guild and whatever references it; a puzzle role of this
  // guild is unset wherever a guild names it.
  [[nodiscard]] Status DeleteGuild(Transaction& tx, discord::Snowflake guild_id) const;
  // The guild's prefixes, in alphabetical order.
  [[nodiscard]] Result<std::vector<std::string>> Prefixes(Transaction& tx, discord::Snowflake guild_id) const;
  // The ID of the prefix's row, creating the row when the text is new.
  [[nodiscard]] Result<std::int64_t> PrefixID(Transaction& tx, std::string_view prefix) const;
  [[nodiscard]] Result<bool> HasPrefix(Transaction& tx, discord::Snowflake guild_id, std::int64_t prefix_id) const;
  [[nodiscard]] Status LinkPrefix(Transaction& tx, discord::Snowflake guild_id, std::int64_t prefix_id) const;
  // The number of links removed; the prefix's row stays for other guilds.
  [[nodiscard]] Result<std::int64_t> UnlinkPrefix(Transaction& tx, discord::Snowflake guild_id,
                                                  std::string_view prefix) const;
  // The guild's row, without its prefixes.
  [[nodiscard]] Result<halcy::Guild> GuildRow(Transaction& tx, discord::Snowflake guild_id) const;

  // The registered guilds and users, by ID (numerically), at most `limit`
  // of each.
  [[nodiscard]] Result<std::vector<discord::Snowflake>> GuildIDs(std::int64_t limit) const;
  [[nodiscard]] Result<std::vector<discord::Snowflake>> UserIDs(std::int64_t limit) const;

  // How many guilds and users are registered.
  struct Counts {
    std::int64_t Guilds = 0;
    std::int64_t Users = 0;
  };
  [[nodiscard]] Result<Counts> Registered() const;
  // Those of these guilds that are registered, by ID (numerically); one
  // statement, whatever the number of IDs.
  [[nodiscard]] Result<std::vector<discord::Snowflake>> RegisteredGuilds(
      std::span<const discord::Snowflake> guild_ids) const;
  // The prefixes of these guilds, each guild's in alphabetical order; one
  // statement. A guild without prefixes has no entry.
  [[nodiscard]] Result<std::map<discord::Snowflake, std::vector<std::string>>> PrefixesOf(
      std::span<const discord::Snowflake> guild_ids) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
