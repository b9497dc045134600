/*
 * Checks the reading and writing of durations as text, in nanoseconds held in 64 bits. Tables fix
 * the accepted texts, the refused ones and the written forms, with both ends of the range in each
 * direction. A last test sends pseudo-random values through FormatDuration and back through
 * ParseDuration, so the two must agree on units, fractions and sign.
 */
#include "support/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace halcy {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct ParseCase {
  const char* text;
  nanoseconds value;
};

// Digits finer than a nanosecond are cut off, not rounded: 1.9999999999s gives 1999999999 ns. A
// unit may repeat, and its amounts add up. The micro sign is read both as U+00B5 and as the Greek
// letter U+03BC. The negative end reaches one nanosecond further than the positive one, so its
// magnitude does not fit a positive int64.
const ParseCase kValid[] = {
    {"300s", 300s},
    {"5m", 300s},
    {"1.5h", 90min},
    {"2h45m", 165min},
    {"0", 0ns},
    {"-0", 0ns},
    {"+0", 0ns},
    {"0s", 0ns},
    {"+5s", 5s},
    {"-1.5h", -90min},
    {"1ns", 1ns},
    {"1us", 1us},
    {"1\u00B5s", 1us},
    {"1\u03BCs", 1us},
    {"1ms", 1ms},
    {".5s", 500ms},
    {"5.s", 5s},
    {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
    {"1s1s", 2s},
    {"0.3h", 18min},
    {"1.000000000000000000001s", 1s},
    {"0.0000000001s", 0ns},
    {"1.9999999999s", 1999999999ns},
    {"1.1234567890123456789h", nanoseconds(4044444440444)},
    {"00000000000000000000001s", 1s},
    {"9223372036854775807ns", nanoseconds(kMax)},
    {"-9223372036854775808ns", nanoseconds(kMin)},
    {"2562047h47m16.854775807s", nanoseconds(kMax)},
    {"-2562047h47m16.854775808s", nanoseconds(kMin)},
};

TEST(ParseDuration, ReadsDurationTexts) {
  for (const ParseCase& c : kValid) {
    const halcy::Result<nanoseconds> d = ParseDuration(c.text);
    // ASSERT ends the test here, since the next line reads the value, which a failed result does
    // not have.
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().text();
    EXPECT_EQ(d->count(), c.value.count()) << c.text;
  }
}

TEST(ParseDuration, RefusesInvalidTexts) {
  // Only a single "0" may go without a unit, so "00" and "0.0" are refused. The range holds for
  // the sum as well as for each part: 9223372036854775807ns fits, but 1ns more does not. 2562048h
  // is 9223372800 s, beyond the limit of about 9223372036 s.
  const char* const invalid[] = {
      "",
      "300",
      "-",
      "+",
      "s",
      ".s",
      "-.s",
      ".",
      "00",
      "0.0",
      "1 s",
      " 1s",
      "1s ",
      "1x",
      "1S",
      "1h-2m",
      "--1s",
      "+-1s",
      "1.2.3s",
      "1e3s",
      "1sm",
      "\u00B5s1",
      "1\u00B5",
      "9223372036854775808ns",
      "-9223372036854775809ns",
      "2562048h",
      "9223372036854775807ns1ns",
      "99999999999999999999ns",
      "2562047h47m16.854775808s",
  };
  for (const char* text : invalid) {
    EXPECT_FALSE(ParseDuration(text).has_value()) << text;
  }
}

TEST(ParseDuration, ErrorsNameTheFault) {
  EXPECT_EQ(ParseDuration("300").error().text(), "missing unit in duration \"300\"");
  EXPECT_EQ(ParseDuration("3d").error().text(), "unknown unit \"d\" in duration \"3d\"");
  EXPECT_EQ(ParseDuration("x").error().text(), "invalid duration \"x\"");
}

struct FormatCase {
  nanoseconds value;
  const char* text;
};

// Below one second a single unit carries the fraction, as in 153.512ms. From one second on the
// text uses hours, minutes and seconds, and keeps the zero units after the first one written: 1h
// becomes 1h0m0s. Trailing zeros of a fraction are dropped.
const FormatCase kFormats[] = {
    {0ns, "0s"},
    {1ns, "1ns"},
    {999ns, "999ns"},
    {1us, "1\u00B5s"},
    {1500ns, "1.5\u00B5s"},
    {1001ns, "1.001\u00B5s"},
    {1ms, "1ms"},
    {153512us, "153.512ms"},
    {nanoseconds(999999999), "999.999999ms"},
    {1s, "1s"},
    {1500ms, "1.5s"},
    {123250ms, "2m3.25s"},
    {60s, "1m0s"},
    {1h, "1h0m0s"},
    {1h + 5s, "1h0m5s"},
    {1h + 1ns, "1h0m0.000000001s"},
    {100h + 59min + 59s, "100h59m59s"},
    {-1ns, "-1ns"},
    {-1500ms, "-1.5s"},
    {-153512us, "-153.512ms"},
    {nanoseconds(kMax), "2562047h47m16.854775807s"},
    {nanoseconds(kMin), "-2562047h47m16.854775808s"},
};

TEST(FormatDuration, WritesDurationTexts) {
  for (const FormatCase& c : kFormats) {
    EXPECT_EQ(FormatDuration(c.value), c.text) << c.value.count();
  }
}

// Every written duration reads back to itself, over every magnitude.
TEST(FormatDuration, ReadsBackThroughParseDuration) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int n = 0; n < 100'000; ++n) {
    // A shift by 0 to 63 bits spreads the values over all sizes; a plain 64-bit draw would nearly
    // always be huge. With a shift of 0 the top bit may survive, and the cast then gives a
    // negative number.
    std::int64_t value = std::int64_t(rng() >> (rng() % 64));
    // kMin has no positive counterpart in 64 bits, so negating it would overflow.
    if ((rng() & 1) && value != kMin) value = -value;
    const std::string text = FormatDuration(nanoseconds(value));
    const halcy::Result<nanoseconds> back = ParseDuration(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(back->count(), value) << text;
  }
}

}  // namespace
}  // namespace halcy
