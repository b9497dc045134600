#pragma once
// The math commands: the number-pair encoder and decoder and the infix and
// RPN calculator. All of them answer with plain replies, never with command
// errors.
#include <string>
#include <vector>

#include "tessara/context.hpp"

namespace halcy::exts {

void interleave(tessara::Context context, std::vector<std::string> words);
void deinterleave(tessara::Context context, std::vector<std::string> words);
void generateRPNCommand(tessara::Context context, std::vector<std::string> words);
void parseRPNCommand(tessara::Context context, std::vector<std::string> words);
void solveCommand(tessara::Context context, std::vector<std::string> words);

}  // namespace halcy::exts
