/*
 * Checks that doubles turn into text and back without loss, and that tokens which are not numbers
 * are refused with an exact message. Formatting is first compared with a table of texts and then
 * tied to reading: expectRoundTrip formats a value, reads the text back and compares the bits.
 * Reading has its own tables of accepted, wrongly formed and out-of-range tokens, and integers are
 * read by a separate function with its own limits. The tests share no state and can run in any
 * order.
 */
#include "stackwise/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

using stackwise::FormatNumber;
using stackwise::ReadInteger;
using stackwise::ReadNumber;

struct FormatCase {
  double value;
  const char* text;
};

TEST(NumberText, Format) {
  const double inf = std::numeric_limits<double>::infinity();
  // The k in the comments below is the decimal exponent: 123456.7 is 1.234567 x 10^5, so k is 5
  // and the text is plain, while 1e6 has k = 6. The digits are the fewest that still give the same
  // double. The last literal, 2^53 + 1, is no double and becomes 2^53 before it is formatted.
  const FormatCase cases[] = {
      {2, "2"},
      {3.75, "3.75"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      // Plain from k = -4 up to k = 5.
      {100000, "100000"},
      {999999, "999999"},
      {999999.5, "999999.5"},
      {123456.7, "123456.7"},
      {12345.678, "12345.678"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {-0.00012, "-0.00012"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      // Exponent form from k = 6 and below k = -4, at least two exponent digits.
      {1e6, "1e+06"},
      {2e6, "2e+06"},
      {-1e6, "-1e+06"},
      {1234567, "1.234567e+06"},
      {1.5e-7, "1.5e-07"},
      {0.00001, "1e-05"},
      {9.999e-5, "9.999e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-1e-300, "-1e-300"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {9007199254740993.0, "9.007199254740992e+15"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.text;
}

// Every finite value's text reads back as the very same double.
void expectRoundTrip(double value) {
  std::string text = FormatNumber(value);
  stackwise::Result<double> back = ReadNumber(text);
  // Has to leave the helper on an error, because the next line reads the value.
  ASSERT_TRUE(back.has_value()) << text << ": " << back.error().text;
  // Compares bits because == holds -0.0 and 0.0 to be equal and would miss a lost sign.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(value)) << text;
}

TEST(NumberText, RoundTripOfEdgeValues) {
  // The neighbours just below 1e6 and 1e-4 lie on either side of the switch between plain and
  // exponent form.
  for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                   std::numeric_limits<double>::denorm_min(), std::nextafter(0.0, 1.0) * 3, -0.0, 0.0,
                   std::nextafter(1e6, 0.0), 1e6, std::nextafter(1e-4, 0.0), 1e-4, 0.1, 2.0 / 3})
    expectRoundTrip(v), expectRoundTrip(-v);
  for (int e = -324; e <= 308; ++e) expectRoundTrip(std::pow(10.0, e));
  // These are all the powers of two a double can hold, from the smallest subnormal to 2^1023.
  for (int e = -1074; e <= 1023; ++e) expectRoundTrip(std::ldexp(1.0, e));
}

TEST(NumberText, RoundTripOfRandomBitPatterns) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 200000; ++i) {
    // Random bits reach all exponents, which random numbers from a range would not. Infinities and
    // NaNs are skipped, since ReadNumber refuses their texts.
    double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) expectRoundTrip(v);
  }
  // Values in the plain range, where the digits are placed by hand.
  std::uniform_real_distribution<double> plain(-1e6, 1e6);
  for (int i = 0; i < 100000; ++i) {
    // Dividing by 10^0 to 10^10 in turn spreads the sizes; with the largest divisor a value is at
    // most about 1e-4, where the exponent form begins.
    double v = plain(random) * std::pow(10.0, -(i % 11));
    expectRoundTrip(v);
  }
}

struct ReadCase {
  const char* token;
  double value;
};

