/*
 * Exercises the settings, roles, tags, prefixes and provisioning stores on a real PostgreSQL
 * database that starts with one registered guild. Tests seed related rows with raw SQL, call a
 * store over the shared pool, then check its result or read the tables directly. Much of what is
 * pinned down is how a store tells apart three outcomes: a value, a successful read of nothing,
 * and an error such as a missing row. For that reason the fallback given to value_or differs from
 * the expected value, so a failed call cannot pass as the right answer. The last tests cover bulk
 * reads and registrations running at once.
 */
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
  // A call that unexpectedly succeeds then shows up as a readable mismatch against the expected
  // message, instead of reading the error of a result that has none.
  return result ? std::string("succeeded") : result.error().text();
}

// As the IDs are stored as text, the SQL below repeats these numbers as literals: '1001' is kGuild
// and '1002' is kOtherGuild.
constexpr discord::Snowflake kGuild{1001};
constexpr discord::Snowflake kOtherGuild{1002};
constexpr discord::Snowflake kNoGuild{1404};
constexpr discord::Snowflake kC1{2001};
constexpr discord::Snowflake kC2{2002};
constexpr discord::Snowflake kC3{2003};
constexpr discord::Snowflake kC7{2007};
constexpr discord::Snowflake kRole{3001};
constexpr discord::Snowflake kUser{4001};
constexpr discord::Snowflake kFailed{9999};  // stands in for a failed lookup

// A database in the final shape with one registered guild, kGuild.
class Stores : public ScratchPool {
 protected:
  // The tables have to exist before the guild can be inserted. The stores are already constructed
  // at this point, because member initializers run ahead of the body.
  Stores() {
    Output o = Capture([this] { InitializeDatabase(*pool); });
    EXPECT_EQ(o.out + o.err, "");
    scratch.Exec("INSERT INTO guilds (id) VALUES ('1001')");
  }
  GuildSettingsStore settings{*pool};
  RolesStore roles{*pool};
  TagsStore tags{*pool};
  PrefixesStore prefixes{*pool};
};

// An unset channel of a registered guild is a success with an empty ID, whereas a guild without a
// row is the no-rows error. Callers can therefore tell "not configured" from "not registered".
TEST_F(Stores, LoggingChannelIsEmptyWhenUnsetTheStoredIDWhenSetAndAnErrorWithoutARow) {
  auto unset = settings.LoggingChannel(kGuild);
  ASSERT_TRUE(unset) << unset.error().text();
  EXPECT_EQ(*unset, discord::Snowflake());

  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Logging, kGuild, kC7));
  auto set = settings.LoggingChannel(kGuild);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(*set, kC7);

  EXPECT_EQ(errorOf(settings.LoggingChannel(kNoGuild)), kNoRows);
}

TEST_F(Stores, AStoredValueThatIsNoIDIsAnErrorNamingTheColumn) {
  // No WHERE is needed, as kGuild is the only guild. The errors name column 0 because each
  // getter's query has the setting as its first column.
  scratch.Exec("UPDATE guilds SET logging_channel = 'c7', puzzle_role = NULL");
  EXPECT_EQ(errorOf(settings.LoggingChannel(kGuild)), "sql: column 0 (logging_channel): \"c7\" is not an ID");
  // The role has to exist first, or the foreign key would refuse to store the malformed ID in
  // puzzle_role.
  scratch.Exec("INSERT INTO roles (id, guild_id) VALUES ('r1', '1001')");
  scratch.Exec("UPDATE guilds SET puzzle_role = 'r1'");
  EXPECT_EQ(errorOf(settings.PuzzleRole(kGuild)), "sql: column 0 (puzzle_role): \"r1\" is not an ID");
}

TEST_F(Stores, EachChannelSettingWritesItsOwnColumn) {
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Logging, kGuild, kC1));
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Welcome, kGuild, kC2));
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Puzzle, kGuild, kC3));
  // Three distinct IDs are read back in a fixed column order, so a setting written to another's
  // column would change the string.
  EXPECT_THAT(Column("SELECT logging_channel || ' ' || welcome_channel || ' ' || puzzle_channel FROM guilds"),
              ElementsAre("2001 2002 2003"));
  ASSERT_TRUE(settings.ClearChannel(ChannelSetting::Welcome, kGuild));
  // A cleared channel reads as the empty ID. The fallback is 9999 rather than an empty ID, so a
  // failed read is not mistaken for a cleared one.
  EXPECT_EQ(settings.Channel(ChannelSetting::Welcome, kGuild).value_or(kFailed), discord::Snowflake());
  EXPECT_EQ(settings.Channel(ChannelSetting::Puzzle, kGuild).value_or(kFailed), kC3);
}

