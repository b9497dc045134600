#include "internal/exts/registration.hpp"

#include <fmt/format.h>

#include "internal/postgres/pool.hpp"

namespace halcy::exts {

std::string MemberNotRegistered(discord::Snowflake user) {
  return fmt::format(
      "You aren't registered with me yet, so I can't store that for you. The bot's operator can register you "
      "with: halcy-admin add-user {}",
      user.ToString());
}

bool RefusedReference(const Error& error) {
  return error.source == ErrorSource::Database && error.code == postgres::sqlstate::kForeignKeyViolation;
}

bool GuildMissing(const Error& error) { return postgres::IsNoRows(error) || RefusedReference(error); }

std::string_view UpdateFailure(const Error& error) {
  return GuildMissing(error) ? kServerNotRegistered : std::string_view("Error Updating Database");
}

std::string_view ReadFailure(const Error& error) {
  return postgres::IsNoRows(error) ? kServerNotRegistered : std::string_view("Error getting data from the database.");
}

}  // namespace halcy::exts
