// GenerateRPN on arbitrary token lists, then the evaluator on its output (the
// road of the solve command). Checks that every output token is an integer
// or an operator, that integers pass through unchanged and in order, and that
// failures carry one of the converter's two texts.
#include <span>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/tokens.hpp"
#include "stackwise/stackwise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> tokens = SplitTokens(data, size);
  stackwise::Result<std::string> rpn = stackwise::GenerateRPN(std::span<const std::string_view>(tokens));
  if (!rpn) {
    const std::string& text = rpn.error().text;
    FUZZ_CHECK(text == "mismatched parentheses" || text.starts_with("invalid character "));
    return 0;
  }
  std::vector<std::string_view> numbersIn;
  for (std::string_view token : tokens)
    if (stackwise::ReadInteger(token)) numbersIn.push_back(token);

  const std::vector<std::string_view> out =
      rpn->empty() ? std::vector<std::string_view>{}
                   : SplitTokens(reinterpret_cast<const std::uint8_t*>(rpn->data()), rpn->size());
  std::vector<std::string_view> numbersOut;
  for (std::string_view token : out) {
    if (stackwise::ReadInteger(token)) {
      numbersOut.push_back(token);
    } else {
      FUZZ_CHECK(token.size() == 1 && std::string_view("+-*/%(").find(token) != std::string_view::npos);
    }
  }
  FUZZ_CHECK(numbersIn == numbersOut);

  stackwise::Result<double> value = stackwise::ParseRPN(std::span<const std::string_view>(out));
  if (!value) FUZZ_CHECK(!value.error().text.empty());
  return 0;
}
