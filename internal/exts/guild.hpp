#pragma once
// The guild settings commands: registering the guild, and setting and reading
// its logging, welcome and puzzle channels and its puzzle role.
#include <string>
#include <vector>

#include "tessara/context.hpp"

namespace halcy::exts {

void loggingChannel(tessara::Context context, std::vector<std::string> words);
void getLoggingChannel(tessara::Context context, std::vector<std::string> words);
void welcomeChannel(tessara::Context context, std::vector<std::string> words);
void getWelcomeChannel(tessara::Context context, std::vector<std::string> words);
void addGuildCommand(tessara::Context context, std::vector<std::string> words);
void puzzleChannel(tessara::Context context, std::vector<std::string> words);
void getPuzzleChannel(tessara::Context context, std::vector<std::string> words);
void puzzleRole(tessara::Context context, std::vector<std::string> words);
void getPuzzleRole(tessara::Context context, std::vector<std::string> words);

}  // namespace halcy::exts
