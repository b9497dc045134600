// What the shard does with what Discord should never send: frames it cannot
// read, numbers out of range, and a plain-text address beside TLS.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/discord_gateway/harness.hpp"

namespace halcy::testing {
namespace {
namespace json = boost::json;
using Kind = ClientEvent::Kind;

constexpr std::string_view kGuild = "200000000000000001";

bool AnyLineContains(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::vector<std::string> Contents(const Recorder& recorder) {
  std::vector<std::string> out;
  for (const auto& d : recorder.Dispatches()) {
    if (d.type == "MESSAGE_CREATE") out.emplace_back(d.data.at("content").as_string());
  }
  return out;
}

// Payloads that cannot be read are logged and skipped; the connection stays
// and the next dispatch is served.
TEST(ShardPoison, UnreadablePayloadsAreSkipped) {
  struct Case {
    std::string name;
    std::string frame;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"op\": 0, \"s\": 5", "malformed gateway payload"},
      {"largest sequence", R"({"op":0,"s":9223372036854775807,"t":"MESSAGE_CREATE","d":{"content":"max"}})",
       "sequence number out of range"},
      {"sequence beyond 64 bits", R"({"op":0,"s":1e300,"t":"MESSAGE_CREATE","d":{"content":"huge"}})",
       "sequence number out of range"},
      {"negative sequence", R"({"op":0,"s":-4,"t":"MESSAGE_CREATE","d":{"content":"negative"}})",
       "sequence number out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.OpenShard();
    h.server().SendRaw(c.frame);
    h.server().Dispatch("MESSAGE_CREATE", Message("10", std::string(kGuild), "after"));
    ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 1));
    EXPECT_EQ(Contents(h.recorder()), std::vector<std::string>{"after"});
    EXPECT_TRUE(AnyLineContains(h.recorder().LogLines(), c.logged));
    EXPECT_EQ(h.Of(Kind::Connected).size(), 1u);  // no reconnect
    EXPECT_EQ(h.shard().Snapshot().seq, 4);       // READY, two GUILD_CREATEs, the message
  }
}

// A frame the WebSocket layer refuses (invalid UTF-8) ends the connection;
// the resume replays it and fails at the same sequence again, so the shard
// identifies anew and goes on with later events.
TEST(ShardPoison, FrameThatFailsTwiceAtOneSequenceIsLeftBehind) {
  Harness h;
  h.OpenShard();
  h.server().Dispatch("MESSAGE_CREATE", Message("10", std::string(kGuild), "bad \xFF\xFE bytes"));
  ASSERT_TRUE(h.server().WaitForPayloads(6, 1, 5s));  // resumed once
  ASSERT_TRUE(h.server().WaitForPayloads(2, 2, 5s));  // then identified anew
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().Readies().size() == 2; }));
  h.server().Dispatch("MESSAGE_CREATE", Message("11", std::string(kGuild), "after"));
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 1));
  EXPECT_EQ(Contents(h.recorder()), std::vector<std::string>{"after"});
  EXPECT_EQ(h.Ops(6).size(), 1u);
  const auto lines = h.recorder().LogLines();
  EXPECT_TRUE(AnyLineContains(lines, "could not read a gateway frame after sequence 3"));
  EXPECT_TRUE(AnyLineContains(lines, "again"));
}

// A heartbeat interval no integer holds is refused, not converted.
TEST(ShardPoison, HeartbeatIntervalOutOfRange) {
  for (const std::string interval : {"1e300", "-5", "0", "86400000", "\"fast\""}) {
    SCOPED_TRACE(interval);
    Harness h;
    h.server().SetHelloText(R"({"op":10,"d":{"heartbeat_interval":)" + interval + R"(},"s":null,"t":null})");
    h.MakeShard();
    auto opened = h.shard().Open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().text().find("heartbeat interval out of range"), std::string::npos)
        << opened.error().text();
    EXPECT_EQ(h.Ops(2).size(), 0u);  // no Identify went out
  }
}

// On a later connection the same Hello counts as a failed connection: the
// shard backs off, and resumes once Hello is sane again.
TEST(ShardPoison, HeartbeatIntervalOutOfRangeOnReconnectBacksOff) {
  Harness h;
  h.OpenShard();
  h.server().SetHelloText(R"({"op":10,"d":{"heartbeat_interval":1e300},"s":null,"t":null})");
  h.server().DropConnections();
  ASSERT_TRUE(h.WaitForKind(Kind::Connected, 3));
  h.server().SetHelloText("");
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
  EXPECT_TRUE(AnyLineContains(h.recorder().LogLines(), "heartbeat interval out of range"));
  EXPECT_TRUE(AnyLineContains(h.recorder().LogLines(), "reconnecting in"));
}

// A plain-text gateway is taken only where the shard is told REST is plain
// text too.
TEST(ShardPoison, PlainTextGatewayRefusedUnlessAllowed) {
  Harness h;
  gw::ShardSettings settings = h.Settings();
  settings.allow_plain_text = false;
  h.MakeShard(settings);
  auto opened = h.shard().Open();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("refusing the plain-text gateway address"), std::string::npos)
      << opened.error().text();
  EXPECT_TRUE(h.Of(Kind::Connected).empty());  // the token never went out
  h.DestroyShard();

  settings.allow_plain_text = true;
  h.OpenShard(settings);
  EXPECT_TRUE(h.shard().Snapshot().live);
}

}  // namespace
}  // namespace halcy::testing
