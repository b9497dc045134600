// The shard's main paths against the stand-in gateway over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/discord_gateway/harness.hpp"

namespace halcy::testing {
namespace {
namespace json = boost::json;
using Kind = ClientEvent::Kind;

// Comparing whole sets of keys makes an extra key fail a test just as a missing one does, whatever
// their order.
std::set<std::string> Keys(const json::object& o) {
  std::set<std::string> keys;
  for (const auto& [k, v] : o) keys.insert(std::string(k));
  return keys;
}

TEST(Shard, IdentifiesWithTokenIntentsAndPropertiesOnly) {
  Harness h;
  gw::ShardSettings settings = h.Settings();
  settings.token = "Bot " + std::string(kToken);  // the gateway takes the bare token
  h.OpenShard(settings);

  std::vector<ClientEvent> connected = h.Of(Kind::Connected);
  ASSERT_EQ(connected.size(), 1u);
  // The raw text of a Connected event is the request target, so this checks the version and
  // encoding the shard asked for.
  EXPECT_EQ(connected[0].raw, "/?v=10&encoding=json");

  std::vector<ClientEvent> identifies = h.Ops(2);
  ASSERT_EQ(identifies.size(), 1u);
  // Parsed from the raw frame so that the envelope is checked too: it may hold op and d and
  // nothing else.
  json::value sent = json::parse(identifies[0].raw);
  EXPECT_EQ(Keys(sent.as_object()), (std::set<std::string>{"op", "d"}));
  const json::object& d = sent.at("d").as_object();
  // Neither a shard nor a presence goes along at the default settings.
  EXPECT_EQ(Keys(d), (std::set<std::string>{"token", "intents", "properties"}));
  EXPECT_EQ(d.at("token"), json::value(kToken));
  EXPECT_EQ(d.at("intents").to_number<std::int64_t>(), 65535);
  const json::object& properties = d.at("properties").as_object();
  EXPECT_EQ(Keys(properties), (std::set<std::string>{"os", "browser", "device"}));
  EXPECT_EQ(properties.at("os"), "linux");
  EXPECT_EQ(properties.at("browser"), "halcy");
  EXPECT_EQ(properties.at("device"), "halcy");
}

TEST(Shard, ReadyFieldsCapturedAndGuildsFollow) {
  Harness h;
  h.OpenShard();
  std::vector<gw::ReadyInfo> readies = h.recorder().Readies();
  ASSERT_EQ(readies.size(), 1u);
  EXPECT_EQ(readies[0].session_id.size(), 32u);
  EXPECT_EQ(readies[0].resume_gateway_url, h.server().Url());
  EXPECT_EQ(readies[0].user.at("id"), json::value(kBotId));

  gw::ShardSnapshot snap = h.shard().Snapshot();
  EXPECT_TRUE(snap.live);
  EXPECT_EQ(snap.session_id, readies[0].session_id);
  EXPECT_EQ(snap.resume_gateway_url, h.server().Url());
  EXPECT_EQ(snap.user.at("username"), "Halcy");
  EXPECT_EQ(snap.seq, 3);  // READY and two GUILD_CREATEs
  EXPECT_EQ(snap.heartbeat_interval, 250ms);

  std::vector<Delivered> got = h.recorder().Dispatches();
  // Matches the sequence number of 3 above: READY and one GUILD_CREATE for each of the two guilds.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, "READY");
  const json::array& guilds = got[0].data.at("guilds").as_array();
  ASSERT_EQ(guilds.size(), 2u);
  // READY lists the guilds as stubs marked unavailable; the names arrive with the GUILD_CREATEs,
  // in the order of the setup.
  EXPECT_EQ(guilds[0].at("unavailable"), true);
  EXPECT_EQ(got[1].type, "GUILD_CREATE");
  EXPECT_EQ(got[1].data.at("name"), "First");
  EXPECT_EQ(got[2].data.at("name"), "Second");
}

TEST(Shard, HeartbeatsAtTheIntervalAfterAJitteredFirstBeat) {
  standin::GatewayOptions options;
  options.heartbeat_interval = 400ms;
  Harness h(options);
  gw::ShardSettings settings = h.Settings();
  // A fixed fraction makes the first wait known: 0.5 of 400 ms is 200 ms.
  settings.random_fraction = [] { return 0.5; };
  h.OpenShard(settings);
  ASSERT_TRUE(h.server().WaitForPayloads(1, 3, 5s));

  auto connected_at = h.Of(Kind::Connected).at(0).at;
  std::vector<ClientEvent> beats = h.Ops(1);
  // The first beat waits half the interval (the jitter); Hello came after
  // the connection opened, so this bound holds whatever the latency.
  EXPECT_GE(beats[0].at - connected_at, 200ms);
  // A loose ceiling: a whole interval, and two seconds on top for a slow machine.
  EXPECT_LT(beats[0].at - connected_at, 400ms + 2s);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_GE(beats[i].at - beats[i - 1].at, 360ms) << i;  // timers never fire early; allow network jitter
  }
  // Each beat carries the last sequence number.
  EXPECT_EQ(beats[0].data, 3);
  h.server().Dispatch("GUILD_UPDATE", GuildCreate("200000000000000001", "Renamed"));
  ASSERT_TRUE(h.recorder().WaitForType("GUILD_UPDATE"));
  // Three or more beats had gone out before the update. Waiting for the fifth leaves time for one
  // sent after it, which then carries 4 in place of 3.
  ASSERT_TRUE(h.server().WaitForPayloads(1, 5, 5s));
  EXPECT_EQ(h.Ops(1).back().data, 4);
}

TEST(Shard, AnswersAHeartbeatRequestAtOnce) {
  standin::GatewayOptions options;
  options.heartbeat_interval = 60s;
  Harness h(options);
  gw::ShardSettings settings = h.Settings();
  // 0.99 of 60 s is 59.4 s, so a heartbeat seen within this test can be nothing but the answer to
  // the request.
  settings.random_fraction = [] { return 0.99; };  // no regular beat for almost a minute
  h.OpenShard(settings);
  EXPECT_EQ(h.server().CountPayloads(1), 0u);
  h.server().RequestHeartbeat();
  ASSERT_TRUE(h.server().WaitForPayloads(1, 1, 5s));
  EXPECT_EQ(h.Ops(1)[0].data, 3);
}

TEST(Shard, PresenceUpdatePayload) {
  Harness h;
  h.OpenShard();
  gw::Presence presence;
  presence.activities.push_back({"Tessara!", 0});
  ASSERT_TRUE(h.shard().UpdatePresence(presence));
  ASSERT_TRUE(h.server().WaitForPayloads(3, 1, 5s));
  // The same text that PresencePayload gives for these fields, so the shard sends the payload
  // unchanged.
  EXPECT_EQ(h.Ops(3)[0].raw,
            R"({"op":3,"d":{"since":null,"activities":[{"name":"Tessara!","type":0}],"status":"online","afk":false}})");
}

TEST(Shard, PresenceUpdateFailsWhenNotConnected) {
  Harness h;
  gw::Shard& shard = h.MakeShard();
  gw::Presence presence;
  presence.activities.push_back({"x", 0});
  // The same call is made three times: it fails before Open, works while connected and fails again
  // after Close. An update made without a connection is reported as an error, not kept for later.
  auto before = shard.UpdatePresence(presence);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "not connected to the Discord gateway");
  ASSERT_TRUE(shard.Open());
  EXPECT_TRUE(shard.UpdatePresence(presence));
  ASSERT_TRUE(shard.Close(1000));
  EXPECT_FALSE(shard.UpdatePresence(presence));
}

