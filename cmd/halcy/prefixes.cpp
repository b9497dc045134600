/*
 * Picks the prefixes for a message: the guild's cached list, a built-in pair when there is none,
 * or provisioning's answer when a guild's list is empty.
 */
#include "cmd/halcy/prefixes.hpp"

#include "support/console.hpp"

namespace halcy {

std::vector<std::string> getPrefixes(postgres::PrefixCache& cache, GuildProvisioning& provisioning,
                                     FailureLog& failures, discord::Snowflake guild_id) {
  constexpr std::string_view kSubject = "The prefix lookup";
  auto found = cache.GuildPrefixes(guild_id);
  // A failure is only reported here; a list that came with it is still used.
  if (found.Failure) {
    failures.Failed(kSubject, found.Failure->text());
  } else {
    failures.Succeeded(kSubject);
  }
  if (!found.Prefixes) return {"Hy.", "hy."};
  if (found.Prefixes->empty() && guild_id) return provisioning.WithoutPrefixes(guild_id);
  return std::move(*found.Prefixes);
}

}  // namespace halcy
