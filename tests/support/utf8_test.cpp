// UTF-8 validity and repair of outgoing text.
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\x80\x80", fffd + fffd},
      {"\xC3", fffd},  // truncated at the end
      {"\xE2\x82"
       "x",
       fffd + "x"},                                     // truncated three-byte sequence: one replacement
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halcy::ToValidUtf8(c.in), c.out);
    EXPECT_TRUE(halcy::IsValidUtf8(halcy::ToValidUtf8(c.in)));
    EXPECT_EQ(halcy::IsValidUtf8(c.in), c.in == c.out);
  }
}

}  // namespace
