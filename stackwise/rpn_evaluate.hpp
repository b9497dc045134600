#pragma once
// Evaluation of Reverse Polish Notation over a stack of doubles.
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "stackwise/result.hpp"

namespace stackwise {

// The value stack; its end is the top.
struct FStack {
  std::vector<double> items;

  bool IsEmpty() const { return items.empty(); }
  void Push(double value) { items.push_back(value); }
  // The top value and true, removing it; 0 and false when empty.
  std::pair<double, bool> Pop();
  // (a, b, true) with b the top and a the value below it, removing both; with
  // fewer than two values (0, 0, false) and the stack unchanged.
  std::tuple<double, double, bool> PopTwo();
};

// The stack as text: values from bottom to top in the number text, between
// square brackets and separated by single blanks: [], [5], [1 2.5].
std::string FormatStack(const FStack& stack);

// Evaluates RPN tokens. + - * / % are operators (IEEE arithmetic; % is the
// exact remainder with truncated quotient); every other token is read as a
// number. The result is the top of the stack at the end; values below it are
// ignored. Errors, shown to users unchanged:
//   "not enough operands on stack for <op>: <stack>"
//   the number reader's error for a token that is no number
//   "no result" when the stack ends empty
[[nodiscard]] Result<double> ParseRPN(std::span<const std::string> tokens);
[[nodiscard]] Result<double> ParseRPN(std::span<const std::string_view> tokens);

}  // namespace stackwise
