// The session against the whole stand-in over loopback: while handlers are
// too busy, the gateway is not read, so the backlog stays bounded; heartbeats
// go on and every event arrives once the handlers catch up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discord/cache/state_cache.hpp"
#include "discord/session.hpp"
#include "standin/standin.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
namespace discord = halcy::discord;
using standin::ClientEvent;

constexpr const char* kAuthor = "200000000000000002";
constexpr const char* kGuild = "300000000000000001";
constexpr const char* kChannel = "300000000000000002";

// Each comparison adds 0 or 1. A reconnect would add another Connected event, so a count of 1
// means the first connection has held all along.
std::size_t CountConnections(const standin::ClientEvents& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.kind == ClientEvent::Kind::Connected;
  return n;
}

TEST(Session, HoldsTheGatewayBackWhileHandlersAreBusy) {
  standin::StandInOptions stand_in_options;
  // Short enough that the three beats awaited below take about 0.6 seconds, well before the
  // blocked handler gives up after 10.
  stand_in_options.gateway.heartbeat_interval = 200ms;
  standin::StandIn stand_in(stand_in_options);
  auto& world = stand_in.World();
  ASSERT_TRUE(world.AddUser({.id = kAuthor, .username = "ann"}));
  ASSERT_TRUE(world.AddGuild({.id = kGuild, .name = "Guild", .owner_id = kAuthor}));
  ASSERT_TRUE(world.AddChannel(kGuild, {.id = kChannel, .name = "general"}));
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kAuthor}));
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = world.BotUserId()}));  // so that it sees the channel

  discord::SessionOptions options;
  options.token = stand_in.Token();
  options.api_base = stand_in.ApiBase();
  // One worker and a limit of four pending tasks let at most 1 + 4 = 5 of the 40 messages in while
  // the handler blocks.
  options.workers = 1;
  options.max_pending_tasks = 4;
  auto created = discord::Session::Create(options);
  ASSERT_TRUE(created) << created.error().text();
  auto& session = **created;

  std::mutex mu;
  std::condition_variable changed;
  bool release = false;
  // Atomic because the test polls it without holding mu.
  std::atomic<int> handled{0};
  session.OnMessageCreate([&](discord::Session&, const discord::Message&) {
    std::unique_lock lock(mu);
    // Waiting gives up mu, so the test can take it to set release. Handlers that start after the
    // release find the predicate true and return at once, and the time limit keeps a failed test
    // from hanging.
    changed.wait_for(lock, 10s, [&] { return release; });
    ++handled;
  });
  ASSERT_TRUE(session.Open());

  constexpr int kMessages = 40;
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(world.PostMessage(kChannel, kAuthor, "m" + std::to_string(i)));

  // One handler runs, four wait; the gateway has stopped reading after the
  // event that made them four, and beats on without reconnecting.
  auto& gateway = stand_in.Gateway();
  // Opcode 1 is the heartbeat. Counting from the present number asks for three new beats, sent
  // while the handler is blocked; beats from before do not count.
  std::size_t beats = gateway.CountPayloads(1);
  ASSERT_TRUE(gateway.WaitForPayloads(1, beats + 3, 5s));
  // The cache is filled when an event is read, ahead of its handler, so its size tells how many
  // messages the session has taken off the gateway.
  auto cached = session.State().GetMessages(discord::Snowflake::Parse(kChannel).value()).size();
  EXPECT_GE(cached, 4u);
  EXPECT_LE(cached, 5u);
  EXPECT_EQ(CountConnections(gateway.Events()), 1u);

  {
    // Set under mu so that a handler cannot check the predicate, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(mu);
    release = true;
  }
  changed.notify_all();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (handled < kMessages && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(handled, kMessages);
  // All 40 are cached, so the pause delayed events without losing them, and the connection count
  // below shows that no reconnect was needed to fetch them.
  EXPECT_EQ(session.State().GetMessages(discord::Snowflake::Parse(kChannel).value()).size(),
            static_cast<std::size_t>(kMessages));
  EXPECT_EQ(CountConnections(gateway.Events()), 1u);
}

TEST(Session, ZlibStreamCompressionCarriesTheGateway) {
  standin::StandIn stand_in;
  auto& world = stand_in.World();
  ASSERT_TRUE(world.AddUser({.id = kAuthor, .username = "ann"}));
  ASSERT_TRUE(world.AddGuild({.id = kGuild, .name = "Guild", .owner_id = kAuthor}));
  ASSERT_TRUE(world.AddChannel(kGuild, {.id = kChannel, .name = "general"}));
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kAuthor}));
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = world.BotUserId()}));

  discord::SessionOptions options;
  options.token = stand_in.Token();
  options.api_base = stand_in.ApiBase();
  // The only option that differs from a plain session; the handler and cache checks below are the
  // same as for uncompressed traffic.
  options.gateway_zlib_stream = true;
  auto created = discord::Session::Create(options);
  ASSERT_TRUE(created) << created.error().text();
  auto& session = **created;
  std::mutex mu;
  std::condition_variable changed;
  // Also the signal that the message has come: empty means not yet, so the posted text must not be
  // empty.
  std::string content;
  session.OnMessageCreate([&](discord::Session&, const discord::Message& m) {
    std::lock_guard lock(mu);
    content = m.Content;
    changed.notify_all();
  });
  ASSERT_TRUE(session.Open());
  ASSERT_TRUE(world.PostMessage(kChannel, kAuthor, "compressed hello"));
  {
    std::unique_lock lock(mu);
    // wait_for returns the predicate's last value, so running out of time fails here and not at
    // the comparison below.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !content.empty(); }));
    EXPECT_EQ(content, "compressed hello");
  }
  // The guild comes in its own gateway event, so finding it cached shows that more than the one
  // message was unpacked.
  EXPECT_TRUE(session.State().GetGuild(discord::Snowflake::Parse(kGuild).value()));
  const auto events = stand_in.Gateway().Events();
  ASSERT_FALSE(events.empty());
  // The first recorded event carries the request target the session connected with, so compression
  // was asked for from the start and not switched on later.
  EXPECT_EQ(events.front().raw, "/?v=10&encoding=json&compress=zlib-stream");
}

