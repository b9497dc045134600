#pragma once
// UserService over PostgreSQL.
#include "halcy/guild.hpp"
#include "halcy/user.hpp"
#include "internal/postgres/pool.hpp"

namespace halcy::postgres {

struct UserService final : halcy::UserService {
  explicit UserService(Pool& db) : DB(db) {}

  Pool& DB;

  [[nodiscard]] Status AddUserToGuild(const halcy::User& user, const halcy::Guild& guild) const override;
  // Writes every column but the memberships.
  [[nodiscard]] Status CreateUser(const halcy::User& user) const override;
  // Removes the user's memberships and the user in one transaction: either
  // both go or nothing changes.
  [[nodiscard]] Status DeleteUser(const halcy::User& user) const override;
  [[nodiscard]] Status MarkUserInactive(halcy::User& user) const override;
  [[nodiscard]] Status RemoveUserFromGuild(const halcy::User& user, const halcy::Guild& guild) const override;
  [[nodiscard]] Status UpdateUser(const halcy::User& user) const override;
  // The user's row and the IDs of its guilds; any failure is an error.
  [[nodiscard]] Result<halcy::User> User(discord::Snowflake id) const override;
};

}  // namespace halcy::postgres
