#pragma once
// The prefix function of the command manager: a guild's prefixes from the database.
#include <string>
#include <vector>

#include "internal/postgres/prefixes_store.hpp"

namespace halcy {

// The guild's prefixes as the database returns them (empty when the guild has
// none, and outside any guild). When the query fails the built-in "Hy." and
// "hy." apply for this one message and the error is logged.
std::vector<std::string> getPrefixes(const postgres::PrefixesStore& store, const std::string& guild_id);

}  // namespace halcy
