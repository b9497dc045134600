// UTF-8 repair of outgoing text.
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "discord/http/json_text.hpp"

namespace halcy::discord::http {
namespace {

// U+FFFD in UTF-8, the character that stands in for each broken sequence.
const std::string kFffd = "\xEF\xBF\xBD";

// The number of replacements depends on how far a sequence could still have been valid. E2 82 is a
// proper start of a three-byte character, so the cut-off pair becomes one U+FFFD. In E0 80 AF the
// 80 may not follow E0, so each of the three bytes is replaced by itself.
TEST(JsonTextTest, ReplacesEachInvalidSequence) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"ascii", "plain", "plain"},
      {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"invalid lead", "\xFF\xFE", kFffd + kFffd},
      {"overlong slash", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"truncated at end", "ok\xE2\x82", "ok" + kFffd},
      {"truncated in the middle", "\xF0\x9F\x98z", kFffd + "z"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToValidUtf8(c.in), c.out);
  }
}

TEST(JsonTextTest, BodyIsAlwaysValidJson) {
  // Bad bytes sit in a top-level value, in a value nested under an array and in a key, so the
  // repair has to reach all three.
  boost::json::object body{{"content", "\xFF"},
                           {"embeds", boost::json::array{boost::json::object{{"title", "\x80"}}}},
                           {std::string("key\xC3"), 1}};
  const std::string text = SerializeBody(body);
  boost::system::error_code ec;
  auto parsed = boost::json::parse(text, ec);  // the strict parser rejects invalid UTF-8
  ASSERT_FALSE(ec) << text;
  EXPECT_EQ(parsed.at("content").as_string(), kFffd);
  EXPECT_EQ(parsed.at("embeds").at(0).at("title").as_string(), kFffd);
  EXPECT_TRUE(parsed.as_object().contains("key" + kFffd));
  // Text that is already valid passes through unchanged.
  EXPECT_EQ(SerializeBody(boost::json::object{{"a", "b"}}), R"({"a":"b"})");
}

}  // namespace
}  // namespace halcy::discord::http
