#pragma once
// The P command: runs a program of the tape language and replies with the
// bytes left in the tape's non-zero cells.
#include "tessara/structs.hpp"

namespace halcy::exts {

tessara::Command PCommand();

}  // namespace halcy::exts
