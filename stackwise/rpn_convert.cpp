/*
 * Turns infix tokens into postfix text. GenerateRPN hands both token types to generate, which
 * feeds processToken one token at a time; numbers go straight to the output, while operators wait
 * on a Stack until one that binds no tighter, or a closing parenthesis, lets them out. The stack
 * and the output string are the state shared between tokens, so the tokens must come in order, and
 * the first error ends the conversion.
 */
#include "stackwise/rpn_convert.hpp"

#include <optional>

#include "stackwise/number_text.hpp"

namespace stackwise {

const std::map<std::string, Operator, std::less<>>& operators() {
  // Built once, on the first call; later calls return the same map, so references into it stay
  // valid.
  static const std::map<std::string, Operator, std::less<>> table = [] {
    std::map<std::string, Operator, std::less<>> t;
    for (const Operator& op :
         {Operator{"+", 4, "left"}, Operator{"-", 4, "left"}, Operator{"*", 3, "left"}, Operator{"/", 3, "left"},
          Operator{"%", 3, "left"}, Operator{"(", 1, "left"}, Operator{")", 1, "left"}})
      t.emplace(op.Token, op);
    return t;
  }();
  return table;
}

std::pair<Operator, bool> Stack::Pop() {
  if (items.empty()) return {Operator{}, false};
  Operator top = std::move(items.back());
  items.pop_back();
  return {std::move(top), true};
}

Operator Stack::Top() const { return items.empty() ? Operator{} : items.back(); }

namespace {

void append(std::string& output, std::string_view token) {
  output += ' ';
  output += token;
}

// Handles one token, changing the stack and the output in place.
std::optional<Error> processToken(std::string_view token, Stack& stack, std::string& output) {
  // Numbers are tried before the table, so a signed token such as -5 is an operand and not a minus
  // sign.
  if (ReadInteger(token)) {
    append(output, token);
    return std::nullopt;
  }
  const auto& table = operators();
  auto entry = table.find(token);
  if (entry == table.end()) return Error{"invalid character " + std::string(token)};
  const Operator& incoming = entry->second;

  if (incoming.Token == "(") {
    stack.Push(incoming);
    return std::nullopt;
  }
  if (incoming.Token == ")") {
    if (stack.IsEmpty()) return Error{"mismatched parentheses"};
    while (!stack.IsEmpty()) {
      // The ( is removed without being written, since postfix text needs no parentheses.
      if (stack.items.back().Token == "(") {
        stack.Pop();
        return std::nullopt;
      }
      append(output, stack.Pop().first.Token);
    }
    return Error{"mismatched parentheses"};
  }
  while (!stack.IsEmpty()) {
    const Operator& top = stack.items.back();
    // The test for ( is needed because its precedence of 1 would otherwise count as tighter than
    // every arithmetic operator. Equal operators leave in reading order: 8 - 3 - 2 becomes 8 3 - 2
    // -. In 2 + 3 * 4 the + stays, as 4 is not below 3, giving 2 3 4 * +.
    bool popsFirst = top.Token != "(" && (top.HasHigherPrecedence(incoming) ||
                                          (top.HasEqualPrecedence(incoming) && incoming.IsLeftAssociative()));
    if (!popsFirst) break;
    append(output, stack.Pop().first.Token);
  }
  stack.Push(incoming);
  return std::nullopt;
}

template <class Text>
[[nodiscard]] Result<std::string> generate(std::span<const Text> tokens) {
  Stack stack;
  std::string output;
  for (const Text& token : tokens)
    if (std::optional<Error> failure = processToken(token, stack, output)) return std::unexpected(std::move(*failure));
  while (!stack.IsEmpty()) append(output, stack.Pop().first.Token);
  // Every token went in with a blank before it; tokens that pass hold no
  // white space, so only the first blank is left to cut.
  if (!output.empty()) output.erase(0, 1);
  return output;
}

}  // namespace

[[nodiscard]] Result<std::string> GenerateRPN(std::span<const std::string> tokens) { return generate(tokens); }
[[nodiscard]] Result<std::string> GenerateRPN(std::span<const std::string_view> tokens) { return generate(tokens); }

}  // namespace stackwise
