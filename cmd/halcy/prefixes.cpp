#include "cmd/halcy/prefixes.hpp"

#include "support/console.hpp"

namespace halcy {

std::vector<std::string> getPrefixes(const postgres::PrefixesStore& store, const std::string& guild_id) {
  auto prefixes = store.GuildPrefixes(guild_id);
  if (!prefixes) {
    Log(prefixes.error().text());
    return {"Hy.", "hy."};
  }
  return std::move(*prefixes);
}

}  // namespace halcy
