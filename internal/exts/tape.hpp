#pragma once
// The P command: runs a program of the tape language and replies with the
// bytes left in the tape's non-zero cells.
#include <string>
#include <vector>

#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

void pCommand(tessara::Context context, std::vector<std::string> words);

// The family's records: P.
Family TapeCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