TEST_F(Stores, PuzzleRoleNeedsTheRolesRowAndClearsToNull) {
  EXPECT_FALSE(settings.SetPuzzleRole(kGuild, kRole));  // no roles row yet: the foreign key refuses
  ASSERT_TRUE(roles.Register(kRole, kGuild));
  ASSERT_TRUE(settings.SetPuzzleRole(kGuild, kRole));
  EXPECT_EQ(settings.PuzzleRole(kGuild).value_or(std::nullopt), std::optional<discord::Snowflake>(kRole));
  ASSERT_TRUE(settings.ClearPuzzleRole(kGuild));
  // "Cleared" and a nullopt fallback would look the same here, so success is asserted before the
  // value is compared.
  auto cleared = settings.PuzzleRole(kGuild);
  ASSERT_TRUE(cleared) << cleared.error().text();
  EXPECT_EQ(*cleared, std::nullopt);
}

TEST_F(Stores, AddGuildInsertsOnceAndFindGuildSeesIt) {
  EXPECT_FALSE(settings.FindGuild(kOtherGuild));
  ASSERT_TRUE(settings.AddGuild(kOtherGuild));
  EXPECT_TRUE(settings.FindGuild(kOtherGuild));
  EXPECT_FALSE(settings.AddGuild(kOtherGuild));  // the primary key refuses a second row
}

TEST_F(Stores, SelfAssignableFlagIsUpsertedAndRegisterKeepsIt) {
  // A role that was never stored is the no-rows error, not a plain false.
  EXPECT_EQ(errorOf(roles.SelfAssignable(kRole)), kNoRows);
  ASSERT_TRUE(roles.SetSelfAssignable(kRole, kGuild, true));
  // Registering a role that already has a row must succeed and leave its flag alone; the next
  // check would read false if it reset the flag.
  ASSERT_TRUE(roles.Register(kRole, kGuild));
  // The fallback is the opposite of the expected flag, here and below, so a failed lookup fails
  // the check.
  EXPECT_EQ(roles.SelfAssignable(kRole).value_or(false), true);
  ASSERT_TRUE(roles.SetSelfAssignable(kRole, kGuild, false));
  EXPECT_EQ(roles.SelfAssignable(kRole).value_or(true), false);
}

TEST_F(Stores, TagsAreFoundByExactNameWithinTheirGuild) {
  // The tag's creator and the second guild get rows first: the creator column refers to users, and
  // a registered second guild shows that the tag is missing there because of its scope.
  scratch.Exec("INSERT INTO users (id) VALUES ('4001')");
  scratch.Exec("INSERT INTO guilds (id) VALUES ('1002')");
  // Exists reports a missing tag as the no-rows error, while Content below reports it as a success
  // holding no value.
  EXPECT_EQ(errorOf(tags.Exists(kGuild, "hello")), kNoRows);
  ASSERT_TRUE(tags.Add("hello", "world", kUser, kGuild));
  EXPECT_TRUE(tags.Exists(kGuild, "hello"));
  EXPECT_FALSE(tags.Exists(kOtherGuild, "hello"));
  EXPECT_EQ(tags.Content(kGuild, "hello").value_or(std::nullopt), std::optional<std::string>("world"));
  // Names are case sensitive: "Hello" does not find "hello". A failed call would give the string
  // "error", which is not nullopt.
  EXPECT_EQ(tags.Content(kGuild, "Hello").value_or("error"), std::nullopt);
  EXPECT_EQ(tags.Content(kOtherGuild, "hello").value_or("error"), std::nullopt);
}

TEST_F(Stores, GuildPrefixesAreThoseLinkedToTheGuild) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('31'), ('32')");
  scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('!'), ('?'), ('other')");
  scratch.Exec(
      "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '31', id FROM prefixes WHERE prefix <> 'other'");
  scratch.Exec(
      "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '32', id FROM prefixes WHERE prefix = 'other'");
  for (int round = 0; round < 2; ++round) {  // the second run reuses the prepared statement
    auto found = prefixes.GuildPrefixes(discord::Snowflake(31));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_THAT(*found, UnorderedElementsAre("!", "?"));
  }
  // A guild without a row or links gives an empty list, not an error.
  EXPECT_EQ(prefixes.GuildPrefixes(discord::Snowflake(404)).value_or(std::vector<std::string>{"error"}),
            std::vector<std::string>{});
}

