/*
 * Checks the Base64 encoder and decoder against fixed pairs, with and without padding and in both
 * alphabets, and where decoding stops.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace halcy {
namespace {

// RFC 4648's test vectors, and the two bytes whose digits differ between
// the alphabets.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const struct {
    std::string_view bytes, padded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Base64Encode(c.bytes), c.padded);
    // Without an equals sign find gives npos, and substr then keeps the whole text: "Zm9v" stays,
    // "Zg==" becomes "Zg".
    EXPECT_EQ(Base64Encode(c.bytes, Base64Alphabet::Standard, false), c.padded.substr(0, c.padded.find('=')));
    EXPECT_EQ(Base64Decode(c.padded), c.bytes);
  }
  // The bits 11111011 11111111 split into the digits 62, 63 and 60.
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64Alphabet::Url, false), "-_8");
}

TEST(Base64, DecodingEndsAtTheFirstCharacterThatIsNoDigit) {
  EXPECT_EQ(Base64Decode("Zm9v YmFy"), "foo");
  EXPECT_EQ(Base64Decode("Zm8=Zm8="), "fo");
}

}  // namespace
}  // namespace halcy
