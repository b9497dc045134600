#pragma once
// The command line of halcy-admin: a table of subcommands over the
// provisioning operations.
#include <iosfwd>
#include <span>
#include <string>

namespace halcy::admin {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a malformed ID, or the operation or the database failed
inline constexpr int kExitUsage = 2;   // unknown subcommand or the wrong number of arguments

// Runs the subcommand of args (the arguments after the program name) against
// the database of database_url (null when DATABASE_URL is unset: libpq's
// defaults apply). An ID among the arguments is parsed first; then, before
// any subcommand, the schema is created and upgraded as the bot does at
// start. Results go to out, errors and the usage on misuse to err.
int Run(std::span<const std::string> args, const char* database_url, std::ostream& out, std::ostream& err);

// The usage text.
std::string Usage();

}  // namespace halcy::admin
