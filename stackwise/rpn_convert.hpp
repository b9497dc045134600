#pragma once
// Infix to Reverse Polish Notation: a shunting-yard conversion over a list of
// tokens that are already split (numbers, operators and parentheses each a
// token of its own).
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stackwise/result.hpp"

namespace stackwise {

// One operator or parenthesis of the table.
struct Operator {
  std::string Token;        // one character
  int Precedence = 0;       // a smaller number binds tighter
  std::string Association;  // "left", or anything else for not left-associative

  bool IsLeftAssociative() const { return Association == "left"; }
  bool HasHigherPrecedence(const Operator& other) const { return Precedence < other.Precedence; }
  bool HasEqualPrecedence(const Operator& other) const { return Precedence == other.Precedence; }
};

// The constant operator table: + - (4), * / % (3), ( ) (1), all left-associative.
const std::map<std::string, Operator, std::less<>>& operators();

// The operator stack; its end is the top.
struct Stack {
  std::vector<Operator> items;

  bool IsEmpty() const { return items.empty(); }
  void Push(Operator op) { items.push_back(std::move(op)); }
  // The top operator and true, removing it; an empty operator and false when empty.
  std::pair<Operator, bool> Pop();
  // The top operator without removing it; an empty operator when empty.
  Operator Top() const;
};

// Converts infix tokens to one RPN text with single spaces between tokens.
// Integer tokens (optional sign, digits, within 64 bits) pass through exactly
// as written. Errors: "invalid character %s" naming the whole token, and
// "mismatched parentheses" for a ) without a ( before it. An unclosed ( is no
// error here: it reaches the output. No tokens give an empty text.
[[nodiscard]] Result<std::string> GenerateRPN(std::span<const std::string> tokens);
[[nodiscard]] Result<std::string> GenerateRPN(std::span<const std::string_view> tokens);

}  // namespace stackwise
