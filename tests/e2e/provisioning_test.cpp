// Who registers guilds and members: the operator (the default), or the bot
// itself with HALCY_PROVISION=auto; and what a member and the operator are
// told when something is not registered.
#include <algorithm>
#include <regex>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using standin::sandbox::kBob;
using standin::sandbox::kGuild;
using standin::sandbox::kTester;

class ProvisioningTest : public BotFixture {
 protected:
  // The logger lines that contain the text.
  std::size_t LoggedLines(const std::string& text) const {
    auto lines = bot_->Stderr();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return std::regex_search(line, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")) &&
             line.find(text) != std::string::npos;
    });
  }
};

TEST_F(ProvisioningTest, AnUnprovisionedGuildIsNamedOnceInTheLogWithWhatToRun) {
  const std::string id = kGuild;
  struct Case {
    bool registered;  // the guild has its row, but no prefixes
    std::string line;
  };
  const Case cases[] = {
      {false, "Guild " + id +
                  " is not registered, so no command works there: register it with \"halcy-admin "
                  "add-guild " +
                  id + "\" and \"halcy-admin add-prefix " + id + " Hy.\", or run the bot with HALCY_PROVISION=auto"},
      {true, "Guild " + id +
                 " has no command prefixes, so no prefixed command works there: give it one with "
                 "\"halcy-admin add-prefix " +
                 id + " Hy.\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered ? "registered" : "not registered");
    db_ = std::make_unique<ScratchDatabase>();
    StartBot();
    if (c.registered) db_->Exec("INSERT INTO guilds (id) VALUES ('" + id + "')");
    Post(kBob, "Hy.ping");
    ASSERT_TRUE(bot_->WaitForStderr(c.line, 10s)) << "no logger line naming the guild";
    Post(kBob, "Hy.ping");
    Post(kTester, "hy.solve 1 + 1");
    // Later messages in the guild add no line, and nothing is answered.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(BotMessages().empty());
    EXPECT_EQ(LoggedLines("Guild " + id), 1u);
    bot_->Signal(SIGTERM);
    bot_->WaitExit(10s);
    bot_.reset();
  }
}

TEST_F(ProvisioningTest, AutoRegistersTheGuildItJoinsAndTheMemberOnFirstUse) {
  StartBot({{"HALCY_PROVISION", "auto"}});
  EXPECT_TRUE(Ask(kBob, "Hy.ping").starts_with("Pong!"));
  EXPECT_EQ(db_->Query(std::string("SELECT string_agg(p.prefix, ',' ORDER BY p.prefix) FROM prefixes p, "
                                   "x_guilds_prefixes x WHERE x.prefix_id = p.id AND x.guild_id = '") +
                       kGuild + "'"),
            "Hy.,hy.");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM users"), "0");
  EXPECT_EQ(Ask(kBob, "Hy.addtag greeting hello there"), "Tag greeting added successfully.");
  EXPECT_EQ(Ask(kBob, "hy.tag greeting"), "hello there");
  EXPECT_EQ(db_->Query("SELECT string_agg(id, ',') FROM users"), kBob);
  EXPECT_EQ(Ask(kBob, "Hy.addtag second one"), "Tag second added successfully.");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM users"), "1");
  // The owner's registration still answers, the guild being registered.
  EXPECT_EQ(Ask(kTester, "Hy.addGuild"), "This guild is already in my database");
  EXPECT_EQ(LoggedLines("Registered guild " + std::string(kGuild) + " with the prefixes Hy. and hy."), 1u);
}

// A reboot where the database comes up after the bot: the tables are made and
// the guild registered once it does, with no restart, and until then what
// needs the database answers as in an outage.
TEST_F(ProvisioningTest, TablesAndRegistrationFollowADatabaseThatComesUpLater) {
  PrivateServer server;
  server.Stop();
  StartBot({{"DATABASE_URL", server.Conninfo()}, {"HALCY_PROVISION", "auto"}});
  EXPECT_TRUE(Ask(kBob, "Hy.ping").starts_with("Pong!"));
  EXPECT_EQ(Ask(kBob, "Hy.addtag greeting hello there"), "The database is unavailable, try again later.");
  EXPECT_TRUE(bot_->WaitForStderr("Holding the shard locks failed: the locks could not be taken yet", 20s));

  server.Start();
  ASSERT_TRUE(bot_->WaitForStderr("Creating the database tables works again", 60s));
  EXPECT_TRUE(bot_->WaitForStderr("Registered guild " + std::string(kGuild) + " with the prefixes Hy. and hy.", 10s));
  EXPECT_EQ(Ask(kBob, "Hy.addtag greeting hello there"), "Tag greeting added successfully.");
  EXPECT_EQ(Ask(kBob, "hy.tag greeting"), "hello there");
  EXPECT_EQ(LoggedLines("Creating the database tables failed: "), 1u);
  EXPECT_EQ(LoggedLines("Creating the database tables works again"), 1u);
  // The shard locks, never taken at the start, are taken now, with no word
  // of a lost connection.
  EXPECT_TRUE(bot_->WaitForStderr("Holding the shard locks works again", 20s));
  EXPECT_EQ(LoggedLines("Holding the shard locks failed: the locks could not be taken yet"), 1u);
  EXPECT_EQ(LoggedLines("connection holding them was lost"), 0u);
  for (const std::string& answer : BotMessages()) EXPECT_EQ(answer.find("does not exist"), std::string::npos) << answer;
}

TEST_F(ProvisioningTest, AutoKeepsTheOperatorsPrefixesAndGivesDefaultsOnlyWhereNoneAre) {
  StartBot();  // creates the schema
  ProvisionGuild({"!"});
  bot_->Signal(SIGTERM);
  bot_->WaitExit(10s);
  StartBot({{"HALCY_PROVISION", "auto"}});
  EXPECT_EQ(Ask(kBob, "!solve 1 + 2"), "The result is: 3");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM x_guilds_prefixes"), "1");
}

TEST_F(ProvisioningTest, AnUnregisteredMemberIsToldWhoCanRegisterThem) {
  StartBot();
  ProvisionGuild();
  EXPECT_EQ(Ask(kBob, "Hy.addtag x hi"),
            std::string("You aren't registered with me yet, so I can't store that for you. The bot's operator can "
                        "register you with: halcy-admin add-user ") +
                kBob);
  // The database's own text goes to the console only.
  EXPECT_TRUE(bot_->WaitForStdout("tags_creator_fkey", 5s));
  EXPECT_EQ(db_->Query("SELECT count(*) FROM tags"), "0");
  // Registered by the operator, the member can.
  db_->Exec(std::string("INSERT INTO users (id) VALUES ('") + kBob + "')");
  EXPECT_EQ(Ask(kBob, "Hy.addtag x hi"), "Tag x added successfully.");
}

TEST_F(ProvisioningTest, AnUnknownProvisionSettingKeepsTheOperatorsWithALine) {
  StartBot({{"HALCY_PROVISION", "sometimes"}});
  EXPECT_TRUE(bot_->WaitForStderr("HALCY_PROVISION must be operator or auto; using operator", 5s));
  Post(kBob, "Hy.ping");
  EXPECT_TRUE(bot_->WaitForStderr("is not registered, so no command works there", 10s));
}

}  // namespace
}  // namespace halcy::testing
