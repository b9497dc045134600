/*
 * Computes the value of postfix tokens in one pass over an FStack. evaluate pushes numbers and
 * lets an operator replace the top two values with its result, so an operand must come before the
 * operator that uses it. The first bad token or missing operand ends the pass with an error.
 */
#include "stackwise/rpn_evaluate.hpp"

#include <cmath>

#include "stackwise/number_text.hpp"

namespace stackwise {

std::pair<double, bool> FStack::Pop() {
  if (items.empty()) return {0.0, false};
  double top = items.back();
  items.pop_back();
  return {top, true};
}

std::tuple<double, double, bool> FStack::PopTwo() {
  // Checked first, because size() - 2 is unsigned and would wrap around on a shorter stack.
  if (items.size() < 2) return {0.0, 0.0, false};
  double b = items.back();
  double a = items[items.size() - 2];
  items.resize(items.size() - 2);
  return {a, b, true};
}

std::string FormatStack(const FStack& stack) {
  std::string out = "[";
  for (std::size_t i = 0; i < stack.items.size(); ++i) {
    if (i > 0) out += ' ';
    AppendNumber(out, stack.items[i]);
  }
  out += ']';
  return out;
}

namespace {

bool isOperator(std::string_view token) {
  // The length test keeps signed numbers such as -5 out, so they reach ReadNumber.
  return token.size() == 1 &&
         (token[0] == '+' || token[0] == '-' || token[0] == '*' || token[0] == '/' || token[0] == '%');
}

// a is the operand written first: 7 2 - gives 5. Division by zero follows IEEE rules and yields an
// infinity or NaN, not an error.
double apply(char op, double a, double b) {
  switch (op) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    case '/':
      return a / b;
    default:
      return std::fmod(a, b);  // exact; sign of a, NaN for b == 0 or infinite a
  }
}

template <class Text>
[[nodiscard]] Result<double> evaluate(std::span<const Text> tokens) {
  FStack stack;
  // A token adds at most one value, so the stack never outgrows this.
  stack.items.reserve(tokens.size());
  for (const Text& text : tokens) {
    std::string_view token = text;
    if (isOperator(token)) {
      // Tested before anything is popped, so the message shows the operands that were there.
      if (stack.items.size() < 2)
        return std::unexpected(
            Error{"not enough operands on stack for " + std::string(token) + ": " + FormatStack(stack)});
      auto [a, b, ok] = stack.PopTwo();
      (void)ok;
      stack.Push(apply(token[0], a, b));
      continue;
    }
    Result<double> number = ReadNumber(token);
    if (!number) return std::unexpected(number.error());
    stack.Push(*number);
  }
  auto [top, ok] = stack.Pop();
  if (!ok) return std::unexpected(Error{"no result"});
  return top;
}

}  // namespace

[[nodiscard]] Result<double> ParseRPN(std::span<const std::string> tokens) { return evaluate(tokens); }
[[nodiscard]] Result<double> ParseRPN(std::span<const std::string_view> tokens) { return evaluate(tokens); }

}  // namespace stackwise
