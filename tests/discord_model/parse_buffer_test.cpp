#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "discord/model/parse_buffer.hpp"

namespace halcy::discord {
namespace {
namespace json = boost::json;

struct ParseCase {
  std::string_view name;
  std::string text;
};

std::vector<ParseCase> ParseCases() {
  return {
      {"dispatch",
       R"({"op":0,"s":7,"t":"MESSAGE_CREATE","d":{"id":"1320012345678901248","content":"h\u00e9llo \ud83d\ude00","n":[1,-2,3.5]}})"},
      {"many keys",
       [] {
         std::string text = "{";
         for (int i = 0; i < 40; ++i)
           text += (i ? ",\"" : "\"") + std::string(20, 'k') + std::to_string(i) + "\":[" + std::to_string(i) + "]";
         return text + "}";
       }()},
      {"long strings", R"({"k":")" + std::string(5000, 'x') + R"(",")" + std::string(300, 'y') + R"(":null})"},
      {"large integers", R"({"a":18446744073709551615,"b":-9223372036854775808,"c":1e400})"},
      {"scalar", "true"},
      {"empty", ""},
      {"truncated", R"({"op":0,"d":{"id":)"},
      {"trailing text", R"({"op":11} {"op":11})"},
      {"invalid UTF-8", "{\"a\":\"\xff\xfe\"}"},
  };
}

// Whatever fits in the block or not: the same value or the same error as
// boost::json::parse, message after message from one buffer.
TEST(ParseBuffer, ReadsAsJsonParseDoesWhetherTheTreeFitsTheBlockOrNot) {
  for (std::size_t block : {std::size_t{64}, std::size_t{1} << 16}) {
    ParseBuffer buffer(block);
    for (const ParseCase& c : ParseCases()) {
      boost::system::error_code want_ec, ec;
      const json::value want = json::parse(c.text, want_ec);
      const json::value got = buffer.Parse(c.text, ec);
      EXPECT_EQ(ec, want_ec) << c.name << " (block of " << block << " bytes)";
      EXPECT_EQ(got, want) << c.name << " (block of " << block << " bytes)";
    }
  }
}

// A message whose values are all gone leaves the block to the next; a value
// still alive (the message, a part moved out of it, a copy) keeps its block
// and reads back unchanged however many messages follow.
TEST(ParseBuffer, TheBlockIsUsedAgainOnlyWhenNothingParsedIntoItIsAlive) {
  ParseBuffer buffer(4096);
  const std::string first = R"({"id":"1320012345678901248","author":{"username":"tester","id":"300000000000000007"}})";
  const std::string other = R"({"id":"1320012345678909999","author":{"username":"someone else entirely","id":"3"}})";
  boost::system::error_code ec;

  const json::memory_resource* dropped = buffer.Parse(first, ec).storage().get();
  EXPECT_EQ(buffer.Parse(other, ec).storage().get(), dropped);

  struct Kept {
    std::string_view name;
    std::function<json::value(json::value)> keep;  // what is kept of the parsed message
    json::value want;
  } kept[] = {
      {"the message", [](json::value v) { return v; }, json::parse(first)},
      {"a part moved out", [](json::value v) { return json::value(std::move(v.as_object()["author"])); },
       json::parse(first).at("author")},
      {"a copy of a part", [](json::value v) { return json::value(v.at("author")); }, json::parse(first).at("author")},
  };
  for (Kept& k : kept) {
    json::value value = k.keep(buffer.Parse(first, ec));
    const json::memory_resource* block = value.storage().get();
    std::vector<json::value> later;
    for (int i = 0; i < 3; ++i) later.push_back(buffer.Parse(other, ec));
    EXPECT_NE(later[0].storage().get(), block) << k.name;
    EXPECT_EQ(value, k.want) << k.name;
    EXPECT_EQ(later[2], json::parse(other)) << k.name;
  }
}

// The values are ordinary ones: after the buffer is gone they are copied on
// several threads at once and changed, even a value that held no memory of
// its block (a null member, copied out).
TEST(ParseBuffer, ValuesOutliveTheBufferAndAreCopiedAndChangedOnAnyThread) {
  const std::string text = R"({"n":null,"members":[)" + [] {
    std::string list;
    for (int i = 0; i < 500; ++i)
      list += std::string(i ? "," : "") + R"({"user":{"id":")" + std::to_string(1000000000000000000 + i) + R"("}})";
    return list;
  }() + "]}";
  std::optional<json::value> tree;
  json::value null_part;
  {
    ParseBuffer buffer(2048);
    boost::system::error_code ec;
    tree = buffer.Parse(text, ec);
    null_part = tree->at("n");
  }
  std::vector<std::optional<json::value>> copies(4);
  std::vector<std::thread> threads;
  for (auto& copy : copies) {
    threads.emplace_back([&copy, &tree] {
      copy.emplace(*tree);
      copy->as_object()["added"] = std::string(100, 'a');
    });
  }
  for (std::thread& t : threads) t.join();
  tree.reset();
  null_part = std::string(100, 'z');

  json::value want = json::parse(text);
  want.as_object()["added"] = std::string(100, 'a');
  for (const auto& copy : copies) EXPECT_EQ(*copy, want);
  EXPECT_EQ(null_part, json::value(std::string(100, 'z')));
}

}  // namespace
}  // namespace halcy::discord
