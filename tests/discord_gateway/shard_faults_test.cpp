// How the shard survives what goes wrong: dead connections, drops, Reconnect,
// Invalid Session and close codes, against the stand-in's faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/discord_gateway/harness.hpp"

namespace halcy::testing {
namespace {
namespace json = boost::json;
using Kind = ClientEvent::Kind;

// Matches part of a line, with regard to case, so the tests do not depend on what the log puts
// around the text.
bool AnyLineContains(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(ShardFaults, MissedAckClosesAndResumes) {
  standin::GatewayOptions options;
  // Short, so that the second beat, which notices the missing ACK, comes within a fraction of a
  // second.
  options.heartbeat_interval = 200ms;
  Harness h(options);
  h.OpenShard();
  // Noted before the fault, because the Resume has to name this same session.
  std::string session = h.shard().Snapshot().session_id;
  h.server().WithholdAcks(true);
  // The beat after an unanswered one finds the connection dead: the shard
  // closes it with a code that keeps the session and resumes.
  ASSERT_TRUE(h.WaitForKind(Kind::Closed, 1));
  int code = h.Of(Kind::Closed)[0].close_code;
  // A client that closes with 1000 or 1001 gives its session up, and there would be nothing left
  // to resume.
  EXPECT_NE(code, 1000);
  EXPECT_NE(code, 1001);
  // ACKs must flow again for the new connection, or its own beats would go unanswered and it would
  // be closed too.
  h.server().WithholdAcks(false);
  ASSERT_TRUE(h.server().WaitForPayloads(6, 1, 5s));
  json::value resume = h.Ops(6)[0].data;
  EXPECT_EQ(resume.at("session_id"), json::value(session));
  // READY and the two GUILD_CREATEs took the numbers 1 to 3.
  EXPECT_EQ(resume.at("seq"), 3);
  EXPECT_EQ(resume.at("token"), json::value(kToken));
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
  EXPECT_EQ(h.Ops(2).size(), 1u);  // no second Identify
  EXPECT_TRUE(AnyLineContains(h.recorder().LogLines(), "no heartbeat ACK"));
}

TEST(ShardFaults, AckTimeoutShorterThanTheInterval) {
  standin::GatewayOptions options;
  // The next regular beat is a minute off, so within the three seconds allowed below it cannot be
  // what uncovers the missing ACK; ack_timeout has to.
  options.heartbeat_interval = 60s;
  Harness h(options);
  gw::ShardSettings settings = h.Settings();
  settings.ack_timeout = 100ms;
  settings.random_fraction = [] { return 0.0; };  // first beat at once
  // Set before the shard opens, since the first beat goes out at once and its ACK must already be
  // held back.
  h.server().WithholdAcks(true);
  h.OpenShard(settings);
  ASSERT_TRUE(h.WaitForKind(Kind::Closed, 1, 3s));
  h.server().WithholdAcks(false);
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
}

TEST(ShardFaults, ResumeReplaysMissedDispatchesInOrderWithoutDuplicates) {
  Harness h;
  h.OpenShard();
  std::string guild = "200000000000000001";
  h.server().Dispatch("MESSAGE_CREATE", Message("10", guild, "before"));
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 1));

  // Keep the shard out while events happen, then let it back in.
  h.server().RefuseConnections(true);
  // Dropped after refusing has begun. The other way round, the shard could be back before the
  // missed messages are dispatched, and nothing would need a replay.
  h.server().DropConnections();
  for (int i = 11; i <= 13; ++i) h.server().Dispatch("MESSAGE_CREATE", Message(std::to_string(i), guild, "missed"));
  // A refused attempt proves that the shard has noticed the drop, so the check of live below does
  // not race with it.
  ASSERT_TRUE(h.WaitForKind(Kind::Refused, 1));
  EXPECT_FALSE(h.shard().Snapshot().live);
  h.server().RefuseConnections(false);
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
  h.server().Dispatch("MESSAGE_CREATE", Message("14", guild, "after"));
  // Message 10, the three missed ones and message 14.
  ASSERT_TRUE(h.recorder().WaitForType("MESSAGE_CREATE", 5));

  // The last number seen before the drop: three from opening, then message 10.
  EXPECT_EQ(h.Ops(6).at(0).data.at("seq"), 4);
  std::vector<std::string> order;
  for (const Delivered& d : h.recorder().Dispatches()) {
    if (d.type == "MESSAGE_CREATE") order.push_back(std::string(d.data.at("id").as_string()));
    // RESUMED is put in the same list to mark where the replay ends. The missed messages have to
    // stand before it, and the new one after.
    if (d.type == "RESUMED") order.push_back("RESUMED");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"10", "11", "12", "13", "RESUMED", "14"}));
  EXPECT_EQ(h.shard().Snapshot().seq, 9);  // READY, 2 guilds, 4 messages, RESUMED, 1 message
  EXPECT_EQ(h.Ops(2).size(), 1u);
}

