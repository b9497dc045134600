#pragma once
// What a command answers when the database refuses a row because the guild
// or the member is not registered, instead of the database's own text (which
// goes to the log with the command error).
#include <string>
#include <string_view>

#include "discord/model/snowflake.hpp"
#include "support/error.hpp"

namespace halcy::exts {

// A command that stores or reads the guild's rows, in a guild that has no
// row: nothing was stored, and there is nothing to read.
std::string ServerNotRegistered(discord::Snowflake guild);

// A member without a users row who tried to store something that names them.
std::string MemberNotRegistered(discord::Snowflake user);

// Whether the database refused a row for naming a row that does not exist
// (a violated foreign key).
bool RefusedReference(const Error& error);

// Whether a failed write says that the guild's row is missing: the update
// found no row, or a row of the guild's was refused for naming no guild.
bool GuildMissing(const Error& error);

// The message of a failed write of the guild's settings or roles: the server
// is not registered, or "Error Updating Database".
std::string UpdateFailure(const Error& error, discord::Snowflake guild);
// The same for a failed read: the server is not registered, or "Error
// getting data from the database.".
std::string ReadFailure(const Error& error, discord::Snowflake guild);

}  // namespace halcy::exts
