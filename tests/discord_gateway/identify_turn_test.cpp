// A shard's identify turn across a lost connection: the shard holds at most
// one turn at a time, the connection that waits when it comes identifies with
// it, and a turn that comes between connections is not taken for an identify.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "tests/discord_gateway/harness.hpp"

namespace halcy::testing {
namespace {
using Kind = ClientEvent::Kind;

// The turns the shard asked for, held until the test lets each go: a pacing
// whose slot never comes on its own.
class HeldTurns {
 public:
  std::function<void(std::function<void()>)> Pacing() {
    return [this](std::function<void()> go) {
      std::lock_guard lock(mu_);
      turns_.push_back(std::move(go));
      changed_.notify_all();
    };
  }
  std::size_t Asked() {
    std::lock_guard lock(mu_);
    return turns_.size();
  }
  bool WaitAsked(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 5s, [&] { return turns_.size() >= count; });
  }
  void Give(std::size_t index) {
    std::function<void()> go;
    {
      std::lock_guard lock(mu_);
      go = turns_.at(index);
    }
    go();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::function<void()>> turns_;
};

// Whether the server saw a heartbeat on the connection: with the first beat
// at once, the shard has handled that connection's Hello by then.
bool BeatOn(const ClientEvents& events, std::uint64_t connection) {
  return std::any_of(events.begin(), events.end(), [&](const ClientEvent& e) {
    return e.kind == Kind::Payload && e.op == 1 && e.connection == connection;
  });
}

gw::ShardSettings HeldSettings(const Harness& h, HeldTurns& turns) {
  gw::ShardSettings settings = h.Settings();
  settings.before_identify = turns.Pacing();
  settings.random_fraction = [] { return 0.0; };
  return settings;
}

TEST(IdentifyTurn, AConnectionLostWhileWaitingLeavesTheTurnToTheNext) {
  Harness h;
  HeldTurns turns;
  gw::Shard& shard = h.MakeShard(HeldSettings(h, turns));
  auto opening = std::async(std::launch::async, [&] { return shard.Open(); });
  ASSERT_TRUE(turns.WaitAsked(1));

  h.server().DropConnections();
  ASSERT_TRUE(h.server().WaitFor([](const ClientEvents& events) { return BeatOn(events, 2); }, 5s));
  EXPECT_EQ(turns.Asked(), 1u);  // the new connection waits for the same turn

  turns.Give(0);
  const Status opened = opening.get();
  ASSERT_TRUE(opened) << opened.error().text();
  const auto identifies = h.Ops(2);
  ASSERT_EQ(identifies.size(), 1u);
  EXPECT_EQ(identifies[0].connection, 2u);
  EXPECT_EQ(turns.Asked(), 1u);
  EXPECT_TRUE(shard.Snapshot().live);
}

TEST(IdentifyTurn, ATurnThatComesBetweenConnectionsIsNotUsed) {
  Harness h;
  HeldTurns turns;
  gw::Shard& shard = h.MakeShard(HeldSettings(h, turns));
  auto opening = std::async(std::launch::async, [&] { return shard.Open(); });
  ASSERT_TRUE(turns.WaitAsked(1));

  // The turn comes while no connection is there to use it.
  h.server().RefuseConnections(true);
  h.server().DropConnections();
  ASSERT_TRUE(h.WaitForKind(Kind::Refused, 1));
  turns.Give(0);
  ASSERT_TRUE(h.recorder().WaitFor([&] {
    const auto lines = h.recorder().LogLines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("the identify turn came while no connection waited for it") != std::string::npos;
    });
  }));
  EXPECT_TRUE(h.Ops(2).empty());

  // The connection that gets through asks for a turn of its own.
  h.server().RefuseConnections(false);
  ASSERT_TRUE(turns.WaitAsked(2));
  EXPECT_TRUE(h.Ops(2).empty());
  turns.Give(1);
  const Status opened = opening.get();
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(h.Ops(2).size(), 1u);
  EXPECT_EQ(turns.Asked(), 2u);
}

}  // namespace
}  // namespace halcy::testing
