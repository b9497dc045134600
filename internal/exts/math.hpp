#pragma once
// The math commands: encode, decode, RPN, ParseRPN and solve. They answer
// every outcome with an ordinary reply (or none), never a command error.
#include <string>
#include <vector>

#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

// encode: two integers packed into one by interleaving their bits.
void interleave(tessara::Context context, std::vector<std::string> words);
// decode: the two integers packed into one.
void deinterleave(tessara::Context context, std::vector<std::string> words);
// RPN: the infix expression in Reverse Polish Notation.
void generateRPNCommand(tessara::Context context, std::vector<std::string> words);
// ParseRPN: the value of an RPN expression.
void parseRPNCommand(tessara::Context context, std::vector<std::string> words);
// solve: the value of an infix expression.
void solveCommand(tessara::Context context, std::vector<std::string> words);

// The family's records: encode, decode, RPN, ParseRPN, solve.
Family MathCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
