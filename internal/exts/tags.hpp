#pragma once
// Tags: short named texts stored per guild and recalled by name.
#include <string>
#include <vector>

#include "internal/exts/stores.hpp"
#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

// Replies with the content of the guild's tag named by the words.
void tagCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words);
// Stores the first word as a tag's name and the other words as its content.
void addTagCommand(const Stores& stores, tessara::Context context, std::vector<std::string> words);

// The family's records: tag, addtag.
Family TagCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
