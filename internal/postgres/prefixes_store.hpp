#pragma once
// The command prefixes of guilds (prefixes and x_guilds_prefixes).
#include <string>
#include <string_view>
#include <vector>

#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

class PrefixesStore {
 public:
  explicit PrefixesStore(Pool& db) : db_(db) {}

  // The guild's prefixes in the order the database returns them. The
  // statement is prepared once per connection: it runs for every message.
  Result<std::vector<std::string>> GuildPrefixes(std::string_view guild_id) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