TEST(Shard, RefusesAPayloadAboveTheGatewayLimit) {
  Harness h;
  h.OpenShard();
  gw::Presence presence;
  // The name alone is longer than the 4096 bytes a gateway payload may have.
  presence.activities.push_back({std::string(5000, 'x'), 0});
  auto result = h.shard().UpdatePresence(presence);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("4096"), std::string::npos);
  // The refusal happens before anything is sent, so the connection is not lost over it.
  EXPECT_TRUE(h.shard().Snapshot().live);
}

TEST(Shard, CleanCloseWith1000) {
  Harness h;
  h.OpenShard();
  ASSERT_TRUE(h.shard().Close(1000));
  // The server learns of the close in its own time, so its event has to be waited for.
  ASSERT_TRUE(h.WaitForKind(Kind::Closed, 1));
  EXPECT_EQ(h.Of(Kind::Closed)[0].close_code, 1000);
  EXPECT_FALSE(h.shard().Snapshot().live);
  // No reconnect follows, and the session is gone on the server.
  EXPECT_FALSE(h.WaitForKind(Kind::Connected, 2, 300ms));
  EXPECT_EQ(h.server().LiveSessions(), 0u);
  // Closing twice is an error, not a silent success.
  auto again = h.shard().Close(1000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "no open gateway connection");
}

