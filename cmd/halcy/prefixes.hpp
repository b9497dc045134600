#pragma once
// The prefix function of the command manager: a guild's prefixes from the
// database, kept in memory between changes.
#include <string>
#include <vector>

#include "cmd/halcy/provisioning.hpp"
#include "internal/postgres/prefix_cache.hpp"
#include "support/failure_log.hpp"

namespace halcy {

// The guild's prefixes as the database holds them (empty when the guild has
// none, and outside any guild). When the database cannot answer, the guild's
// last-known prefixes apply; for a guild never loaded the built-in "Hy." and
// "hy." apply for this one message. The failure is told through failures:
// once when it begins, then at most once a minute, and once when it ends. A
// guild without prefixes is the provisioning's to answer for.
std::vector<std::string> getPrefixes(postgres::PrefixCache& cache, GuildProvisioning& provisioning,
                                     FailureLog& failures, discord::Snowflake guild_id);

}  // namespace halcy
