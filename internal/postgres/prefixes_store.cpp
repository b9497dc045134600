#include "internal/postgres/prefixes_store.hpp"

namespace halcy::postgres {

Result<std::vector<std::string>> PrefixesStore::GuildPrefixes(std::string_view guild_id) const {
  static constexpr Prepared kQuery{
      "Select prefix from prefixes p, x_guilds_prefixes xgp where xgp.guild_id = $1 and xgp.prefix_id = p.id"};
  auto rows = db_.Query(kQuery, guild_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> prefixes;
  prefixes.reserve(rows->Size());
  for (auto row : *rows) prefixes.push_back(row.String(0));
  return prefixes;
}

}  // namespace halcy::postgres
