#include "cmd/halcy/prefixes.hpp"

#include "internal/postgres/database.hpp"
#include "support/console.hpp"

namespace halcy {

std::vector<std::string> getPrefixes(const std::string& guild_id) {
  static const postgres::Prepared query{
      "Select prefix from prefixes p, x_guilds_prefixes xgp where xgp.guild_id = $1 and xgp.prefix_id = p.id"};
  auto rows = postgres::DB->Query(query, guild_id);
  if (!rows) {
    Log(rows.error().text());
    return {"Hy.", "hy."};
  }
  std::vector<std::string> prefixes;
  prefixes.reserve(rows->Size());
  for (auto row : *rows) prefixes.push_back(row.String(0));
  return prefixes;
}

}  // namespace halcy
