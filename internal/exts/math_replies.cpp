/*
 * Turns expression words into reply text with the stackwise library; solve chains the converter
 * and the evaluator, stopping at the first error.
 */
#include "internal/exts/math_replies.hpp"

#include <string_view>
#include <vector>

#include "stackwise/stackwise.hpp"

namespace halcy::exts {
namespace {

// The prefix goes on successful values only; an error's text is returned as it stands.
std::string resultText(const stackwise::Result<double>& value) {
  if (!value) return value.error().text;
  std::string reply = "The result is: ";
  stackwise::AppendNumber(reply, *value);
  return reply;
}

}  // namespace

std::string RPNReply(std::span<const std::string> words) {
  stackwise::Result<std::string> rpn = stackwise::GenerateRPN(words);
  return rpn ? std::move(*rpn) : rpn.error().text;
}

std::string ParseRPNReply(std::span<const std::string> words) { return resultText(stackwise::ParseRPN(words)); }

std::string SolveReply(std::span<const std::string> words) {
  stackwise::Result<std::string> rpn = stackwise::GenerateRPN(words);
  if (!rpn) return rpn.error().text;
  // Split at every single blank; an empty text gives one empty token.
  std::vector<std::string_view> tokens;
  std::string_view rest = *rpn;
  // "3 4 +" splits into "3", "4" and "+", the last added after the loop. The tokens are views into
  // rpn, which must stay unchanged until ParseRPN returns.
  for (std::size_t blank; (blank = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(blank + 1))
    tokens.push_back(rest.substr(0, blank));
  tokens.push_back(rest);
  return resultText(stackwise::ParseRPN(std::span<const std::string_view>(tokens)));
}

}  // namespace halcy::exts
