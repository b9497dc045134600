// A large GUILD_CREATE handed on as text (on_guild_create), plain and with
// zlib-stream; smaller ones and other events still come as trees.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/discord_gateway/harness.hpp"

namespace halcy::testing {
namespace {
namespace json = boost::json;

class LargeGuild : public ::testing::TestWithParam<bool> {};

TEST_P(LargeGuild, ComesAsPaddedTextInItsSequence) {
  auto options = Harness::FastServer();
  options.heartbeat_interval = 30s;
  Harness h(options);
  json::object big = GuildCreate("200000000000000009", "Big");
  json::array members;
  // Over the 1 MiB from which a message is large.
  for (int i = 0; i < 12000; ++i)
    members.push_back(MemberObject(std::to_string(500000000000000000 + i), "member" + std::to_string(i)));
  big["members"] = std::move(members);
  ASSERT_GE(json::serialize(big).size(), std::size_t{1} << 20);
  h.guilds.push_back(big);

  std::atomic<bool> padded{true};
  h.on_guild_create = [&](discord::PaddedView data) {
    // What simdjson may read: the text and its padding, all of it readable.
    if (!discord::PaddedView::Fits(data.Text(), data.Capacity()) || !data.Disposable()) padded = false;
    volatile char last = data.Text().data()[data.Capacity() - 1];
    (void)last;
    h.recorder().Dispatch("GUILD_CREATE as text", json::parse(data.Text()));
  };
  gw::ShardSettings settings = h.Settings();
  if (GetParam()) settings.compression = gw::GatewayCompression::ZlibStream;
  ASSERT_TRUE(h.MakeShard(settings).Open());
  ASSERT_TRUE(h.recorder().WaitForType("GUILD_CREATE", 2));
  ASSERT_TRUE(h.recorder().WaitForType("GUILD_CREATE as text"));
  std::size_t texts = 0;
  for (const auto& d : h.recorder().Dispatches()) {
    if (d.type != "GUILD_CREATE as text") continue;
    ++texts;
    EXPECT_EQ(d.data, json::value(big));
  }
  EXPECT_EQ(texts, 1u);
  EXPECT_TRUE(padded);
  // The two small guilds came as trees, the big one not.
  for (const auto& d : h.recorder().Dispatches()) {
    if (d.type == "GUILD_CREATE") {
      EXPECT_NE(d.data.at("id"), "200000000000000009");
    }
  }
  // Its sequence number was taken: the next event follows it.
  const auto before = h.shard().Snapshot().seq;
  h.server().Dispatch("MESSAGE_CREATE", Message("10", "200000000000000001", "after"));
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 1));
  ASSERT_TRUE(before);
  EXPECT_EQ(h.shard().Snapshot().seq, *before + 1);
}

INSTANTIATE_TEST_SUITE_P(Compression, LargeGuild, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ZlibStream" : "PlainText"; });

}  // namespace
}  // namespace halcy::testing
