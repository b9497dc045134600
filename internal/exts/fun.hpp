#pragma once
// The math commands: encode, decode, RPN, ParseRPN and solve. They answer
// every outcome with an ordinary reply (or none), never a command error.
#include "tessara/structs.hpp"

namespace halcy::exts {

tessara::Command EncodeCommand();
tessara::Command DecodeCommand();
tessara::Command RPNCommand();
tessara::Command ParseRPNCommand();
tessara::Command SolveCommand();

}  // namespace halcy::exts
