#pragma once
// The slash form of each command: the options that stand for its words (in
// their order), whether it needs a guild, and whether it defers its answer
// (it reads the database or makes several Discord requests).
#include <string_view>
#include <vector>

#include "tessara/command.hpp"

namespace halcy::exts {

struct SlashShape {
  std::vector<tessara::CommandOption> options;
  bool guild_only = false;
  bool defers = false;
};

// The shape of the command of that name; a name the table does not know has
// no options, needs no guild and answers at once.
SlashShape SlashShapeOf(std::string_view name);

}  // namespace halcy::exts
