#pragma once
// halcy-sandbox: the Discord stand-in with the sandbox guild, its database,
// the real halcy process, and a person talking to it on standard input.
#include <span>
#include <string>

namespace halcy::sandbox {

// Runs the sandbox with the arguments after the program's name; the exit
// status (0 when the input ended and the bot was stopped).
int Run(std::span<const std::string> args);

}  // namespace halcy::sandbox
