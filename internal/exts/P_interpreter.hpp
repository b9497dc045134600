#pragma once
// The P command: runs the words as a program of the P'' tape language and
// replies with the bytes of the tape's non-zero cells.
#include <string>
#include <vector>

#include "tessara/context.hpp"

namespace halcy::exts {

void pCommand(tessara::Context context, std::vector<std::string> words);

}  // namespace halcy::exts
