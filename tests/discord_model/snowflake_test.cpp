/*
 * Runs Snowflake and the timestamp functions over tables of inputs and expected results, plus a
 * few single checks. Snowflake is tried in both directions: from plain text and JSON to a number,
 * then from the number back to text. Timestamps go through ParseTimestamp to a count of
 * milliseconds since the Unix epoch and back through FormatTimestamp. A row with ok set to false
 * must be refused, and its value column is then ignored.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "discord/model/snowflake.hpp"
#include "discord/model/timestamp.hpp"

namespace halcy::discord {
namespace {

TEST(ModelSnowflake, ParsesDecimalText) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"175928847299117063", true, 175928847299117063ULL},
      {"0", true, 0},
      {"18446744073709551615", true, 18446744073709551615ULL},
      {"18446744073709551616", false, 0},  // one past 64 bits
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"12a", false, 0},
      {"<@123>", false, 0},
      {"123456789012345678901234", false, 0},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure. The check of id below
  // keeps a row that wrongly fails to parse from dereferencing an empty result.
  for (const auto& c : cases) {
    auto id = Snowflake::Parse(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (c.ok && id) {
      EXPECT_EQ(id->Value(), c.value) << c.text;
    }
  }
}

TEST(ModelSnowflake, ReadsJsonStringsAndNumbers) {
  EXPECT_EQ(Snowflake::FromJson(boost::json::parse(R"("80351110224678912")")).value().Value(), 80351110224678912ULL);
  EXPECT_EQ(Snowflake::FromJson(boost::json::parse("80351110224678912")).value().Value(), 80351110224678912ULL);
  // Boost.JSON keeps a number as a signed 64-bit integer when it fits and as an unsigned one above
  // 9223372036854775807. This value takes the unsigned path, the one before it the signed path.
  EXPECT_EQ(Snowflake::FromJson(boost::json::parse("18446744073709551615")).value().Value(), 18446744073709551615ULL);
  EXPECT_FALSE(Snowflake::FromJson(boost::json::parse("-5")));
  EXPECT_FALSE(Snowflake::FromJson(boost::json::parse("1.5")));
  EXPECT_FALSE(Snowflake::FromJson(boost::json::parse("null")));
  EXPECT_FALSE(Snowflake::FromJson(boost::json::parse("[]")));
  EXPECT_FALSE(Snowflake::FromJson(boost::json::parse(R"("x")")));
}

TEST(ModelSnowflake, PrintsAsDecimalText) {
  Snowflake id(175928847299117063ULL);
  EXPECT_EQ(id.ToString(), "175928847299117063");
  EXPECT_EQ(fmt::format("<@{}>", id), "<@175928847299117063>");
  EXPECT_TRUE(Snowflake().Empty());
  EXPECT_LT(Snowflake(1), Snowflake(2));
}

TEST(ModelTimestamp, ParsesDiscordForms) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    bool ok;
    std::int64_t unix_ms;
  };
  // An offset is subtracted to reach UTC: 08:26:56.936 at +02:00 is 06:26:56.936, the same instant
  // as the first row. A fraction counts by its place, so .9 means 900 ms. In year 0, 00:30 at
  // -01:00 is 01:30 UTC, 5400000 ms after the first instant.
  const Case cases[] = {
      {"2015-04-26T06:26:56.936000+00:00", true, 1430029616936},
      {"2015-04-26T06:26:56Z", true, 1430029616000},
      {"2015-04-26T06:26:56.9Z", true, 1430029616900},
      {"2015-04-26T08:26:56.936+02:00", true, 1430029616936},
      {"2015-04-26T04:26:56.936-0200", true, 1430029616936},
      {"2015-04-26 06:26:56+00:00", true, 1430029616000},
      {"2015-04-26T06:26:56", false, 0},  // no zone
      {"2015-02-30T00:00:00Z", false, 0},
      {"2015-04-26T25:00:00Z", false, 0},
      {"2015-04-26T06:26:56.Z", false, 0},
      {"2015-04-26T06:26:56Zjunk", false, 0},
      // The first and last instants that have a four-digit year in UTC; an
      // offset that carries the date outside is refused.
      {"0000-01-01T00:00:00Z", true, -62167219200000},
      {"9999-12-31T23:59:59.999Z", true, 253402300799999},
      {"0000-01-01T00:00:00.5+01:30", false, 0},
      {"9999-12-31T23:59:59-01:00", false, 0},
      {"yesterday", false, 0},
      // Four-digit years at both ends; an offset that leaves them is refused.
      {"0000-01-01T00:00:00Z", true, -62167219200000},
      {"0000-01-01T00:30:00+01:00", false, 0},
      {"0000-01-01T00:30:00-01:00", true, -62167213800000},
      {"9999-12-31T23:59:59.999Z", true, 253402300799999},
      {"9999-12-31T23:30:00-01:00", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto at = ParseTimestamp(c.text);
    EXPECT_EQ(at.has_value(), c.ok) << c.text;
    if (c.ok && at) {
      EXPECT_EQ(at->time_since_epoch().count(), c.unix_ms) << c.text;
    }
  }
}

TEST(ModelTimestamp, FormatsAsDiscordDoes) {
  for (const char* text : {"2015-04-26T06:26:56.936Z", "0000-01-01T00:30:00-01:00", "9999-12-31T23:59:59.999Z",
                           "1600-02-29T12:00:00Z", "2300-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    auto at = ParseTimestamp(text).value();
    // Compares instants, not texts, since the text may change on the way: an input at -01:00 comes
    // back written at +00:00.
    EXPECT_EQ(ParseTimestamp(FormatTimestamp(at)).value(), at);
  }
  // The output has six fraction digits although the instant holds milliseconds, so .936 becomes
  // .936000.
  EXPECT_EQ(FormatTimestamp(ParseTimestamp("2015-04-26T06:26:56.936Z").value()), "2015-04-26T06:26:56.936000+00:00");
  EXPECT_EQ(FormatTimestamp(ParseTimestamp("0000-01-01T00:30:00-01:00").value()), "0000-01-01T01:30:00.000000+00:00");
}

}  // namespace
}  // namespace halcy::discord