TEST(Shard, ReceivesATwentyMegabyteGuildCreate) {
  // The server's heartbeat ACKs queue behind the big payload; on a loaded
  // machine writing it can outlast the harness's quick 250 ms beat.
  auto options = Harness::FastServer();
  options.heartbeat_interval = 30s;
  Harness h(options);
  json::object big = GuildCreate("200000000000000009", "Big");
  json::array members;
  for (int i = 0; i < 100000; ++i) {
    json::object m = MemberObject(std::to_string(500000000000000000 + i), "member-" + std::to_string(i));
    // Padding that helps the guild to its size: at 100,000 members, each has to take about 210
    // bytes to reach 20 MiB.
    m["nick"] = std::string(80, 'n');
    members.push_back(std::move(m));
  }
  big["members"] = std::move(members);
  big["member_count"] = 100000;
  // Makes sure that the payload is as large as the test claims, should the member fixture ever
  // shrink.
  ASSERT_GT(json::serialize(big).size(), 20u << 20);
  // Replaces the default guilds before the shard opens, so the one GUILD_CREATE that arrives is
  // the big one.
  h.guilds = {big};
  // The server writes READY only after it has serialised the big payload
  // behind it, which takes seconds in a sanitizer build.
  gw::ShardSettings settings = h.Settings();
  settings.open_timeout = 60s;
  h.OpenShard(std::move(settings));
  // READY opens the shard; the big GUILD_CREATE follows it.
  ASSERT_TRUE(h.recorder().WaitForType("GUILD_CREATE", 1, 60s));
  std::vector<Delivered> got = h.recorder().Dispatches();
  ASSERT_EQ(got.back().type, "GUILD_CREATE");
  EXPECT_EQ(got.back().data.at("members").as_array().size(), 100000u);
  EXPECT_TRUE(h.shard().Snapshot().live);
}

