// The prefix cache against a real server: a change made through halcy-admin
// or by plain SQL reaches it through the tables' trigger and the listener; a
// lost listener connection is replaced and loses no change; during an outage
// the last-known prefixes stand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/postgres/prefix_cache.hpp"
#include "support/child_process.hpp"
#include "tests/postgres/helpers.hpp"
#include "tests/support/eventually.hpp"

namespace halcy::postgres::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Prefixes = std::vector<std::string>;

const std::string kGuild = "111111111111111111";
const std::string kOther = "222222222222222222";

using halcy::testing::Eventually;

// The guild's ID; "" is the empty ID (outside any guild).
discord::Snowflake Id(const std::string& text) {
  return text.empty() ? discord::Snowflake() : discord::Snowflake::Parse(text).value();
}

// Quick reconnection, so that the tests that break the listener end soon.
constexpr ListenerOptions kQuick{.MinBackoff = 20ms, .MaxBackoff = 200ms, .PollBound = 200ms};

// A cache over its own pool with a listener, on a database in the final
// shape where guild kGuild has the prefix "!" and kOther the prefix "o.".
class PrefixCacheTest : public ScratchPool {
 protected:
  void SetUp() override {
    Output o = Capture([this] { InitializeDatabase(*pool); });
    ASSERT_EQ(o.out + o.err, "");
    for (const auto& guild : {kGuild, kOther}) scratch.Exec("INSERT INTO guilds (id) VALUES ('" + guild + "')");
    Link(kGuild, "!");
    Link(kOther, "o.");
    listener = ListenForPrefixChanges(scratch.Conninfo(), cache, kQuick);
    ASSERT_TRUE(Eventually([this] { return cache.Stats().Listening; }));
  }

  void Link(const std::string& guild, const std::string& prefix) {
    scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('" + prefix + "') ON CONFLICT DO NOTHING");
    scratch.Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '" + guild +
                 "', id FROM prefixes WHERE prefix = '" + prefix + "'");
  }

  // The guild's prefixes in alphabetical order; {"failed"} when unknown.
  Prefixes Sorted(const std::string& guild) {
    auto found = cache.GuildPrefixes(Id(guild));
    if (!found.Prefixes) return {"failed"};
    std::sort(found.Prefixes->begin(), found.Prefixes->end());
    return *found.Prefixes;
  }

  PrefixesStore store{*pool};
  PrefixCache cache{store};
  std::unique_ptr<Listener> listener;  // ends before the cache
};

TEST_F(PrefixCacheTest, ListsAreServedFromMemoryOnceLoaded) {
  EXPECT_EQ(Sorted(kGuild), Prefixes{"!"});
  EXPECT_EQ(Sorted(kGuild), Prefixes{"!"});
  EXPECT_EQ(Sorted("333333333333333333"), Prefixes{});  // a guild without rows
  EXPECT_EQ(Sorted(""), Prefixes{});                    // outside any guild
  EXPECT_EQ(Sorted(""), Prefixes{});
  const PrefixCacheStats stats = cache.Stats();
  EXPECT_EQ(stats.Loads, 3);
  EXPECT_EQ(stats.Hits, 2);
  EXPECT_EQ(stats.Entries, 3u);
}

struct SqlChange {
  std::string name;
  std::vector<std::string> statements;
  Prefixes guild;       // kGuild's prefixes afterwards
  Prefixes other;       // kOther's
  bool other_reloaded;  // kOther's entry was marked for reloading too
  int notifications;    // what the trigger sends for it
};

void PrintTo(const SqlChange& c, std::ostream* os) { *os << c.name; }

class PlainSql : public PrefixCacheTest, public ::testing::WithParamInterface<SqlChange> {};

