// Several gateway shards in one session against the stand-in's sharded
// gateway: each shard identifies with its [id, count] and gets only its own
// guilds, all share the cache and the handlers, and identifies keep to the
// session start limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "standin/standin.hpp"
#include "tests/support/io_thread.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
namespace discord = halcy::discord;

constexpr const char* kAuthor = "200000000000000002";

// A guild on the given shard of four: (id >> 22) % 4 == shard.
std::string GuildOnShard(int shard) { return std::to_string((std::uint64_t{1000} + shard) << 22); }
std::string ChannelOf(int shard) { return std::to_string(((std::uint64_t{1000} + shard) << 22) + 1); }

// A stand-in recommending four shards, with one guild on each.
std::unique_ptr<standin::StandIn> FourShardStandIn(standin::GatewayBotSpec bot) {
  standin::StandInOptions options;
  options.gateway_bot = bot;
  options.gateway.required_shards = 4;
  auto stand_in = std::make_unique<standin::StandIn>(options);
  auto& world = stand_in->World();
  EXPECT_TRUE(world.AddUser({.id = kAuthor, .username = "ann"}));
  for (int shard = 0; shard < 4; ++shard) {
    EXPECT_TRUE(world.AddGuild({.id = GuildOnShard(shard), .name = "g" + std::to_string(shard), .owner_id = kAuthor}));
    EXPECT_TRUE(world.AddChannel(GuildOnShard(shard), {.id = ChannelOf(shard), .name = "general"}));
    EXPECT_TRUE(world.AddMember(GuildOnShard(shard), {.user_id = kAuthor}));
    EXPECT_TRUE(world.AddMember(GuildOnShard(shard), {.user_id = world.BotUserId()}));
  }
  return stand_in;
}

std::unique_ptr<discord::Session> MakeSession(standin::StandIn& stand_in, int shard_count,
                                              std::optional<discord::ShardRange> ids) {
  discord::SessionOptions options;
  options.token = stand_in.Token();
  options.api_base = stand_in.ApiBase();
  options.workers = 2;
  options.shard_count = shard_count;
  options.shard_ids = ids;
  auto created = discord::Session::Create(options);
  EXPECT_TRUE(created) << created.error().text();
  return created ? std::move(*created) : nullptr;
}

// The [id, count] pairs of the identifies, in order, with their instants.
struct SentIdentify {
  std::int64_t id;
  std::int64_t count;
  std::chrono::steady_clock::time_point at;
};
std::vector<SentIdentify> Identifies(standin::StandIn& stand_in) {
  std::vector<SentIdentify> sent;
  for (const auto& e : stand_in.Gateway().Payloads(2)) {
    const auto& shard = e.data.as_object().at("shard").as_array();
    sent.push_back({shard[0].as_int64(), shard[1].as_int64(), e.at});
  }
  return sent;
}

TEST(SessionShards, EachShardGetsItsOwnGuildsAndSharesTheHandlers) {
  auto stand_in = FourShardStandIn({.shards = 4, .max_concurrency = 4});
  // Shards 1 and 2 of the recommended four.
  auto session = MakeSession(*stand_in, 0, discord::ShardRange{1, 2});
  ASSERT_TRUE(session);
  std::mutex mu;
  std::set<std::string> seen;  // the channels of the messages handled
  session->OnMessageCreate([&](discord::Session&, const discord::Message& m) {
    std::lock_guard lock(mu);
    seen.insert(m.ChannelID.ToString());
  });
  ASSERT_TRUE(session->Open());
  EXPECT_EQ(session->ShardCount(), 4);
  EXPECT_EQ(session->Shards(), (discord::ShardRange{1, 2}));
  ASSERT_TRUE(stand_in->Gateway().WaitForLiveSessions(2, 5s));

  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& sent : Identifies(*stand_in)) pairs.insert({sent.id, sent.count});
  EXPECT_EQ(pairs, (std::set<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {2, 4}}));

  for (int shard = 0; shard < 4; ++shard) {
    ASSERT_TRUE(stand_in->World().PostMessage(ChannelOf(shard), kAuthor, "hi " + std::to_string(shard)));
  }
  // The messages of shards 1 and 2 arrive; by then the gateway has sent
  // everything of shards 0 and 3 it ever would (events go out in order).
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    {
      std::lock_guard lock(mu);
      if (seen.size() >= 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::set<std::string>{ChannelOf(1), ChannelOf(2)}));
  // One cache for both shards, holding their guilds only.
  EXPECT_FALSE(session->State().GetGuild(discord::Snowflake::Parse(GuildOnShard(0)).value()));
  EXPECT_TRUE(session->State().GetGuild(discord::Snowflake::Parse(GuildOnShard(1)).value()));
  EXPECT_TRUE(session->State().GetGuild(discord::Snowflake::Parse(GuildOnShard(2)).value()));
  EXPECT_FALSE(session->State().GetGuild(discord::Snowflake::Parse(GuildOnShard(3)).value()));
}

TEST(SessionShards, ShardsOfOneBucketIdentifyFiveSecondsApart) {
  // max_concurrency 2: shards 0 and 2 share bucket 0, 1 and 3 bucket 1.
  auto stand_in = FourShardStandIn({.shards = 4, .max_concurrency = 2});
  auto session = MakeSession(*stand_in, 4, std::nullopt);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Open());
  auto sent = Identifies(*stand_in);
  ASSERT_EQ(sent.size(), 4u);
  std::map<std::int64_t, std::vector<std::chrono::steady_clock::time_point>> by_bucket;
  for (const auto& s : sent) by_bucket[s.id % 2].push_back(s.at);
  for (const auto& [bucket, times] : by_bucket) {
    ASSERT_EQ(times.size(), 2u) << "bucket " << bucket;
    EXPECT_GE(times[1] - times[0], 5s) << "bucket " << bucket;
  }
  // Different buckets do not wait for each other: the second identify came
  // well before the third.
  EXPECT_LT(sent[1].at - sent[0].at, 4s);
}