TEST(Shard, SerialisesPresenceUpdatesFromManyThreads) {
  Harness h;
  h.OpenShard();
  // 64 updates in all, each named after its thread and its turn, so that a lost or doubled one
  // shows up in the count of distinct names below.
  constexpr int kThreads = 16, kEach = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The harness can
    // be taken by reference, as the threads are joined before it goes out of scope.
    threads.emplace_back([&h, t] {
      for (int i = 0; i < kEach; ++i) {
        gw::Presence p;
        p.activities.push_back({"status " + std::to_string(t) + "-" + std::to_string(i), 0});
        // EXPECT and not ASSERT, since a fatal assertion would leave just this lambda and not the
        // test.
        EXPECT_TRUE(h.shard().UpdatePresence(p));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(h.server().WaitForPayloads(3, kThreads * kEach, 5s));
  // Every frame arrived whole (the server closes with 4002 on a broken one).
  std::set<std::string> names;
  for (const json::object& p : h.server().Presences())
    names.insert(std::string(p.at("activities").at(0).at("name").as_string()));
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kEach));
  // Interleaved writes would break a frame and cost the connection, so one connection with no end
  // to it shows that the sends were kept apart.
  EXPECT_EQ(h.Of(Kind::Closed).size() + h.Of(Kind::Ended).size(), 0u);
  EXPECT_EQ(h.Of(Kind::Connected).size(), 1u);
}

TEST(Shard, KeepsWithinTheSendLimit) {
  standin::GatewayOptions options;
  options.heartbeat_interval = 60s;
  Harness h(options);
  gw::ShardSettings settings = h.Settings();
  settings.random_fraction = [] { return 0.99; };  // no heartbeat takes a slot
  settings.send_limit = 10;
  // Two of the ten slots are kept back from ordinary sends, which leaves eight in each window of
  // 600 ms.
  settings.send_reserve = 2;
  settings.send_window = 600ms;
  h.OpenShard(settings);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    gw::Presence p;
    p.activities.push_back({"n" + std::to_string(i), 0});
    // Succeeds for the updates beyond the budget as well: they are delayed, not refused.
    ASSERT_TRUE(h.shard().UpdatePresence(p));
  }
  ASSERT_TRUE(h.server().WaitForPayloads(3, 12, 5s));
  std::vector<ClientEvent> sent = h.Ops(3);
  // Identify took one slot of the budget of eight: seven go at once, the
  // rest wait for the window to move on.
  EXPECT_GE(sent[7].at - start, 400ms);
  // The last update made is the last to arrive, so waiting does not change the order.
  EXPECT_EQ(json::parse(sent[11].raw).at("d").at("activities").at(0).at("name"), "n11");
}

TEST(Shard, RequestsGuildMembersInChunks) {
  Harness h;
  std::string guild = "200000000000000001";
  // At up to 1000 members a chunk, 2500 make three chunks: 1000, 1000 and 500.
  for (int i = 0; i < 2500; ++i)
    h.members[guild].push_back(MemberObject(std::to_string(600000000000000000 + i), "m" + std::to_string(i)));
  h.OpenShard();
  gw::MemberRequest request;
  request.guild_id = guild;
  request.nonce = "abc";
  ASSERT_TRUE(h.shard().RequestGuildMembers(request));
  ASSERT_TRUE(h.recorder().WaitForType("GUILD_MEMBERS_CHUNK", 3));
  EXPECT_EQ(h.Ops(8).at(0).raw, R"({"op":8,"d":{"guild_id":"200000000000000001","query":"","limit":0,"nonce":"abc"}})");
  std::size_t total = 0;
  int index = 0;
  for (const Delivered& d : h.recorder().Dispatches()) {
    if (d.type != "GUILD_MEMBERS_CHUNK") continue;
    // Expects 0, 1 and 2 in order of arrival, so a chunk out of turn fails here.
    EXPECT_EQ(d.data.at("chunk_index"), index++);
    EXPECT_EQ(d.data.at("chunk_count"), 3);
    EXPECT_EQ(d.data.at("nonce"), "abc");
    total += d.data.at("members").as_array().size();
  }
  EXPECT_EQ(total, 2500u);
  // A request without a guild_id is turned down by the shard itself.
  EXPECT_FALSE(h.shard().RequestGuildMembers(gw::MemberRequest{}));
}

