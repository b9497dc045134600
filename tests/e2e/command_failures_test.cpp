// The failures of the settings, roles and tags commands that depend on the
// world around them: a second guild, roles sharing names, a guild that lost
// its row.
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

// The IDs of what the fixture adds to the sandbox. Their order counts: the self-assignable roles
// are read back sorted by ID, so kTwoWords (ending in 11) must stay below kTwinLast (ending in
// 13).
constexpr const char* kOtherGuild = "200000000000000002";
constexpr const char* kOtherChannel = "300000000000000009";
constexpr const char* kTwoWords = "400000000000000011";
constexpr const char* kTwinFirst = "400000000000000012";
constexpr const char* kTwinLast = "400000000000000013";
constexpr const char* kDigits = "400000000000000014";
constexpr const char* kOtherModerator = "400000000000000021";
constexpr const char* kOtherBotRole = "400000000000000022";

// Each test gets the sandbox guild plus a second guild with the bot, Bob and Alice in it. The
// world is filled before the bot starts, the database rows follow once it runs, and the tests then
// talk to the bot through Ask and read the tables back.
class CommandFailuresTest : public BotFixture {
 protected:
  // The base SetUp comes first because discord_ is used right after it. A failed ASSERT_TRUE ends
  // SetUp early, and the test body is then not run.
  void SetUp() override {
    BotFixture::SetUp();
    auto& world = discord_->World();
    ASSERT_TRUE(world.AddRole(kGuild, {.id = kTwoWords, .name = "Two Words", .position = 1}));
    // Both twins also share position 1, so neither name nor position tells them apart.
    ASSERT_TRUE(world.AddRole(kGuild, {.id = kTwinFirst, .name = "Twin", .position = 1}));
    ASSERT_TRUE(world.AddRole(kGuild, {.id = kTwinLast, .name = "Twin", .position = 1}));
    ASSERT_TRUE(world.AddRole(kGuild, {.id = kDigits, .name = "12345", .position = 1}));
    ASSERT_TRUE(world.AddGuild({.id = kOtherGuild, .name = "Other", .owner_id = kOwner}));
    ASSERT_TRUE(world.AddChannel(kOtherGuild, {.id = kOtherChannel, .name = "elsewhere"}));
    // Alice holds Manage Guild here through this role, so that the settings commands she sends in
    // this guild get past a permission check; Bob joins without a role.
    ASSERT_TRUE(world.AddRole(
        kOtherGuild,
        {.id = kOtherModerator, .name = "Mod", .position = 1, .permissions = standin::permission::kManageGuild}));
    ASSERT_TRUE(world.AddRole(
        kOtherGuild,
        {.id = kOtherBotRole, .name = "Halcy", .position = 2, .permissions = standin::permission::kAdministrator}));
    ASSERT_TRUE(world.AddMember(kOtherGuild, {.user_id = world.BotUserId(), .roles = {kOtherBotRole}}));
    ASSERT_TRUE(world.AddMember(kOtherGuild, {.user_id = kBob}));
    ASSERT_TRUE(world.AddMember(kOtherGuild, {.user_id = kAlice, .roles = {kOtherModerator}}));
    StartBot();
    ProvisionGuild();
    // ProvisionGuild covers the sandbox guild only, so this one is registered by hand, guild row
    // first because the prefix link refers to it. The INSERT ... SELECT adds nothing, and reports
    // no error, if no prefix row reads 'Hy.'; the bot would then ignore commands in this guild.
    db_->Exec(std::string("INSERT INTO guilds (id) VALUES ('") + kOtherGuild + "')");
    db_->Exec(std::string("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '") + kOtherGuild +
              "', id FROM prefixes WHERE prefix = 'Hy.'");
    for (const char* id : {kOwner, kTester, kAlice, kBob}) {
      db_->Exec(std::string("INSERT INTO users (id) VALUES ('") + id + "')");
    }
  }
};

// The channel exists and the bot is in its guild, so the refusal is about which guild owns the
// channel and not about an unknown ID.
TEST_F(CommandFailuresTest, ChannelOfAnotherGuildIsRefusedAndNothingIsStored) {
  EXPECT_EQ(Ask(kAlice, std::string("Hy.slc <#") + kOtherChannel + ">"), "The channel passed is not in this guild.");
  EXPECT_EQ(db_->Query(std::string("SELECT logging_channel FROM guilds WHERE id = '") + kGuild + "'"), "");
}

// The padded forms are tried bare and, for a channel, inside a mention; reading the columns back
// shows that the zeros are gone.
TEST_F(CommandFailuresTest, IdsTypedWithLeadingZerosAreStoredCanonicallyAndSignedOnesAreRefused) {
  const std::string guild_row = std::string(" FROM guilds WHERE id = '") + kGuild + "'";
  const std::string padded_channel = std::string("0") + kLogs;
  const std::string padded_role = std::string("00") + kRedRole;
  EXPECT_EQ(Ask(kAlice, "Hy.slc " + padded_channel), "Logging Channel Updated.");
  EXPECT_EQ(db_->Query("SELECT logging_channel" + guild_row), kLogs);
  EXPECT_EQ(Ask(kAlice, "Hy.swc <#" + padded_channel + ">"), "Welcome Channel Updated.");
  EXPECT_EQ(db_->Query("SELECT welcome_channel" + guild_row), kLogs);
  EXPECT_EQ(Ask(kAlice, "Hy.spr " + padded_role), "Puzzle Role Updated.");
  EXPECT_EQ(db_->Query("SELECT puzzle_role" + guild_row), kRedRole);
  EXPECT_EQ(Ask(kTester, "Hy.makesar " + padded_role), "Red is now self assignable");
  // The lookup uses the unpadded ID: a row stored with its zeros would make the count 0.
  EXPECT_EQ(db_->Query(std::string("SELECT count(*) FROM roles WHERE id = '") + kRedRole + "'"), "1");

  // Common integer parsers accept a leading plus sign, so these two inputs would pass if the bot
  // relied on such a parser alone.
  EXPECT_EQ(Ask(kAlice, std::string("Hy.spc +") + kPuzzles), "Can't find that channel.");
  EXPECT_EQ(db_->Query("SELECT puzzle_channel" + guild_row), "");
  EXPECT_EQ(Ask(kAlice, std::string("Hy.removesar +") + kRedRole), "Can't find that Role.");
  // Still 1: Red, made self-assignable above, was not removed by the refused command.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM roles WHERE self_assignable"), "1");
}

