#pragma once
// The replies of the expression commands RPN, ParseRPN and solve for their
// words. Every outcome is an ordinary reply text: the library's error text on
// failure, never a command error.
#include <span>
#include <string>

namespace halcy::exts {

// RPN: the RPN text of the infix words, or the converter's error text. No
// words give an empty text.
std::string RPNReply(std::span<const std::string> words);

// ParseRPN: "The result is: %v" for the RPN words, or the evaluator's error text.
std::string ParseRPNReply(std::span<const std::string> words);

// solve: the infix words converted to RPN, split at every single blank and
// evaluated; "The result is: %v", or the first error's text.
std::string SolveReply(std::span<const std::string> words);

}  // namespace halcy::exts
