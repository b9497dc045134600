// giverole and removerole end to end: the replies in the order of their
// checks, and the member's roles as Discord holds them afterwards.
#include <boost/json.hpp>

#include <algorithm>
#include <string>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

class OwnRolesTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    StartBot();
    ProvisionGuild();
  }

  bool BobHolds(const std::string& role) const {
    auto member = discord_->World().MemberObject(kGuild, kBob);
    if (!member) return false;
    const auto& roles = member->at("roles").as_array();
    return std::find(roles.begin(), roles.end(), boost::json::value(role)) != roles.end();
  }
};

struct Exchange {
  const char* author;
  const char* line;
  const char* reply;
};

TEST_F(OwnRolesTest, TakingAndGivingUpFollowTheMarkAndTheHolding) {
  const Exchange exchanges[] = {
      {kBob, "Hy.removerole Red", "I can't remove the Red role from you because you don't have it..."},
      {kBob, "Hy.removerole Member", "Error Updating Database"},  // held, but never marked
      {kAlice, "Hy.makesar Red", "Red is now self assignable"},
      {kBob, "Hy.iwant Red", "Congratulations! The Red role has been added to your... Ummm... Thing."},
      {kBob, "Hy.giverole Red", "You already have the Red role silly..."},
      {kAlice, "Hy.removesar Red", "Red's self assignability has been removed."},
      {kBob, "Hy.removerole Red", "You aren't allowed to remove the Red role from yourself"},
      {kBob, "Hy.giverole Blue", "Error Updating Database"},
      {kAlice, "Hy.makesar Red", "Red is now self assignable"},
      {kBob, "Hy.idon'twant Red", "Sad to see you go... but the Red role has been removed."},
      {kBob, "Hy.removerole Red", "I can't remove the Red role from you because you don't have it..."},
      {kAlice, "Hy.removesar Red", "Red's self assignability has been removed."},
      {kBob, "Hy.giverole Red", "You aren't allowed to assign yourself the Red role"},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(e.author, e.line), e.reply);
  }
  EXPECT_FALSE(BobHolds(kRedRole));
  EXPECT_TRUE(BobHolds(kMemberRole));
}

}  // namespace
}  // namespace halcy::testing