TEST(NumberText, ReadsDecimalForms) {
  // The smallest double is about 4.94e-324 and half of it about 2.47e-324. So 3e-324 rounds up to
  // it and 2e-324 rounds down to zero.
  const ReadCase cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"5.", 5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1.5", 1.5},
      {"1e3", 1000},
      {"1E3", 1000},
      {"1e+3", 1000},
      {"1e-3", 0.001},
      {"2.5E-1", 0.25},
      {"0.1", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"3e-324", std::numeric_limits<double>::denorm_min()},
      // Too small for a double: rounds to zero, no error.
      {"2e-324", 0},
      {"1e-400", 0},
      {"1e-99999999999999999999", 0},
      {"0e999999", 0},
  };
  for (const ReadCase& c : cases) {
    stackwise::Result<double> r = ReadNumber(c.token);
    ASSERT_TRUE(r.has_value()) << c.token << ": " << r.error().text;
    EXPECT_EQ(*r, c.value) << c.token;
  }
  stackwise::Result<double> negativeZero = ReadNumber("-1e-400");
  ASSERT_TRUE(negativeZero.has_value());
  // The table's comparison cannot tell -0 from 0, so the sign kept by a value that rounds to zero
  // is checked by itself.
  EXPECT_TRUE(*negativeZero == 0 && std::signbit(*negativeZero));
}

struct ErrorCase {
  const char* token;
  const char* text;
};

TEST(NumberText, ReadErrorsQuoteTheToken) {
  // Quotes, backslashes and control characters in the token are escaped, while "é" stays as it is.
  // The literal ending in 159e308 is closer to 2^1024 than to the largest double, so it is out of
  // range and not rounded down.
  const ErrorCase cases[] = {
      {"", R"(ReadNumber: parsing "": invalid syntax)"},
      {"^", R"(ReadNumber: parsing "^": invalid syntax)"},
      {"1e400", R"(ReadNumber: parsing "1e400": value out of range)"},
      {"-1e400", R"(ReadNumber: parsing "-1e400": value out of range)"},
      {"1.7976931348623159e308", R"(ReadNumber: parsing "1.7976931348623159e308": value out of range)"},
      {"1e99999999999999999999", R"(ReadNumber: parsing "1e99999999999999999999": value out of range)"},
      {"a\"b\\", R"(ReadNumber: parsing "a\"b\\": invalid syntax)"},
      {"x\ny\t\x01", R"(ReadNumber: parsing "x\ny\t\x01": invalid syntax)"},
      {"é", "ReadNumber: parsing \"é\": invalid syntax"},
  };
  for (const ErrorCase& c : cases) {
    stackwise::Result<double> r = ReadNumber(c.token);
    ASSERT_FALSE(r.has_value()) << c.token;
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(NumberText, RejectsEverythingElse) {
  // Near misses of valid forms. "+Inf" and "NaN" are among them although FormatNumber writes both,
  // so those texts cannot be read back.
  for (const char* token : {"+",     "-",     ".",  "+.",  "e5",  ".e5",   "1e",       "1e+", "1e-",  "1.2.3",
                            "1,000", "1_000", " 1", "1 ",  "inf", "+Inf",  "Infinity", "NaN", "nan",  "0x10",
                            "0x1p3", "**",    "(",  "++5", "+-1", "1e5.5", "1ee5",     "5d",  "1e+-5"}) {
    stackwise::Result<double> r = ReadNumber(token);
    ASSERT_FALSE(r.has_value()) << token;
    EXPECT_TRUE(r.error().text.ends_with(": invalid syntax")) << r.error().text;
  }
}

TEST(NumberText, ReadsIntegers) {
  EXPECT_EQ(ReadInteger("0"), 0);
  EXPECT_EQ(ReadInteger("-0"), 0);
  EXPECT_EQ(ReadInteger("+5"), 5);
  EXPECT_EQ(ReadInteger("007"), 7);
  EXPECT_EQ(ReadInteger("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ReadInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // One past either limit is refused and not clamped, and so are a sign without digits and forms
  // that ReadNumber accepts, such as "1.5" and "1e3".
  for (const char* token : {"", "+", "-", "9223372036854775808", "-9223372036854775809", "12345678901234567890", "1.5",
                            "1e3", " 1", "1 ", "+-1", "-+1", "0x10", "1_000", "a"})
    EXPECT_FALSE(ReadInteger(token).has_value()) << token;
}

}  // namespace