TEST(ShardFaults, ReconnectRequestResumes) {
  Harness h;
  h.OpenShard();
  h.server().SendReconnect();
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
  ASSERT_EQ(h.Of(Kind::Closed).size(), 1u);
  // A code that keeps the session, unlike 1000 or 1001, so one Resume is enough and no second
  // Identify follows.
  EXPECT_EQ(h.Of(Kind::Closed)[0].close_code, 4000);
  EXPECT_EQ(h.Ops(6).size(), 1u);
  EXPECT_EQ(h.Ops(2).size(), 1u);
  EXPECT_TRUE(h.shard().Snapshot().live);
}

TEST(ShardFaults, InvalidSession) {
  struct Case {
    bool resumable;
    int resumes;
    // Counted over the whole case, the Identify from opening included: a resumable session stays
    // at one, a lost one needs a second.
    int identifies;
  } cases[] = {{true, 1, 1}, {false, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resumable ? "resumable" : "not resumable");
    Harness h;
    gw::ShardSettings settings = h.Settings();
    // A narrow, short range keeps the test quick while the wait is still long enough to measure.
    settings.invalid_session_wait_min = 300ms;
    settings.invalid_session_wait_max = 400ms;
    h.OpenShard(settings);
    std::string first_session = h.shard().Snapshot().session_id;
    h.server().SendInvalidSession(c.resumable);
    if (c.resumable) {
      ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
      EXPECT_EQ(h.shard().Snapshot().session_id, first_session);
    } else {
      ASSERT_TRUE(h.recorder().WaitForType("READY", 2));
      EXPECT_NE(h.shard().Snapshot().session_id, first_session);
      // The documented wait came between the close and the new connection.
      ASSERT_EQ(h.Of(Kind::Closed).size(), 1u);
      EXPECT_GE(h.Of(Kind::Connected).at(1).at - h.Of(Kind::Closed).at(0).at, 300ms);
      // Two guilds after the first READY and the same two again after the second.
      ASSERT_TRUE(h.recorder().WaitForType("GUILD_CREATE", 4));
    }
    EXPECT_EQ(static_cast<int>(h.Ops(6).size()), c.resumes);
    EXPECT_EQ(static_cast<int>(h.Ops(2).size()), c.identifies);
    EXPECT_TRUE(h.shard().Snapshot().live);
  }
}

TEST(ShardFaults, BadTokenStopsWith4004) {
  Harness h;
  gw::ShardSettings settings = h.Settings();
  settings.token = "wrong";
  gw::Shard& shard = h.MakeShard(settings);
  auto opened = shard.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "the Discord gateway closed the connection with code 4004 (Authentication failed)");
  EXPECT_TRUE(AnyLineContains(h.recorder().LogLines(),
                              "Discord gateway closed the connection with code 4004 (Authentication failed)"));
  // Expected to time out. The refused connection already counts as one, so a second would mean
  // that the shard tried again with a token that cannot work.
  EXPECT_FALSE(h.WaitForKind(Kind::Connected, 2, 300ms));
}

TEST(ShardFaults, IntentsTheGatewayRefusesStopTheShard) {
  struct Case {
    std::uint64_t intents;
    // The first case asks for bit 40 and gets 4013, for an intent the gateway does not know. The
    // second asks for bits 0 to 15 while the server withholds bit 15, and gets 4014, for one that
    // is known but not allowed.
    std::uint64_t allowed;
    int code;
  } cases[] = {
      {std::uint64_t{1} << 40, standin::kKnownIntents, 4013},
      {65535, standin::kKnownIntents & ~(std::uint64_t{1} << 15), 4014},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    standin::GatewayOptions options = Harness::FastServer();
    options.allowed_intents = c.allowed;
    Harness h(options);
    gw::ShardSettings settings = h.Settings();
    settings.intents = c.intents;
    auto opened = h.MakeShard(settings).Open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().text().find("code " + std::to_string(c.code)), std::string::npos);
    EXPECT_EQ(opened.error().source, halcy::ErrorSource::Gateway);
    // The close code travels as decimal text in the error, so callers can tell the cases apart
    // without searching the message.
    EXPECT_EQ(opened.error().code, std::to_string(c.code));
  }
}

