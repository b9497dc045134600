/*
 * Reads prefix lists by joining the prefix texts to their guild links, for one guild or for all at
 * once. A failed query is handed back as its error, while a guild without links gives an empty
 * list.
 */
#include "internal/postgres/prefixes_store.hpp"

namespace halcy::postgres {

Result<std::vector<std::string>> PrefixesStore::GuildPrefixes(discord::Snowflake guild_id) const {
  static constexpr Prepared kQuery{
      "Select prefix from prefixes p, x_guilds_prefixes xgp where xgp.guild_id = $1 and xgp.prefix_id = p.id"};
  auto rows = db_.Query(kQuery, guild_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> prefixes;
  prefixes.reserve(rows->Size());
  for (auto row : *rows) prefixes.push_back(row.String(0));
  return prefixes;
}

Result<std::vector<std::pair<discord::Snowflake, std::vector<std::string>>>> PrefixesStore::AllGuildPrefixes() const {
  auto rows = db_.Query(
      "Select xgp.guild_id, prefix from prefixes p, x_guilds_prefixes xgp where xgp.prefix_id = p.id "
      "order by xgp.guild_id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<discord::Snowflake, std::vector<std::string>>> guilds;
  for (auto row : *rows) {
    auto guild = row.Snowflake(0);
    if (!guild || !*guild) continue;
    // Grouping compares with the last guild alone, so it relies on the statement's order by. Rows
    // (7, !), (7, ?), (9, !) become two entries, 7 with two prefixes and 9 with one.
    if (guilds.empty() || guilds.back().first != *guild) guilds.emplace_back(*guild, std::vector<std::string>{});
    guilds.back().second.push_back(row.String(1));
  }
  return guilds;
}

}  // namespace halcy::postgres
