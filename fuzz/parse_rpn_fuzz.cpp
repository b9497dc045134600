// ParseRPN on arbitrary token lists. Checks that failures carry one of the
// evaluator's texts and that a result's number text reads back as itself.
#include <bit>
#include <cmath>
#include <span>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/tokens.hpp"
#include "stackwise/stackwise.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> tokens = SplitTokens(data, size);
  stackwise::Result<double> value = stackwise::ParseRPN(std::span<const std::string_view>(tokens));
  if (!value) {
    const std::string& text = value.error().text;
    FUZZ_CHECK(text == "no result" || text.starts_with("not enough operands on stack for ") ||
               (text.starts_with("ReadNumber: parsing \"") &&
                (text.ends_with("\": invalid syntax") || text.ends_with("\": value out of range"))));
    return 0;
  }
  if (std::isfinite(*value)) {
    stackwise::Result<double> back = stackwise::ReadNumber(stackwise::FormatNumber(*value));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(*value));
  }
  return 0;
}
