#pragma once
// The roles table: the roles the bot keeps a flag for.
#include <string_view>

#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

class RolesStore {
 public:
  explicit RolesStore(Pool& db) : db_(db) {}

  // Inserts the role's row with every flag false; a row already there stays
  // as it is.
  [[nodiscard]] Status Register(discord::Snowflake role_id, discord::Snowflake guild_id) const;
  // Inserts the role's row or updates its flag.
  [[nodiscard]] Status SetSelfAssignable(discord::Snowflake role_id, discord::Snowflake guild_id,
                                         bool assignable) const;
  // The role's flag; the error kNoRows when the role has no row.
  [[nodiscard]] Result<bool> SelfAssignable(discord::Snowflake role_id) const;
  // The guild's roles marked self-assignable.
  [[nodiscard]] Result<std::vector<discord::Snowflake>> SelfAssignableIn(discord::Snowflake guild_id) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