TEST(SessionShards, UsedUpSessionStartsWaitForTheResetAndSaySo) {
  auto stand_in = FourShardStandIn({.shards = 4, .remaining = 1, .reset_after_ms = 1500, .max_concurrency = 4});
  auto session = MakeSession(*stand_in, 4, discord::ShardRange{0, 1});
  ASSERT_TRUE(session);
  ::testing::internal::CaptureStderr();
  auto opened = session->Open();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().text();
  auto sent = Identifies(*stand_in);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_GE(sent[1].at - sent[0].at, 1s);
  // One of the two (whichever asked second) waited for the reset.
  const std::string line = "Discord allows no more session starts until the limit resets: shard ";
  const auto at = logged.find(line);
  ASSERT_NE(at, std::string::npos) << logged;
  EXPECT_EQ(logged.substr(at + line.size() + 1, 24), " waits 2 s to identify\n") << logged;
  EXPECT_EQ(logged.find(line, at + 1), std::string::npos) << logged;
}

TEST(SessionShards, TheGatewayRefusesTooFewShards) {
  auto stand_in = FourShardStandIn({.shards = 4, .max_concurrency = 4});
  // One shard where the gateway requires four: 4011.
  auto session = MakeSession(*stand_in, 1, std::nullopt);
  ASSERT_TRUE(session);
  auto opened = session->Open();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("4011"), std::string::npos) << opened.error().text();
}

TEST(SessionShards, AShardThatCannotOpenClosesTheShardsThatDid) {
  auto stand_in = FourShardStandIn({.shards = 2, .max_concurrency = 2});
  // A gateway in front of the stand-in's world that, while `refuse` holds,
  // takes the first identify only: of two shards, one opens and the other
  // is refused (4004).
  IoThread io;
  std::atomic<int> identifies{0};
  std::atomic<bool> refuse{true};
  standin::GatewayHooks hooks;
  auto& world = stand_in->World();
  hooks.bot_user = [&world] { return world.BotUser(); };
  hooks.guild_creates = [&world] { return world.GuildCreatePayloads(); };
  hooks.token_valid = [&, token = stand_in->Token()](std::string_view given) {
    return given == token && (identifies++ == 0 || !refuse);
  };
  standin::GatewayServer gateway(io.io(), hooks);
  ASSERT_TRUE(world.SetGatewayUrl(gateway.Url()));

  auto session = MakeSession(*stand_in, 2, std::nullopt);
  ASSERT_TRUE(session);
  auto opened = session->Open();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("4004"), std::string::npos) << opened.error().text();
  // The error names its shard and keeps the gateway's source and close code,
  // from which the process reads whether a restart can help.
  EXPECT_TRUE(opened.error().text().starts_with("shard ")) << opened.error().text();
  EXPECT_EQ(opened.error().source, ErrorSource::Gateway);
  EXPECT_EQ(opened.error().code, "4004");
  // The shard that had opened ended its session (1000): the stand-in sees
  // the close frame and no live session is left.
  const auto closed = [](const standin::ClientEvents& events) {
    return std::count_if(events.begin(), events.end(), [](const standin::ClientEvent& e) {
      return e.kind == standin::ClientEvent::Kind::Closed && e.close_code == 1000;
    });
  };
  EXPECT_TRUE(gateway.WaitFor([&](const standin::ClientEvents& events) { return closed(events) > 0; }, 5s));
  EXPECT_TRUE(gateway.WaitForLiveSessions(0, 5s));
  EXPECT_EQ(closed(gateway.Events()), 1);
  EXPECT_FALSE(session->Close());
  EXPECT_FALSE(session->UpdateGameStatus("nothing to show it on"));

  // The session is closed again, and opens anew.
  refuse = false;
  auto again = session->Open();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(gateway.WaitForLiveSessions(2, 5s));
  EXPECT_TRUE(session->Close());
}

// The presence rotation runs on the I/O thread and reads the shard list;
// closing every shard waits for that thread, so the two must not wait on
// each other.
TEST(SessionShards, CloseWhileThePresenceRotatesClosesEveryShard) {
  auto stand_in = FourShardStandIn({.shards = 4, .max_concurrency = 4});
  auto session = MakeSession(*stand_in, 0, std::nullopt);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->Open());
  ASSERT_TRUE(stand_in->Gateway().WaitForLiveSessions(4, 5s));
  auto* rotating = session.get();
  session->Every(1ms, [rotating] { (void)rotating->UpdateGameStatus("rotating"); });
  std::this_thread::sleep_for(20ms);
  const auto closed = session->Close(1000);
  EXPECT_TRUE(closed) << closed.error().text();
  EXPECT_TRUE(stand_in->Gateway().WaitForLiveSessions(0, 5s));
}

TEST(SessionShards, ARangeBeyondTheCountIsRefusedBeforeConnecting) {
  auto stand_in = FourShardStandIn({.shards = 4, .max_concurrency = 4});
  auto session = MakeSession(*stand_in, 0, discord::ShardRange{2, 5});
  ASSERT_TRUE(session);
  auto opened = session->Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "shards 2-5 do not exist with 4 shards (0-3)");
  EXPECT_TRUE(stand_in->Gateway().Events().empty());
}

}  // namespace
}  // namespace halcy::testing
