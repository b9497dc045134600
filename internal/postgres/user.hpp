#pragma once
// UserService over PostgreSQL.
#include "halcy/guild.hpp"
#include "halcy/user.hpp"
#include "internal/postgres/pool.hpp"

namespace halcy::postgres {

struct UserService final : halcy::UserService {
  explicit UserService(Pool& db) : DB(db) {}

  Pool& DB;

  Status AddUserToGuild(const halcy::User& user, const halcy::Guild& guild) const override;
  // Writes every column but the memberships.
  Status CreateUser(const halcy::User& user) const override;
  // Removes the user's memberships and the user in one transaction: either
  // both go or nothing changes.
  Status DeleteUser(const halcy::User& user) const override;
  Status MarkUserInactive(halcy::User& user) const override;
  Status RemoveUserFromGuild(const halcy::User& user, const halcy::Guild& guild) const override;
  Status UpdateUser(const halcy::User& user) const override;
  // The user's row and the IDs of its guilds; any failure is an error.
  Result<halcy::User> User(std::string_view id) const override;
};

}  // namespace halcy::postgres