TEST_F(Stores, SettersOfAGuildWithoutARowStoreNothingAndSaySo) {
  // Each setter reports the no-rows error when its update matches nothing. SetPuzzleRole gives
  // that error too, although kRole has no roles row: with no guild row to change, the foreign key
  // is never checked.
  const Status results[] = {
      settings.SetChannel(ChannelSetting::Logging, kNoGuild, kC7),
      settings.ClearChannel(ChannelSetting::Welcome, kNoGuild),
      settings.SetPuzzleRole(kNoGuild, kRole),
      settings.ClearPuzzleRole(kNoGuild),
  };
  for (const auto& result : results) EXPECT_EQ(errorOf(result), kNoRows);
  // Setting a value a guild has already changes its row all the same.
  ASSERT_TRUE(settings.SetChannel(ChannelSetting::Logging, kGuild, kC7));
  // PostgreSQL counts the rows an UPDATE matches even if the value stays the same, so repeating a
  // setting is not taken for a missing guild. Clearing a role that is already NULL succeeds for
  // the same reason.
  EXPECT_TRUE(settings.SetChannel(ChannelSetting::Logging, kGuild, kC7));
  EXPECT_TRUE(settings.ClearPuzzleRole(kGuild));
}

TEST_F(Stores, RegisteringAGuildGivesPrefixesOnlyWhereThereAreNone) {
  const ProvisioningStore provisioning(*pool);
  const std::vector<std::string> defaults{"Hy.", "hy."};
  // Whether the registration changed anything; "failed: ..." when it failed.
  auto changed = [&](discord::Snowflake guild) -> std::string {
    // The result has three states: an error, true when rows were added, and false when the guild
    // was already complete.
    auto registered = provisioning.RegisterGuild(guild, defaults);
    if (!registered) return "failed: " + registered.error().text();
    return *registered ? "changed" : "unchanged";
  };
  auto linked = [this](discord::Snowflake guild) {
    return scratch.Query(
        "SELECT coalesce(string_agg(p.prefix, ',' ORDER BY p.prefix), '') FROM prefixes p, "
        "x_guilds_prefixes x WHERE x.prefix_id = p.id AND x.guild_id = '" +
        guild.ToString() + "'");
  };
  // A new guild gets its row and the prefixes; a second time changes nothing.
  EXPECT_EQ(changed(kOtherGuild), "changed");
  EXPECT_EQ(changed(kOtherGuild), "unchanged");
  EXPECT_EQ(linked(kOtherGuild), "Hy.,hy.");
  // A registered guild without prefixes gets them; one with its own keeps them.
  EXPECT_EQ(changed(kGuild), "changed");
  EXPECT_EQ(linked(kGuild), "Hy.,hy.");
  constexpr discord::Snowflake kOwnPrefixes{1003};
  scratch.Exec("INSERT INTO guilds (id) VALUES ('1003')");
  scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('!')");
  scratch.Exec(
      "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '1003', id FROM prefixes WHERE prefix = '!'");
  // The guild already has '!', so the defaults are not added to it: they fill an empty set and are
  // not merged into an existing one.
  EXPECT_EQ(changed(kOwnPrefixes), "unchanged");
  EXPECT_EQ(linked(kOwnPrefixes), "!");
}