TEST_P(PlainSql, ChangeTakesEffectForTheNextLookup) {
  const SqlChange& change = GetParam();
  ASSERT_EQ(Sorted(kGuild), Prefixes{"!"});
  ASSERT_EQ(Sorted(kOther), Prefixes{"o."});
  const auto before = cache.Stats().Invalidations;
  for (const auto& sql : change.statements) scratch.Exec(sql);
  ASSERT_TRUE(Eventually([&] { return cache.Stats().Invalidations - before == change.notifications; }));
  EXPECT_EQ(Sorted(kGuild), change.guild);
  const auto loads = cache.Stats().Loads;
  EXPECT_EQ(Sorted(kOther), change.other);
  EXPECT_EQ(cache.Stats().Loads - loads, change.other_reloaded ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PlainSql,
    ::testing::Values(
        SqlChange{"LinkAdded",
                  {"INSERT INTO prefixes (prefix) VALUES ('?')",
                   "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '" + kGuild +
                       "', id FROM prefixes WHERE prefix = '?'"},
                  {"!", "?"},
                  {"o."},
                  true,  // the new prefixes row: an empty payload
                  2},
        SqlChange{
            "LinkRemoved", {"DELETE FROM x_guilds_prefixes WHERE guild_id = '" + kGuild + "'"}, {}, {"o."}, false, 1},
        SqlChange{"LinkMovedToTheOtherGuild",
                  {"UPDATE x_guilds_prefixes SET guild_id = '" + kOther + "' WHERE guild_id = '" + kGuild + "'"},
                  {},
                  {"!", "o."},
                  true,
                  2},  // both guilds' IDs
        SqlChange{"PrefixTextChanged", {"UPDATE prefixes SET prefix = '#' WHERE prefix = '!'"}, {"#"}, {"o."}, true, 1},
        SqlChange{"TableTruncated", {"TRUNCATE x_guilds_prefixes"}, {}, {}, true, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(PrefixCacheTest, ChangeThroughHalcyAdminTakesEffectForTheNextLookup) {
  ASSERT_EQ(Sorted(kGuild), Prefixes{"!"});
  auto admin = [this](const std::string& command, const std::string& prefix) {
    auto ran = RunAndCapture(
        {"/usr/bin/env", "DATABASE_URL=" + scratch.Conninfo(), HALCY_ADMIN_BINARY, command, kGuild, prefix});
    ASSERT_TRUE(ran) << ran.error().text();
  };
  admin("add-prefix", "hy.");
  EXPECT_TRUE(Eventually([&] { return Sorted(kGuild) == Prefixes{"!", "hy."}; }));
  admin("remove-prefix", "!");
  EXPECT_TRUE(Eventually([&] { return Sorted(kGuild) == Prefixes{"hy."}; }));
}

TEST_F(PrefixCacheTest, ChangeWhileTheListenerReconnectsIsNotMissed) {
  ASSERT_EQ(Sorted(kGuild), Prefixes{"!"});
  const int pid = listener->BackendPID();
  ASSERT_NE(pid, 0);
  const auto invalidations = cache.Stats().Invalidations;
  scratch.Query("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 5000)");
  // Made while nobody listens (or just before the listener notices).
  scratch.Exec("DELETE FROM x_guilds_prefixes WHERE guild_id = '" + kGuild + "'");
  EXPECT_TRUE(Eventually([&] { return Sorted(kGuild).empty(); }));
  // A new connection listens again, and the cache serves from memory again.
  EXPECT_TRUE(Eventually(
      [&] { return listener->BackendPID() != 0 && listener->BackendPID() != pid && cache.Stats().Listening; }));
  EXPECT_GT(cache.Stats().Invalidations, invalidations);
  EXPECT_TRUE(Sorted(kGuild).empty());
  const auto hits = cache.Stats().Hits;
  EXPECT_TRUE(Sorted(kGuild).empty());
  EXPECT_EQ(cache.Stats().Hits, hits + 1);
}

// The server goes away: the listener's and the pool's connections with it.
TEST(PrefixCacheOutage, LastKnownPrefixesStandWhileTheDatabaseIsDown) {
  halcy::testing::PrivateServer server;
  auto pool = *Pool::Open(server.Conninfo());
  Output o = Capture([&] { InitializeDatabase(*pool); });
  ASSERT_EQ(o.out + o.err, "");
  for (const auto& [guild, prefix] : {std::pair{kGuild, "!"}, std::pair{kOther, "o."}}) {
    ASSERT_TRUE(pool->Exec("INSERT INTO guilds (id) VALUES ($1)", guild));
    ASSERT_TRUE(pool->Exec("INSERT INTO prefixes (prefix) VALUES ($1)", prefix));
    ASSERT_TRUE(
        pool->Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT $1::varchar, id FROM prefixes "
                   "WHERE prefix = $2",
                   guild, prefix));
  }
  PrefixesStore store(*pool);
  PrefixCache cache(store);
  // As at the bot's start: every guild's list read once, kOther's never again.
  ASSERT_TRUE(cache.Preload());
  auto listener = ListenForPrefixChanges(server.Conninfo(), cache, kQuick);
  ASSERT_TRUE(Eventually([&] { return cache.Stats().Listening; }));
  ASSERT_THAT(cache.GuildPrefixes(Id(kGuild)).Prefixes.value_or(Prefixes{"failed"}), ElementsAre("!"));

  server.Stop();
  ASSERT_TRUE(Eventually([&] { return !cache.Stats().Listening; }));
  auto known = cache.GuildPrefixes(Id(kGuild));
  EXPECT_TRUE(known.Failure);  // the database was asked, and failed
  ASSERT_TRUE(known.Prefixes);
  EXPECT_THAT(*known.Prefixes, ElementsAre("!"));
  auto preloaded = cache.GuildPrefixes(Id(kOther));
  EXPECT_TRUE(preloaded.Failure);
  EXPECT_EQ(preloaded.Prefixes, Prefixes{"o."});
  auto unknown = cache.GuildPrefixes(Id("333333333333333333"));
  EXPECT_TRUE(unknown.Failure);
  EXPECT_FALSE(unknown.Prefixes);
  EXPECT_EQ(cache.Stats().Fallbacks, 2);
  EXPECT_EQ(cache.Stats().Loads, 1);

  server.Start();
  ASSERT_TRUE(Eventually([&] { return cache.Stats().Listening; }));
  ASSERT_TRUE(pool->Exec("DELETE FROM x_guilds_prefixes"));
  EXPECT_TRUE(Eventually([&] { return cache.GuildPrefixes(Id(kGuild)).Prefixes == Prefixes{}; }));
  listener.reset();
}

}  // namespace
}  // namespace halcy::postgres::test
