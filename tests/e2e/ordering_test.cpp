// The order in which a member's commands take effect and their replies
// leave, end to end, while other members and channels go on beside them.
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

class OrderingTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    StartBot();
    ProvisionGuild();
    for (const char* id : {kOwner, kTester, kAlice, kBob}) {
      db_->Exec(std::string("INSERT INTO users (id) VALUES ('") + id + "')");
    }
  }
};

TEST_F(OrderingTest, AMembersCommandSeesWhatTheOneBeforeItDid) {
  // Sent back to back: the lookup never runs before the insert before it.
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "soak" + std::to_string(i);
    Post(kBob, "Hy.addtag " + name + " value " + std::to_string(i));
    Post(kBob, "Hy.tag " + name);
  }
  const auto replies = WaitForBotMessages(2 * kRounds, kGeneral, 60s);
  ASSERT_EQ(replies.size(), 2u * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "soak" + std::to_string(i);
    EXPECT_EQ(replies[2 * i], "Tag " + name + " added successfully.");
    EXPECT_EQ(replies[2 * i + 1], "value " + std::to_string(i));
  }
}

TEST_F(OrderingTest, ASlowCommandHoldsUpOnlyItsMembersNextInThatChannel) {
  TableLock lock(db_->Conninfo(), "tags");
  Post(kBob, "Hy.tag missing");               // waits for the lock
  Post(kBob, "Hy.say bob after");             // waits for bob's tag
  Post(kBob, "Hy.say bob elsewhere", kLogs);  // another channel: goes on
  Post(kAlice, "Hy.say alice");               // another member: goes on
  ASSERT_EQ(WaitForBotMessages(1, kGeneral, 20s), std::vector<std::string>{"alice"});
  ASSERT_EQ(WaitForBotMessages(1, kLogs, 20s), std::vector<std::string>{"bob elsewhere"});
  // Bob's tag is still waiting, so his say is too.
  EXPECT_EQ(BotMessages(kGeneral), std::vector<std::string>{"alice"});

  lock.Release();
  EXPECT_EQ(WaitForBotMessages(3, kGeneral, 20s),
            (std::vector<std::string>{"alice", "Tag missing not found", "bob after"}));
}

TEST_F(OrderingTest, RepliesBehindAChannelsRateLimitLeaveInCommandOrder) {
  // Discord's channel bucket, made quicker: 5 messages a second.
  discord_->Rest().faults().LimitBucket("POST", "/channels/{channel_id}/messages", 5, 1s);
  constexpr int kCommands = 50;
  std::vector<std::string> expected;
  for (int i = 0; i < kCommands; ++i) {
    Post(kBob, "Hy.say n" + std::to_string(i));
    expected.push_back("n" + std::to_string(i));
  }
  EXPECT_EQ(WaitForBotMessages(kCommands, kGeneral, 60s), expected);
}

TEST_F(OrderingTest, EventsReplayedAfterAResumeAreHandledInOrderPerChannel) {
  // The connection goes down and stays down while three members speak; the
  // resume replays their commands in one burst.
  discord_->Gateway().RefuseConnections(true);
  discord_->Gateway().DropConnections();
  const char* members[] = {kAlice, kBob, kTester};
  constexpr int kCommands = 60;
  for (int i = 0; i < kCommands; ++i) {
    const std::string channel = i % 2 == 0 ? kGeneral : kLogs;
    Post(members[i % 3], "Hy.say " + channel.substr(channel.size() - 1) + "-" + std::to_string(i), channel);
  }
  discord_->Gateway().RefuseConnections(false);
  for (const std::string channel : {kGeneral, kLogs}) {
    std::vector<std::string> expected;
    for (int i = channel == kGeneral ? 0 : 1; i < kCommands; i += 2) {
      expected.push_back(channel.substr(channel.size() - 1) + "-" + std::to_string(i));
    }
    EXPECT_EQ(WaitForBotMessages(kCommands / 2, channel, 60s), expected) << channel;
  }
  // It was a resume: the session went on.
  EXPECT_EQ(discord_->Gateway().CountPayloads(2), 1u);  // one Identify
  EXPECT_GE(discord_->Gateway().CountPayloads(6), 1u);  // a Resume
}

}  // namespace
}  // namespace halcy::testing