TEST_F(Stores, RegisteredGuildsAndTheirPrefixesAreReadForManyGuildsAtOnce) {
  const ProvisioningStore provisioning(*pool);
  // 1001 (the fixture's) and 1200 more, of which the even ones have prefixes.
  scratch.Exec("INSERT INTO guilds (id) SELECT (5000 + g)::text FROM generate_series(1, 1200) g");
  // One prefix contains a comma and a double quote, which would be split or mangled if prefixes
  // were joined into delimited text without escaping.
  scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('c'), ('a,\"b'), ('b')");
  // The cross join links each of the 600 even guilds to all three prefixes, 1800 links in all.
  scratch.Exec(
      "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT (5000 + g)::text, p.id FROM generate_series(2, "
      "1200, 2) g, prefixes p");
  scratch.Exec("INSERT INTO users (id) VALUES ('41'), ('42')");

  auto counts = provisioning.Registered();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->Guilds, 1201);
  EXPECT_EQ(counts->Users, 2);

  // Every registered guild beyond the first 500, with IDs that are not registered.
  std::vector<discord::Snowflake> asked{kNoGuild, discord::Snowflake(6200), kGuild, discord::Snowflake(5001)};
  // 600 to 1200 inclusive is 601 guilds. The last one, 6200, is also in the list above, so the
  // input holds a duplicate.
  for (std::uint64_t g = 600; g <= 1200; ++g) asked.push_back(discord::Snowflake(5000 + g));
  asked.push_back(discord::Snowflake(7777));
  auto registered = provisioning.RegisteredGuilds(asked);
  ASSERT_TRUE(registered) << registered.error().text();
  // The 601 guilds of the loop plus 1001 and 5001. The repeated 6200 counts once, and the
  // unregistered 1404 and 7777 are dropped.
  ASSERT_EQ(registered->size(), 2u + 601u);
  // The result comes in ascending order of ID, not in the order asked, which began with 1404,
  // 6200, 1001.
  EXPECT_EQ(registered->front(), kGuild);
  EXPECT_EQ((*registered)[1], discord::Snowflake(5001));
  EXPECT_EQ((*registered)[2], discord::Snowflake(5600));
  EXPECT_EQ(registered->back(), discord::Snowflake(6200));

  const std::vector<discord::Snowflake> none{kNoGuild, discord::Snowflake(7777)};
  EXPECT_EQ(provisioning.RegisteredGuilds(none).value_or(std::vector{kFailed}), std::vector<discord::Snowflake>{});
  // An empty request is valid and gives an empty list.
  EXPECT_EQ(provisioning.RegisteredGuilds({}).value_or(std::vector{kFailed}), std::vector<discord::Snowflake>{});

  // Guilds without prefixes (registered or not) have no entry.
  auto prefixes_of = provisioning.PrefixesOf(asked);
  ASSERT_TRUE(prefixes_of) << prefixes_of.error().text();
  EXPECT_EQ(prefixes_of->size(), 301u);  // the even ones of 5600..6200
  // Each guild's prefixes come back sorted, although they were inserted as c, a,"b, b.
  const std::vector<std::string> all{"a,\"b", "b", "c"};
  EXPECT_EQ(prefixes_of->at(discord::Snowflake(5600)), all);
  EXPECT_EQ(prefixes_of->at(discord::Snowflake(6200)), all);
  // 5601 is registered but odd, so it has no links and no entry; callers must look it up with
  // contains or find, as at would throw.
  EXPECT_FALSE(prefixes_of->contains(discord::Snowflake(5601)));
  EXPECT_FALSE(prefixes_of->contains(kGuild));
  EXPECT_FALSE(prefixes_of->contains(kNoGuild));
  auto empty = provisioning.PrefixesOf(none);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());
}

TEST_F(Stores, GuildsRegisteredAtOnceGetTheirPrefixesOnce) {
  const ProvisioningStore provisioning(*pool);
  const std::vector<std::string> defaults{"Hy.", "hy."};
  // Several processes (or a GUILD_CREATE and a first message) registering
  // the same guilds at the same moment.
  std::vector<std::jthread> registrars;
  // Six threads each register the same ten guilds in the same order, so 60 calls compete for 10
  // rows. A call that loses the race must still succeed.
  for (int t = 0; t < 6; ++t) {
    registrars.emplace_back([&] {
      for (std::uint64_t g = 0; g < 10; ++g) {
        auto registered = provisioning.RegisterGuild(discord::Snowflake(100 + g), defaults);
        EXPECT_TRUE(registered) << registered.error().text();
      }
    });
  }
  // Destroying a jthread joins it, so all registrations have finished before the counts are read.
  registrars.clear();
  // The underscore matches exactly one character: '100' to '109' count, and the fixture's '1001'
  // does not.
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM guilds WHERE id LIKE '10_'"), "10");
  // Ten guilds with two links each; a doubled registration would give more. The two prefix rows
  // counted next are shared by all the guilds.
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM x_guilds_prefixes"), "20");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM prefixes"), "2");
}

}  // namespace
}  // namespace halcy::postgres::test
