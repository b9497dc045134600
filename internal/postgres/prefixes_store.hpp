#pragma once
// The command prefixes of guilds (prefixes and x_guilds_prefixes).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

// The notification channel on which the trigger of prefixes and
// x_guilds_prefixes ("6_Add_Trigger_Notify_Prefixes") reports changes: the
// guild's ID, or an empty payload for a change that may touch any guild.
inline constexpr std::string_view kPrefixesChannel = "halcy_prefixes";

class PrefixesStore {
 public:
  explicit PrefixesStore(Pool& db) : db_(db) {}

  // The guild's prefixes in the order the database returns them. The
  // statement is prepared once per connection: it runs for every message.
  // The empty ID (outside a guild) has none.
  [[nodiscard]] Result<std::vector<std::string>> GuildPrefixes(discord::Snowflake guild_id) const;

  // Every guild that has prefixes, with its list, in one statement. Rows
  // whose guild_id is not an ID belong to no guild a message comes from and
  // are left out.
  [[nodiscard]] Result<std::vector<std::pair<discord::Snowflake, std::vector<std::string>>>> AllGuildPrefixes() const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
