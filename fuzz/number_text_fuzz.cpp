// The number text both ways. The input is read as a number token; its first
// eight bytes are also taken as the bits of a double. Every finite value must
// format to a text of the documented shape that reads back to the same bits.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "stackwise/number_text.hpp"

namespace {

void checkRoundTrip(double value) {
  const std::string text = stackwise::FormatNumber(value);
  if (std::isnan(value)) {
    FUZZ_CHECK(text == "NaN");
    return;
  }
  if (std::isinf(value)) {
    FUZZ_CHECK(text == (value > 0 ? "+Inf" : "-Inf"));
    return;
  }
  FUZZ_CHECK(!text.empty() && text.size() <= 24);
  std::size_t e = text.find('e');
  if (e != std::string::npos) FUZZ_CHECK(text.size() - e >= 4);  // e, sign, two digits at least
  if (text.find('.') != std::string::npos && e == std::string::npos) FUZZ_CHECK(text.back() != '0');
  stackwise::Result<double> back = stackwise::ReadNumber(text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view token(reinterpret_cast<const char*>(data), size);
  stackwise::Result<double> read = stackwise::ReadNumber(token);
  if (read) {
    checkRoundTrip(*read);
  } else {
    FUZZ_CHECK(read.error().text.ends_with(": invalid syntax") || read.error().text.ends_with(": value out of range"));
  }
  if (size >= 8) {
    double bits;
    std::memcpy(&bits, data, sizeof bits);
    checkRoundTrip(bits);
  }
  (void)stackwise::ReadInteger(token);
  return 0;
}
