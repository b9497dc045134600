#pragma once
// The guild settings commands: registering the guild, and setting and reading
// its logging, welcome and puzzle channels and its puzzle role.
#include <string>
#include <vector>

#include "internal/exts/stores.hpp"
#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

void loggingChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getLoggingChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void welcomeChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getWelcomeChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void addGuildCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void puzzleChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getPuzzleChannel(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void puzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);
void getPuzzleRole(const Stores& stores, tessara::Context context, std::vector<std::string> words);

// The family's records: the channel and puzzle-role setters and getters,
// and addGuild.
Family SettingsCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