TEST(Session, MessagesAHandlerDoesNotWantMakeNoTaskForIt) {
  constexpr const char* kOtherBot = "200000000000000009";
  standin::StandIn stand_in;
  auto& world = stand_in.World();
  ASSERT_TRUE(world.AddUser({.id = kAuthor, .username = "ann"}));
  // This flag is what the first handler's filter reads as Author.Bot.
  ASSERT_TRUE(world.AddUser({.id = kOtherBot, .username = "robot", .bot = true}));
  ASSERT_TRUE(world.AddGuild({.id = kGuild, .name = "Guild", .owner_id = kAuthor}));
  ASSERT_TRUE(world.AddChannel(kGuild, {.id = kChannel, .name = "general"}));
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kAuthor}));
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kOtherBot}));
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = world.BotUserId()}));

  discord::SessionOptions options;
  options.token = stand_in.Token();
  options.api_base = stand_in.ApiBase();
  auto created = discord::Session::Create(options);
  ASSERT_TRUE(created) << created.error().text();
  auto& session = **created;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> filtered;
  std::vector<std::string> all;
  // The second argument is a filter on the message; where it returns false, this handler is not
  // called. The handler registered next has no filter and serves as the control: it shows that the
  // bot's message did arrive.
  session.OnMessageCreate(
      [&](discord::Session&, const discord::Message& m) {
        std::lock_guard lock(mu);
        filtered.push_back(m.Content);
        changed.notify_all();
      },
      [](const discord::Message& m) { return !m.Author.Bot; });
  session.OnMessageCreate([&](discord::Session&, const discord::Message& m) {
    std::lock_guard lock(mu);
    all.push_back(m.Content);
    changed.notify_all();
  });
  ASSERT_TRUE(session.Open());
  // The unwanted message goes first, so it has already been posted when the wanted one reaches the
  // filtered handler.
  ASSERT_TRUE(world.PostMessage(kChannel, kOtherBot, "from a bot"));
  ASSERT_TRUE(world.PostMessage(kChannel, kAuthor, "from a member"));
  {
    std::unique_lock lock(mu);
    // Both conditions are needed: two entries in all prove that both messages were delivered,
    // while filtered must have got its one. Were the bot's message let through, either this wait
    // or the comparison below would fail.
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return all.size() == 2 && filtered.size() == 1; }));
    EXPECT_EQ(filtered, std::vector<std::string>{"from a member"});
  }
  // The cache keeps every message, wanted or not.
  EXPECT_EQ(session.State().GetMessages(discord::Snowflake::Parse(kChannel).value()).size(), 2u);
}

// The bot's own messages come back from the gateway; with keep_own_messages
// off their echo is dropped on arrival: no handler gets it, the cache keeps
// it not.
TEST(Session, TheEchoOfTheBotsOwnMessagesIsKeptOrDropped) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    standin::StandIn stand_in;
    auto& world = stand_in.World();
    ASSERT_TRUE(world.AddUser({.id = kAuthor, .username = "ann"}));
    ASSERT_TRUE(world.AddGuild({.id = kGuild, .name = "Guild", .owner_id = kAuthor}));
    ASSERT_TRUE(world.AddChannel(kGuild, {.id = kChannel, .name = "general"}));
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kAuthor}));
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = world.BotUserId()}));

    discord::SessionOptions options;
    options.token = stand_in.Token();
    options.api_base = stand_in.ApiBase();
    options.keep_own_messages = keep;
    auto created = discord::Session::Create(options);
    ASSERT_TRUE(created) << created.error().text();
    auto& session = **created;
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> seen;
    session.OnMessageCreate([&](discord::Session&, const discord::Message& m) {
      std::lock_guard lock(mu);
      seen.push_back(m.Content);
      changed.notify_all();
    });
    ASSERT_TRUE(session.Open());
    // Posted into the world under the bot's ID, not sent through the session, so the gateway event
    // is the only way the session can learn of it.
    ASSERT_TRUE(world.PostMessage(kChannel, world.BotUserId(), "my own"));
    ASSERT_TRUE(world.PostMessage(kChannel, kAuthor, "from a member"));
    const std::vector<std::string> expected =
        keep ? std::vector<std::string>{"my own", "from a member"} : std::vector<std::string>{"from a member"};
    {
      std::unique_lock lock(mu);
      // The member's message comes after the bot's on the same connection.
      ASSERT_TRUE(changed.wait_for(lock, 5s,
                                   [&] { return std::find(seen.begin(), seen.end(), "from a member") != seen.end(); }));
      // Comparing the whole list checks the order when the echo is kept, and its absence when it
      // is dropped.
      EXPECT_EQ(seen, expected);
    }
    // The cache must follow the same setting as the handlers: two messages when the echo is kept,
    // one when it is dropped.
    EXPECT_EQ(session.State().GetMessages(discord::Snowflake::Parse(kChannel).value()).size(), expected.size());
  }
}

}  // namespace
}  // namespace halcy::testing
