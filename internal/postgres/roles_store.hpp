#pragma once
// The roles table: the roles the bot keeps a flag for.
#include <string_view>

#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

class RolesStore {
 public:
  explicit RolesStore(Pool& db) : db_(db) {}

  // Inserts the role's row with every flag false; a row already there stays
  // as it is.
  Status Register(std::string_view role_id, std::string_view guild_id) const;
  // Inserts the role's row or updates its flag.
  Status SetSelfAssignable(std::string_view role_id, std::string_view guild_id, bool assignable) const;
  // The role's flag; the error kNoRows when the role has no row.
  Result<bool> SelfAssignable(std::string_view role_id) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
