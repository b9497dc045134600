#include <optional>
#include <thread>
#include <vector>
#include <string>

#include "internal/postgres/guild_settings_store.hpp"
#include "internal/postgres/prefixes_store.hpp"
#include "internal/postgres/provisioning_store.hpp"
#include "internal/postgres/roles_store.hpp"
#include "internal/postgres/tags_store.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The message of a failed result; "succeeded" when it did not fail.
template <class T>
std::string errorOf(const Result<T>& result) {
  return result ? std::string("succeeded") : result.error().message;
}

// A database in the final shape with one registered guild, g1.
class Stores : public ScratchPool {
 protected:
  Stores() {
    Output o = Capture([this] { InitializeDatabase(*pool); });
    EXPECT_EQ(o.out + o.err, "");
    scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
  }
  GuildSettingsStore settings{*pool};
  RolesStore roles{*pool};
  TagsStore tags{*pool};
  PrefixesStore prefixes{*pool};
};

TEST_F(Stores, LoggingChannelIsEmptyWhenUnsetTheStoredIDWhenSetAndAnErrorWithoutARow) {
  auto unset = settings.LoggingChannel("g1");
  ASSERT_TRUE(unset) << unset.error().message;
  EXPECT_EQ(*unset, "");

  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Logging, "g1", "c7"));
  auto set = settings.LoggingChannel("g1");
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(*set, "c7");

  EXPECT_EQ(errorOf(settings.LoggingChannel("g404")), kNoRows);
}

TEST_F(Stores, EachChannelSettingWritesItsOwnColumn) {
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Logging, "g1", "c1"));
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Welcome, "g1", "c2"));
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Puzzle, "g1", "c3"));
  EXPECT_THAT(Column("SELECT logging_channel || ' ' || welcome_channel || ' ' || puzzle_channel FROM guilds"),
              ElementsAre("c1 c2 c3"));
  ASSERT_TRUE(settings.ClearChannel(ChannelSetting::Welcome, "g1"));
  EXPECT_EQ(settings.Channel(ChannelSetting::Welcome, "g1").value_or("error"), "");
  EXPECT_EQ(settings.Channel(ChannelSetting::Puzzle, "g1").value_or("error"), "c3");
}

TEST_F(Stores, PuzzleRoleNeedsTheRolesRowAndClearsToNull) {
  EXPECT_FALSE(settings.SetPuzzleRole("g1", "r1"));  // no roles row yet: the foreign key refuses
  ASSERT_TRUE(roles.Register("r1", "g1"));
  ASSERT_TRUE(settings.SetPuzzleRole("g1", "r1"));
  EXPECT_EQ(settings.PuzzleRole("g1").value_or(std::nullopt), std::optional<std::string>("r1"));
  ASSERT_TRUE(settings.ClearPuzzleRole("g1"));
  auto cleared = settings.PuzzleRole("g1");
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_EQ(*cleared, std::nullopt);
}

TEST_F(Stores, AddGuildInsertsOnceAndFindGuildSeesIt) {
  EXPECT_FALSE(settings.FindGuild("g2"));
  ASSERT_TRUE(settings.AddGuild("g2"));
  EXPECT_TRUE(settings.FindGuild("g2"));
  EXPECT_FALSE(settings.AddGuild("g2"));  // the primary key refuses a second row
}

TEST_F(Stores, SelfAssignableFlagIsUpsertedAndRegisterKeepsIt) {
  EXPECT_EQ(errorOf(roles.SelfAssignable("r1")), kNoRows);
  ASSERT_TRUE(roles.SetSelfAssignable("r1", "g1", true));
  ASSERT_TRUE(roles.Register("r1", "g1"));
  EXPECT_EQ(roles.SelfAssignable("r1").value_or(false), true);
  ASSERT_TRUE(roles.SetSelfAssignable("r1", "g1", false));
  EXPECT_EQ(roles.SelfAssignable("r1").value_or(true), false);
}

