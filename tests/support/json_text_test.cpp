// JSON text from Boost.JSON values: one string escaper for every layout.
#include "support/json_text.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

namespace {

namespace json = boost::json;

TEST(JsonText, EscapesStringsAsBoostDoes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The text with the byte FF is written as two literals, because a "b" right behind \xFF would be
  // read as a further hex digit.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" and \\", R"("quote \" and \\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ and \x7f stay", "\"/ and \x7f stay\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"a\xFF"
       "b",
       "\"a" + fffd + "b\""},
  };
  for (const auto& c : cases) {
    std::string out;
    halcy::AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
    // The comparison with Boost.JSON is made for valid UTF-8 only, since AppendJsonString replaces
    // a bad byte with U+FFFD.
    if (halcy::IsValidUtf8(c.in)) {
      EXPECT_EQ(out, json::serialize(json::value(c.in))) << "Boost.JSON writes it otherwise";
    }
    EXPECT_EQ(json::parse(out).as_string(), json::parse(c.out).as_string());
  }
}

TEST(JsonText, Layouts) {
  // 18446744073709551615 is the largest unsigned 64-bit number. It would change if the writer
  // passed it through a signed integer or a double.
  const json::value value = json::parse(R"({"a":[1,-2,18446744073709551615,true,null],"b":{"c":"d"},"e":0.5})");
  EXPECT_EQ(halcy::WriteJson(value), json::serialize(value));
  // This layout differs from the compact one by a blank after each comma and colon; empty
  // containers get none.
  EXPECT_EQ(halcy::WriteJson(value, halcy::JsonLayout::kDiscord),
            R"({"a": [1, -2, 18446744073709551615, true, null], "b": {"c": "d"}, "e": 0.5})");
  EXPECT_EQ(halcy::WriteJson(json::object{}), "{}");
  EXPECT_EQ(halcy::WriteJson(json::array{}, halcy::JsonLayout::kDiscord), "[]");
}

TEST(JsonText, KeysAreRepairedToo) {
  // The key ends in a lead byte without its continuation, and the value holds a continuation byte
  // without a lead. Each becomes one U+FFFD.
  const json::object value{{std::string("k\xC3"), "v\x80"}};
  for (auto layout : {halcy::JsonLayout::kCompact, halcy::JsonLayout::kDiscord}) {
    boost::system::error_code ec;
    const auto parsed = json::parse(halcy::WriteJson(value, layout), ec);  // strict: no invalid UTF-8
    ASSERT_FALSE(ec);
    EXPECT_EQ(parsed.at("k\xEF\xBF\xBD").as_string(), "v\xEF\xBF\xBD");
  }
}

}  // namespace
