// The running bot keeps each guild's prefixes in memory: a change made by
// plain SQL or through halcy-admin reaches it a moment after its commit, and
// while the database is down the prefixes it knew go on working.
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using standin::sandbox::kBob;
using standin::sandbox::kGuild;

class PrefixChanges : public BotFixture {
 protected:
  // Posts the message until the bot answers it, for at most ten seconds: a
  // change reaches the bot through a notification sent at its commit, so the
  // first message after it may still meet the old prefixes.
  std::string AnswerOnceItArrives(const std::string& content) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t before = BotMessages().size();
      Post(kBob, content);
      auto messages = WaitForBotMessages(before + 1, standin::sandbox::kGeneral, 500ms);
      if (messages.size() > before) return messages[before];
    }
    return "no answer to " + content;
  }

  static void Admin(const std::string& database_url, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "DATABASE_URL=" + database_url, HALCY_ADMIN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = RunAndCapture(argv);
    ASSERT_TRUE(ran) << ran.error().text();
  }
};

TEST_F(PrefixChanges, ChangesBySqlAndByHalcyAdminReachTheRunningBot) {
  StartBot();
  ProvisionGuild({"!"});
  EXPECT_EQ(Ask(kBob, "!solve 1 + 1"), "The result is: 2");
  EXPECT_EQ(Ask(kBob, "!solve 1 + 2"), "The result is: 3");

  db_->Exec("UPDATE prefixes SET prefix = '?' WHERE prefix = '!'");
  EXPECT_EQ(AnswerOnceItArrives("?solve 2 + 2"), "The result is: 4");

  Admin(db_->Conninfo(), {"add-prefix", kGuild, "hb."});
  EXPECT_EQ(AnswerOnceItArrives("hb.solve 3 + 3"), "The result is: 6");
  // The answer to hb. shows the removal of ? too, which came first.
  Admin(db_->Conninfo(), {"remove-prefix", kGuild, "?"});
  Admin(db_->Conninfo(), {"add-prefix", kGuild, "hc."});
  EXPECT_EQ(AnswerOnceItArrives("hc.solve 4 + 4"), "The result is: 8");
  const std::size_t before = BotMessages().size();
  Post(kBob, "?solve 5 + 5");
  EXPECT_EQ(Ask(kBob, "hb.solve 6 + 6"), "The result is: 12");
  EXPECT_EQ(BotMessages().size(), before + 1);
}

TEST_F(PrefixChanges, LastKnownPrefixesWorkWhileTheDatabaseIsDown) {
  PrivateServer server;
  StartBot({{"DATABASE_URL", server.Conninfo()}});
  Admin(server.Conninfo(), {"add-guild", kGuild});
  Admin(server.Conninfo(), {"add-prefix", kGuild, "!"});
  EXPECT_EQ(AnswerOnceItArrives("!solve 1 + 1"), "The result is: 2");

  server.Stop();
  // The guild's own prefix goes on working; the built-in ones, which used to
  // stand in during an outage, do not apply to a guild whose list is known.
  EXPECT_EQ(Ask(kBob, "!solve 2 + 2"), "The result is: 4");
  const std::size_t before = BotMessages().size();
  Post(kBob, "Hy.solve 3 + 3");
  EXPECT_EQ(Ask(kBob, "!solve 4 + 4"), "The result is: 8");
  EXPECT_EQ(BotMessages().size(), before + 1);
}

}  // namespace
}  // namespace halcy::testing