TEST(Shard, OpenFailsWhenNothingListens) {
  Harness h;
  std::uint16_t port;
  {
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, which
    // leaves a port number where nothing listens; a fixed number might be in use on the machine.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  gw::ShardSettings settings = h.Settings();
  settings.url = "ws://127.0.0.1:" + std::to_string(port);
  gw::Shard& shard = h.MakeShard(settings);
  auto opened = shard.Open();
  ASSERT_FALSE(opened);
  // Just the start is compared, since the rest is the system's own wording.
  EXPECT_TRUE(opened.error().text().starts_with("cannot connect to the Discord gateway: ")) << opened.error().text();
  EXPECT_FALSE(shard.Snapshot().live);

  settings.url = "http://example.com";
  auto bad = h.MakeShard(settings).Open();
  ASSERT_FALSE(bad);
  // An address of the wrong kind fails with a message that names the expected scheme.
  EXPECT_NE(bad.error().text().find("wss://"), std::string::npos);
}

TEST(Shard, OpenTwiceIsRefused) {
  Harness h;
  h.OpenShard();
  EXPECT_FALSE(h.shard().Open());
  // The second call leaves the first connection alone and does not open another.
  EXPECT_EQ(h.Of(Kind::Connected).size(), 1u);
}

TEST(Shard, PausedReadingHoldsEventsBackWhileHeartbeatsGoOn) {
  Harness h;  // heartbeats every 250 ms
  h.OpenShard();
  std::string guild = "200000000000000001";
  h.shard().PauseReading();
  for (int i = 1; i <= 5; ++i) h.server().Dispatch("MESSAGE_CREATE", Message(std::to_string(i), guild, "m"));

  // The read already outstanding takes one message; the rest wait unread
  // while heartbeats go on, their ACKs unread too, and nobody reconnects.
  std::size_t beats = h.server().CountPayloads(1);
  // Three more beats go out with their ACKs unread. Without a pause, the second of them would have
  // found the connection dead, so this holds just because the check for ACKs rests while reading
  // is paused.
  ASSERT_TRUE(h.server().WaitForPayloads(1, beats + 3, 5s));
  EXPECT_LE(h.recorder().CountType("MESSAGE_CREATE"), 1u);
  EXPECT_EQ(h.Of(Kind::Connected).size(), 1u);
  EXPECT_EQ(h.Of(Kind::Closed).size() + h.Of(Kind::Ended).size(), 0u);
  for (const std::string& line : h.recorder().LogLines()) EXPECT_EQ(line.find("no heartbeat ACK"), std::string::npos);

  h.shard().ResumeReading();
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 5));
  std::vector<std::string> ids;
  for (const Delivered& d : h.recorder().Dispatches()) {
    if (d.type == "MESSAGE_CREATE") ids.push_back(std::string(d.data.at("id").as_string()));
  }
  // Nothing was lost or doubled by the pause, and the order was kept.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // The connection is alive: beats go on being acknowledged.
  beats = h.server().CountPayloads(1);
  // Two beats, because it is the second that would notice a missing ACK to the first. Passing both
  // shows that ACKs are being read again.
  ASSERT_TRUE(h.server().WaitForPayloads(1, beats + 2, 5s));
  EXPECT_EQ(h.Of(Kind::Connected).size(), 1u);
  EXPECT_TRUE(h.shard().Snapshot().live);
}

TEST(StandinGateway, FiltersEventsByIntentAndBlanksContentWithoutMessageContent) {
  Harness h;
  gw::ShardSettings settings = h.Settings();
  // Leaves out the intents for members and for message content, which the two halves of this test
  // rely on.
  settings.intents = 1 | 512;  // GUILDS, GUILD_MESSAGES
  h.OpenShard(settings);
  std::string guild = "200000000000000001";
  // Sent ahead of the messages, so that once both of those are in, its absence means it was
  // filtered and not merely late.
  h.server().Dispatch("GUILD_MEMBER_ADD", json::object{{"guild_id", guild}, {"user", json::object{{"id", "7"}}}});
  h.server().Dispatch("MESSAGE_CREATE", Message("1", guild, "hello"));
  json::object own = Message("2", guild, "mine");
  // The bot's own messages keep their content even without the intent, so this one must arrive
  // whole while the other arrives blank.
  own["author"] = json::object{{"id", kBotId}, {"username", "Halcy"}};
  h.server().Dispatch("MESSAGE_CREATE", own);
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 2));
  EXPECT_EQ(h.recorder().CountType("GUILD_MEMBER_ADD"), 0u);
  std::vector<Delivered> got = h.recorder().Dispatches();
  // The two messages are the last dispatches: "hello" by someone else, then the bot's "mine".
  EXPECT_EQ(got[got.size() - 2].data.at("content"), "");
  EXPECT_EQ(got.back().data.at("content"), "mine");
}

}  // namespace
}  // namespace halcy::testing