TEST_F(Stores, TagsAreFoundByExactNameWithinTheirGuild) {
  scratch.Exec("INSERT INTO users (id) VALUES ('u1')");
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g2')");
  EXPECT_EQ(errorOf(tags.Exists("g1", "hello")), kNoRows);
  ASSERT_TRUE(tags.Add("hello", "world", "u1", "g1"));
  EXPECT_TRUE(tags.Exists("g1", "hello"));
  EXPECT_FALSE(tags.Exists("g2", "hello"));
  EXPECT_EQ(tags.Content("g1", "hello").value_or(std::nullopt), std::optional<std::string>("world"));
  EXPECT_EQ(tags.Content("g1", "Hello").value_or("error"), std::nullopt);
  EXPECT_EQ(tags.Content("g2", "hello").value_or("error"), std::nullopt);
}

TEST_F(Stores, GuildPrefixesAreThoseLinkedToTheGuild) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g2')");
  scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('!'), ('?'), ('other')");
  scratch.Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT 'g1', id FROM prefixes WHERE prefix <> 'other'");
  scratch.Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT 'g2', id FROM prefixes WHERE prefix = 'other'");
  for (int round = 0; round < 2; ++round) {  // the second run reuses the prepared statement
    auto found = prefixes.GuildPrefixes("g1");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_THAT(*found, UnorderedElementsAre("!", "?"));
  }
  EXPECT_EQ(prefixes.GuildPrefixes("g404").value_or(std::vector<std::string>{"error"}), std::vector<std::string>{});
}


TEST_F(Stores, SettersOfAGuildWithoutARowStoreNothingAndSaySo) {
  const Status results[] = {
      settings.SetChannel(ChannelSetting::Logging, "g404", "c7"),
      settings.ClearChannel(ChannelSetting::Welcome, "g404"),
      settings.SetPuzzleRole("g404", "r1"),
      settings.ClearPuzzleRole("g404"),
  };
  for (const auto& result : results) EXPECT_EQ(errorOf(result), kNoRows);
  // Setting a value a guild has already changes its row all the same.
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Logging, "g1", "c7"));
  EXPECT_TRUE(settings.SetChannel(ChannelSetting::Logging, "g1", "c7"));
  EXPECT_TRUE(settings.ClearPuzzleRole("g1"));
}

TEST_F(Stores, RegisteringAGuildGivesPrefixesOnlyWhereThereAreNone) {
  const ProvisioningStore provisioning(*pool);
  const std::vector<std::string> defaults{"Hy.", "hy."};
  // Whether the registration changed anything; "failed: ..." when it failed.
  auto changed = [&](const std::string& guild) -> std::string {
    auto registered = provisioning.RegisterGuild(guild, defaults);
    if (!registered) return "failed: " + registered.error().message;
    return *registered ? "changed" : "unchanged";
  };
  auto linked = [this](const std::string& guild) {
    return scratch.Query("SELECT coalesce(string_agg(p.prefix, ',' ORDER BY p.prefix), '') FROM prefixes p, "
                         "x_guilds_prefixes x WHERE x.prefix_id = p.id AND x.guild_id = '" + guild + "'");
  };
  // A new guild gets its row and the prefixes; a second time changes nothing.
  EXPECT_EQ(changed("g2"), "changed");
  EXPECT_EQ(changed("g2"), "unchanged");
  EXPECT_EQ(linked("g2"), "Hy.,hy.");
  // A registered guild without prefixes gets them; one with its own keeps them.
  EXPECT_EQ(changed("g1"), "changed");
  EXPECT_EQ(linked("g1"), "Hy.,hy.");
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g3')");
  scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('!')");
  scratch.Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT 'g3', id FROM prefixes WHERE prefix = '!'");
  EXPECT_EQ(changed("g3"), "unchanged");
  EXPECT_EQ(linked("g3"), "!");
}

TEST_F(Stores, GuildsRegisteredAtOnceGetTheirPrefixesOnce) {
  const ProvisioningStore provisioning(*pool);
  const std::vector<std::string> defaults{"Hy.", "hy."};
  // Several processes (or a GUILD_CREATE and a first message) registering
  // the same guilds at the same moment.
  std::vector<std::jthread> registrars;
  for (int t = 0; t < 6; ++t) {
    registrars.emplace_back([&] {
      for (int g = 0; g < 10; ++g) {
        auto registered = provisioning.RegisterGuild("g" + std::to_string(100 + g), defaults);
        EXPECT_TRUE(registered) << registered.error().message;
      }
    });
  }
  registrars.clear();
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM guilds WHERE id LIKE 'g1__'"), "10");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM x_guilds_prefixes"), "20");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM prefixes"), "2");
}

}  // namespace
}  // namespace halcy::postgres::test
