#include "cmd/halcy/prefixes.hpp"

#include "support/console.hpp"

namespace halcy {

std::vector<std::string> getPrefixes(postgres::PrefixCache& cache, GuildProvisioning& provisioning,
                                     discord::Snowflake guild_id) {
  auto found = cache.GuildPrefixes(guild_id);
  if (found.Failure) Log(found.Failure->text());
  if (!found.Prefixes) return {"Hy.", "hy."};
  if (found.Prefixes->empty() && guild_id) return provisioning.WithoutPrefixes(guild_id);
  return std::move(*found.Prefixes);
}

}  // namespace halcy