TEST_F(CommandFailuresTest, RolesByNameIdAndMention) {
  struct Exchange {
    const char* author;
    std::string line;
    std::string reply;
  };
  // The order matters, as all lines run against the same bot and database. Bob can take Two Words
  // only after the first line allows it, and the third line needs him to have it already. The role
  // named 12345 is found by its mention, which carries its real ID, and is then refused because
  // nobody made it self-assignable.
  const Exchange exchanges[] = {
      // A name of two words, typed plainly or in quotes.
      {kTester, "Hy.make-role-self-assignable Two Words", "Two Words is now self assignable"},
      {kBob, "Hy.giverole Two Words", "Congratulations! The Two Words role has been added to your... Ummm... Thing."},
      {kBob, "Hy.giverole \"Two Words\"", "You already have the Two Words role silly..."},
      // Of two roles with the same name, the one listed last is used.
      {kTester, "Hy.make-role-self-assignable Twin", "Twin is now self assignable"},
      // A name of digits only reads as an ID, which no role has.
      {kBob, "Hy.giverole 12345", "Can't find that Role."},
      {kBob, std::string("Hy.giverole <@&") + kDigits + ">", "You aren't allowed to assign yourself the 12345 role"},
      {kBob, "Hy.removerole Twin", "I can't remove the Twin role from you because you don't have it..."},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(e.author, e.line), e.reply);
  }
  // One Twin is listed, kTwinLast; kTwinFirst and kDigits stay out.
  EXPECT_EQ(db_->Query("SELECT string_agg(id, ',' ORDER BY id) FROM roles WHERE self_assignable"),
            std::string(kTwoWords) + "," + kTwinLast);
}

TEST_F(CommandFailuresTest, TagsBelongToOneGuildAndNamesAreUniqueOverAll) {
  EXPECT_EQ(Ask(kBob, "Hy.addtag shared from sandbox"), "Tag shared added successfully.");
  const std::string duplicate = Ask(kBob, "Hy.addtag shared from elsewhere", kOtherChannel);
  // The database's own error text reaches the channel.
  EXPECT_NE(duplicate.find("duplicate key value violates unique constraint"), std::string::npos) << duplicate;
  // The refused insert left no tag in the second guild, and the sandbox's tag keeps its text.
  EXPECT_EQ(Ask(kBob, "Hy.tag shared", kOtherChannel), "Tag shared not found");
  EXPECT_EQ(Ask(kBob, "Hy.tag shared"), "from sandbox");
}

TEST_F(CommandFailuresTest, EveryoneIsStoredDefused) {
  EXPECT_EQ(Ask(kBob, "Hy.addtag rally @everyone and @here"), "Tag rally added successfully.");
  // Three bytes stand between each @ and its word, which breaks the mention. The literal is split
  // because a hex escape takes in every hex digit after it: unsplit, the first "e" of "everyone"
  // would become part of \xB0.
  const std::string defused =
      "@\xEF\xBF\xB0"
      "everyone and @\xEF\xBF\xB0"
      "here";
  EXPECT_EQ(db_->Query("SELECT content FROM tags WHERE tag = 'rally'"), defused);
  // The reply equals the stored text, so showing a tag does not insert the bytes a second time.
  EXPECT_EQ(Ask(kBob, "Hy.tag rally"), defused);
}

TEST_F(CommandFailuresTest, GuildWithoutItsRow) {
  // Prefix rows need the guild's row; to see a guild that has prefixes but no
  // row, the link's reference is dropped first.
  db_->Exec("ALTER TABLE x_guilds_prefixes DROP CONSTRAINT x_guilds_prefixes_guild_id_fkey");
  // The prefix link made in SetUp survives this delete, so the bot still answers "Hy." in that
  // guild.
  db_->Exec(std::string("DELETE FROM guilds WHERE id = '") + kOtherGuild + "'");
  struct Exchange {
    std::string line;
    std::string reply;
  };
  // Nothing is stored, and the reply says why instead of claiming success.
  const std::string not_registered =
      std::string(
          "This server isn't registered with me yet, so I keep nothing for it. The bot's operator can "
          "register it with: halcy-admin add-guild ") +
      kOtherGuild;
  // The commands run with and without an argument, and the channel given belongs to this guild, so
  // the reply cannot stem from the check for foreign channels.
  const Exchange exchanges[] = {
      {"Hy.slc", not_registered}, {"Hy.slc " + std::string("<#") + kOtherChannel + ">", not_registered},
      {"Hy.glc", not_registered}, {"Hy.swc", not_registered},
      {"Hy.spr", not_registered},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(kAlice, e.line, kOtherChannel), e.reply);
  }
}

}  // namespace
}  // namespace halcy::testing
