#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "discord/gateway/decode.hpp"

namespace {
namespace gw = halcy::discord::gateway;
namespace json = boost::json;

// Every message the decoder reads, small or large, gives what
// boost::json::parse gives: the same value, or the same error.
TEST(GatewayDecode, ReadsAsJsonParseDoesInEitherStorage) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  struct Case {
    std::string_view name;
    std::string text;
  } cases[] = {
      {"dispatch",
       R"({"op":0,"s":7,"t":"MESSAGE_CREATE","d":{"id":"1","content":"h\u00e9llo \ud83d\ude00","n":[1,-2,3.5]}})"},
      {"large integers", R"({"a":18446744073709551615,"b":-9223372036854775808,"c":1e400})"},
      {"long strings", R"({"k":")" + std::string(5000, 'x') + R"(","")" + std::string(300, 'y') + R"(":null})"},
      {"not an object", "[true,false,null]"},
      {"empty", ""},
      {"truncated", R"({"op":0,"d":{"id":)"},
      {"trailing text", R"({"op":11} {"op":11})"},
      {"invalid UTF-8", "{\"a\":\"\xff\xfe\"}"},
      {"nested too deep", deep},
      {"bad escape", R"({"a":"\x"})"},
  };
  for (const Case& c : cases) {
    boost::system::error_code want_ec;
    json::value want = json::parse(c.text, want_ec);
    for (std::size_t from : {std::size_t{0}, std::size_t{1} << 20}) {
      boost::system::error_code ec;
      json::value got = gw::DecodeMessage(c.text, ec, gw::DecodeOptions{from});
      EXPECT_EQ(ec, want_ec) << c.name << " (arena from " << from << " bytes)";
      EXPECT_EQ(got, want) << c.name << " (arena from " << from << " bytes)";
    }
  }
}

// A part moved out of a large message keeps its arena when the message is
// gone; copies of it, made on several threads at once, allocate in that
// arena safely and read back the same.
TEST(GatewayDecode, PartsOfALargeMessageOutliveItAndCopyFromAnyThread) {
  json::array members;
  for (int i = 0; i < 2000; ++i) {
    members.push_back(
        json::object{{"user", json::object{{"id", std::to_string(i)}, {"username", std::string(40, 'u')}}},
                     {"roles", json::array{"1", "2"}}});
  }
  const std::string text = json::serialize(json::object{{"op", 0}, {"d", json::object{{"members", members}}}});

  boost::system::error_code ec;
  json::value message = gw::DecodeMessage(text, ec, gw::DecodeOptions{0});
  ASSERT_FALSE(ec) << ec.message();
  json::value data(std::move(message.as_object().at("d")));
  message = nullptr;  // the rest of the message is gone; the arena stays with `data`

  // Emplaced: a copy constructed from `data` takes its storage.
  std::vector<std::optional<json::value>> copies(8);
  std::vector<std::thread> threads;
  for (auto& copy : copies) threads.emplace_back([&copy, &data] { copy.emplace(data); });
  for (std::thread& t : threads) t.join();
  for (const auto& copy : copies) {
    ASSERT_EQ(copy->storage(), data.storage());
    EXPECT_EQ(copy->at("members").as_array(), members);
  }
}

// A shard's decoder reads a stream of messages, small ones into its block,
// large ones into arenas, as json::parse reads them; the values it gave out
// and that are kept read back the same after the messages that followed.
TEST(GatewayDecode, ADecoderReadsAStreamOfMessagesAndKeptValuesStayIntact) {
  std::string members;
  for (int i = 0; i < 50; ++i)
    members += std::string(i ? "," : "") + R"({"user":{"id":")" + std::to_string(100000000000000000 + i) + R"("}})";
  const std::vector<std::string> stream = {
      R"({"op":10,"d":{"heartbeat_interval":41250}})",
      R"({"op":0,"s":1,"t":"MESSAGE_CREATE","d":{"id":"1320012345678901248","content":"Hy.solve 41 + 1"}})",
      R"({"op":11})",
      R"({"op":0,"s":2,"t":"GUILD_CREATE","d":{"id":"1","members":[)" + members + "]}}",
      R"({"op":0,"s":3,"t":"MESSAGE_CREATE","d":{"id":)",
      R"({"op":0,"s":4,"t":"MESSAGE_CREATE","d":{"id":"1320012345678901249","content":"The result is: 42"}})",
  };
  // Messages of 1,000 bytes or more go to an arena; a block of 128 bytes
  // holds only the smallest trees whole.
  gw::Decoder decoder(gw::DecodeOptions{1000, 128});
  std::vector<std::pair<std::size_t, json::value>> kept;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < stream.size(); ++i) {
      boost::system::error_code want_ec, ec;
      const json::value want = json::parse(stream[i], want_ec);
      json::value got = decoder.Decode(stream[i], ec);
      EXPECT_EQ(ec, want_ec) << "message " << i;
      EXPECT_EQ(got, want) << "message " << i;
      if ((i + round) % 2 == 0) kept.emplace_back(i, std::move(got));
    }
  }
  for (const auto& [i, value] : kept) {
    boost::system::error_code ec;
    EXPECT_EQ(value, json::parse(stream[i], ec)) << "message " << i;
  }
}

}  // namespace
