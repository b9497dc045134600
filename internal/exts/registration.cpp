/*
 * Sorts database errors into those that mean a missing registration and the rest, and words the
 * reply for each. The two failure texts share the server's message and differ in what counts as
 * missing: a write goes through GuildMissing, a read looks for the absent row alone.
 */
#include "internal/exts/registration.hpp"

#include <fmt/format.h>

#include "internal/postgres/pool.hpp"

namespace halcy::exts {

std::string ServerNotRegistered(discord::Snowflake guild) {
  return fmt::format(
      "This server isn't registered with me yet, so I keep nothing for it. The bot's operator can register it "
      "with: halcy-admin add-guild {}",
      guild.ToString());
}

std::string MemberNotRegistered(discord::Snowflake user) {
  return fmt::format(
      "You aren't registered with me yet, so I can't store that for you. The bot's operator can register you "
      "with: halcy-admin add-user {}",
      user.ToString());
}

bool RefusedReference(const Error& error) {
  return error.source == ErrorSource::Database && error.code == postgres::sqlstate::kForeignKeyViolation;
}

// Both forms are needed: an update of an absent row comes back as no rows, while an insert that
// points at it breaks the foreign key.
bool GuildMissing(const Error& error) { return postgres::IsNoRows(error) || RefusedReference(error); }

std::string UpdateFailure(const Error& error, discord::Snowflake guild) {
  return GuildMissing(error) ? ServerNotRegistered(guild) : std::string("Error Updating Database");
}

std::string ReadFailure(const Error& error, discord::Snowflake guild) {
  return postgres::IsNoRows(error) ? ServerNotRegistered(guild) : std::string("Error getting data from the database.");
}

}  // namespace halcy::exts