TEST(ShardFaults, FatalCloseCodesAfterReadyStopTheShard) {
  for (int code : {4004, 4010, 4011, 4012, 4013, 4014}) {
    SCOPED_TRACE(code);
    Harness h;
    h.OpenShard();
    h.server().CloseConnections(code, "test");
    // Open has already returned successfully, so the failure can no longer be its result and has
    // to reach the recorder as a fatal error.
    ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().Fatals().size() == 1; }));
    EXPECT_EQ(h.recorder().Fatals()[0].code, std::to_string(code));
    EXPECT_TRUE(AnyLineContains(h.recorder().LogLines(), "with code " + std::to_string(code) + " ("));
    EXPECT_FALSE(h.WaitForKind(Kind::Connected, 2, 200ms));
    EXPECT_FALSE(h.shard().Snapshot().live);
    gw::Presence p;
    EXPECT_FALSE(h.shard().UpdatePresence(p));
  }
}

TEST(ShardFaults, OtherCloseCodesReconnectAfterBackoff) {
  struct Case {
    int code;
    // Says whether the session outlives the close. LookupCloseCode has no entry for 1001, yet the
    // shard resumes after it: a code outside the table does not cost the session.
    bool resumes;
  } cases[] = {{4000, true},  {4001, false}, {4002, true},  {4003, false}, {4005, false},
               {4007, false}, {4008, true},  {4009, false}, {1001, true},  {1011, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Harness h;
    gw::ShardSettings settings = h.Settings();
    settings.backoff_base = 150ms;
    h.OpenShard(settings);
    h.server().CloseConnections(c.code, "test");
    if (c.resumes) {
      ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }));
      EXPECT_EQ(h.Ops(2).size(), 1u);
    } else {
      ASSERT_TRUE(h.recorder().WaitForType("READY", 2));
      EXPECT_EQ(h.Ops(6).size(), 0u);
    }
    std::vector<ClientEvent> ended = h.Of(Kind::Ended);
    ASSERT_FALSE(ended.empty());
    // Measured from the first end of the connection to the second Connected. It must span at least
    // backoff_base, whether the shard resumes or identifies.
    EXPECT_GE(h.Of(Kind::Connected).at(1).at - ended[0].at, 150ms);
    EXPECT_TRUE(h.recorder().Fatals().empty());
  }
}

TEST(ShardFaults, FailedReconnectsBackOffExponentially) {
  Harness h;
  gw::ShardSettings settings = h.Settings();
  settings.backoff_base = 80ms;
  // Far above the waits measured here, so the ceiling does not flatten the doubling.
  settings.backoff_max = 10s;
  h.OpenShard(settings);
  h.server().RefuseConnections(true);
  h.server().DropConnections();
  ASSERT_TRUE(h.WaitForKind(Kind::Refused, 4, 5s));
  h.server().RefuseConnections(false);
  std::vector<ClientEvent> refused = h.Of(Kind::Refused);
  // A dropped live connection is retried at once; each failure doubles the wait.
  for (std::size_t i = 1; i < 4; ++i) {
    auto gap = refused[i].at - refused[i - 1].at;
    // The least gaps are 80, 160 and 320 ms for i = 1, 2 and 3, less 5 ms for the timing of the
    // events. There is no upper bound, as a loaded machine may add delay.
    EXPECT_GE(gap, 80ms * (1 << (i - 1)) - 5ms) << i;
  }
  ASSERT_TRUE(h.recorder().WaitFor([&] { return h.recorder().ResumedCount() == 1; }, 10s));
}

TEST(ShardFaults, ResumeOfAnExpiredSessionIdentifiesAnew) {
  // The server forgets the session while the shard is away (as after a
  // long outage): Resume gets op 9 false, and the shard identifies again.
  Harness h;
  h.OpenShard();
  std::string first_session = h.shard().Snapshot().session_id;
  h.server().RefuseConnections(true);
  h.server().DropConnections();
  ASSERT_TRUE(h.WaitForKind(Kind::Refused, 1));
  // Done while the shard is shut out, so that its Resume is certain to name a session the server
  // no longer knows.
  h.server().ExpireSessions();
  h.server().RefuseConnections(false);
  ASSERT_TRUE(h.recorder().WaitForType("READY", 2));
  // One Resume is tried and turned down; the shard does not repeat it but sends its second
  // Identify.
  EXPECT_EQ(h.Ops(6).size(), 1u);
  EXPECT_EQ(h.Ops(2).size(), 2u);
  EXPECT_NE(h.shard().Snapshot().session_id, first_session);
  EXPECT_EQ(h.recorder().ResumedCount(), 0);
}

}  // namespace
}  // namespace halcy::testing
