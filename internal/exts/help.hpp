#pragma once
// The help command: the commands the caller may run, grouped by family, each
// with its usage and description; or one command in full.
#include <string>
#include <vector>

#include "internal/exts/family.hpp"

namespace halcy::exts {

// A family's heading and its command names, in the family's order.
struct HelpGroup {
  std::string Title;
  std::vector<std::string> Names;
};

// The family of the help command. It lists the commands of the groups (and
// itself, last) as the invoking manager holds them; a command the caller
// lacks the permissions for, an owner-only one for anyone but an owner, and
// a server-only one outside a server are left out of the list. "help NAME"
// shows the command of that name or alias (or slash name) in full.
Family HelpCommands(std::vector<HelpGroup> groups);

}  // namespace halcy::exts
