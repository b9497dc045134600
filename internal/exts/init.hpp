#pragma once
// Registration of every chat command.
#include <vector>

#include "internal/exts/family.hpp"
#include "internal/exts/stores.hpp"
#include "tessara/command_manager.hpp"

namespace halcy::exts {

// Every command family's records, in the order of the family list, with the
// handlers bound to the stores and settings.
std::vector<Family> Families(const Stores& stores, const Settings& settings);

// Adds every command of the families to the manager, in the bot's fixed
// order. A command whose word is taken already is left out without a word.
// The commands keep references to the stores: they must outlive the
// manager's use.
void AddCommandHandlers(tessara::CommandManager& manager, const Stores& stores, const Settings& settings);

// Adds the help command, which lists the families' commands that the
// manager holds; after AddCommandHandlers.
void AddHelpCommand(tessara::CommandManager& manager, const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
