// Message rings live and die with their channel or thread, and the rings of
// direct messages are bounded.
#include <gtest/gtest.h>

#include <functional>

#include "discord/cache/state_cache.hpp"
#include "payloads.hpp"

namespace halcy::discord {
namespace {

using namespace testing;
using boost::json::array;
using boost::json::object;

// Drives a StateCache through the events that create and end channels, threads and guilds, and
// then looks at which messages and channel records are left. Cached supplies the usual start, a
// READY and two guilds, and its Post puts one message with a fresh ID into a channel. The table
// tests build a new Cached for a case, fill it, run the case's go function and compare two lists,
// what must be gone and what must remain. The last test uses a cache with small limits instead and
// posts without a guild.
constexpr std::uint64_t kGuild = 1000, kOther = 2000;
constexpr std::uint64_t kAnn = 2, kBot = 99;
constexpr std::uint64_t kGeneral = 1100, kLog = 1101, kOtherChannel = 2100;

object Thread(std::uint64_t id, std::uint64_t parent, std::uint64_t guild = kGuild) {
  return object{
      {"id", Id(id)}, {"guild_id", Id(guild)}, {"parent_id", Id(parent)}, {"type", 11}, {"name", "thread " + Id(id)}};
}

// Two guilds, the first with channels general and log.
struct Cached {
  // READY has to come first, because one without a shard makes guilds already cached stale. The
  // channels are built with guild 0 and so carry no guild_id; they belong to the guild whose
  // payload holds them.
  Cached() {
    Apply("READY", object{{"v", 10},
                          {"user", UserJson(kBot, "halcy", true)},
                          {"guilds", array{}},
                          {"session_id", "s"},
                          {"resume_gateway_url", "wss://r"}});
    Apply("GUILD_CREATE", GuildJson(kGuild, "Guild", kAnn, array{RoleJson(kGuild, "@everyone", 0, 0)},
                                    array{ChannelJson(kGeneral, 0, "general"), ChannelJson(kLog, 0, "log")},
                                    array{MemberJson(kAnn, {})}, 1));
    Apply("GUILD_CREATE", GuildJson(kOther, "Other", kAnn, array{RoleJson(kOther, "@everyone", 0, 0)},
                                    array{ChannelJson(kOtherChannel, 0, "other")}, array{MemberJson(kAnn, {})}, 1));
  }

  void Apply(std::string_view event, const boost::json::value& data) {
    // The failure is reported but the caller goes on, as this also runs in a constructor, where
    // ASSERT cannot be used. The error text is read only when there is an error.
    auto result = cache.Apply(event, data);
    EXPECT_TRUE(result) << event << ": " << (result ? "" : result.error().text());
  }

  void Post(std::uint64_t channel, std::uint64_t guild = kGuild) {
    // The ID is raised before use, so the first message gets 100001 and no two posts share an ID.
    // A repeated ID would replace the held message, and the counts in the tests would come out too
    // low.
    Apply("MESSAGE_CREATE", MessageJson(++last_id, channel, guild, kAnn, "m"));
  }

  std::uint64_t last_id = 100000;
  StateCache cache;
};

TEST(RingLifetime, TwentyThousandThreadsLeaveNoRings) {
  Cached t;
  auto Apply = [&](std::string_view event, const boost::json::value& data) { t.Apply(event, data); };
  auto Post = [&](std::uint64_t channel) { t.Post(channel); };
  auto& cache = t.cache;
  Post(kGeneral);
  for (std::uint64_t thread = 1'000'000; thread < 1'020'000; ++thread) {
    Apply("THREAD_CREATE", Thread(thread, kGeneral));
    // Five messages in each of 20,000 threads make 100,000 that must be gone at the end. Deleting
    // a thread right after its posts means that a leak of even one ring per thread would show in
    // the count.
    for (int i = 0; i < 5; ++i) Post(thread);
    Apply("THREAD_DELETE",
          object{{"id", Id(thread)}, {"guild_id", Id(kGuild)}, {"parent_id", Id(kGeneral)}, {"type", 11}});
  }
  // The one message posted to general before the loop must still be there, so a cache that simply
  // dropped everything would fail as well.
  EXPECT_EQ(cache.Stats().MessageRings, 1u);  // general's
  EXPECT_EQ(cache.Stats().Messages, 1u);
}

// Each way a channel or thread goes takes its ring, and only its ring.
TEST(RingLifetime, RingsGoWithWhatHeldThem) {
  struct Case {
    std::string name;
    std::function<void(Cached&)> go;
    std::vector<std::uint64_t> gone;
    std::vector<std::uint64_t> kept;
  };
  // Threads 1 and 2 below general, 3 below log (3 also never announced);
  // 4 in the other guild.
  const std::vector<Case> cases = {
      {"thread deleted",
       [](Cached& t) {
         // The event names neither parent nor type here, so the ring has to be found by the
         // thread's ID.
         t.Apply("THREAD_DELETE", object{{"id", "1"}, {"guild_id", Id(kGuild)}});
       },
       {1},
       {2, 3, 4, kGeneral}},
      {"channel deleted, its threads too",
       [](Cached& t) { t.Apply("CHANNEL_DELETE", ChannelJson(kGeneral, kGuild, "general")); },
       {kGeneral, 1, 2},
       {3, 4, kLog}},
      {"thread list sync of general leaves 2 out",
       [](Cached& t) {
         // channel_ids limits the sync to general. Thread 2 is missing from the list and goes,
         // while 3 lies outside the synced channel and must stay although it is not listed either.
         t.Apply("THREAD_LIST_SYNC", object{{"guild_id", Id(kGuild)},
                                            {"channel_ids", array{Id(kGeneral)}},
                                            {"threads", array{Thread(1, kGeneral)}},
                                            {"members", array{}}});
       },
       {2},
       {1, 3, 4, kGeneral}},
      {"thread list sync of the whole guild",
       [](Cached& t) {
         // Without channel_ids the sync covers the whole guild, so the unlisted threads 1 and 3
         // go. Thread 3 was never announced; its link to the guild is the guild_id on its message.
         // General and log are not threads and keep their rings, and the other guild is not
         // touched.
         t.Apply("THREAD_LIST_SYNC",
                 object{{"guild_id", Id(kGuild)}, {"threads", array{Thread(2, kGeneral)}}, {"members", array{}}});
       },
       {1, 3},
       {2, 4, kGeneral, kLog}},
      {"thread archived",
       [](Cached& t) {
         object archived = Thread(2, kGeneral);
         archived["thread_metadata"] = object{{"archived", true}, {"locked", false}};
         t.Apply("THREAD_UPDATE", archived);
       },
       {2},
       {1, 3, 4, kGeneral}},
      {"guild deleted",
       [](Cached& t) {
         t.Apply("GUILD_DELETE", object{{"id", Id(kGuild)}});
       },
       {1, 2, 3, kGeneral, kLog},
       {4, kOtherChannel}},
      {"guild unavailable keeps them",
       [](Cached& t) {
         // The unavailable flag marks an outage and not a removal, so nothing is expected to go.
         // Apart from that flag the payload equals the one in the case before.
         t.Apply("GUILD_DELETE", object{{"id", Id(kGuild)}, {"unavailable", true}});
       },
       {},
       {1, 2, 3, 4, kGeneral, kLog}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case, since the case functions delete things that the next case needs.
    Cached t;
    t.Apply("THREAD_CREATE", Thread(1, kGeneral));
    t.Apply("THREAD_CREATE", Thread(2, kGeneral));
    t.Apply("THREAD_CREATE", Thread(4, kOtherChannel, kOther));
    // Thread 3 gets a message without a THREAD_CREATE before it, so its ring exists with no thread
    // record behind it.
    for (std::uint64_t channel : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, kGeneral, kLog})
      t.Post(channel);
    t.Post(4, kOther);
    t.Post(kOtherChannel, kOther);
    c.go(t);
    for (auto id : c.gone) EXPECT_TRUE(t.cache.GetMessages(Snowflake(id)).empty()) << id;
    // Exactly one message was posted to each place, so a size of 1 shows that the ring was kept
    // and that nothing was doubled.
    for (auto id : c.kept) EXPECT_EQ(t.cache.GetMessages(Snowflake(id)).size(), 1u) << id;
  }
}

// A thread or forum post is a channel record (guild, parent, type) while it
// is active: the events that end it take the record with its ring.
TEST(RingLifetime, ActiveThreadsAreChannelRecords) {
  // Built outside the table because the "archived" case captures it by reference. It has to
  // outlive the loop that calls the case functions.
  object archived = Thread(2, kGeneral);
  archived["thread_metadata"] = object{{"archived", true}};
  struct Case {
    std::string name;
    std::function<void(Cached&)> go;
    std::vector<std::uint64_t> found;
    std::vector<std::uint64_t> not_found;
  };
  const std::vector<Case> cases = {
      {"created", [](Cached&) {}, {1, 2, 5}, {}},
      {"archived", [&](Cached& t) { t.Apply("THREAD_UPDATE", archived); }, {1, 5}, {2}},
      {"deleted",
       [](Cached& t) {
         t.Apply("THREAD_DELETE", object{{"id", "1"}, {"guild_id", Id(kGuild)}});
       },
       {2, 5},
       {1}},
      {"left out of a sync of general",
       [](Cached& t) {
         t.Apply("THREAD_LIST_SYNC", object{{"guild_id", Id(kGuild)},
                                            {"channel_ids", array{Id(kGeneral)}},
                                            {"threads", array{Thread(1, kGeneral)}},
                                            {"members", array{}}});
       },
       {1, 5},
       {2}},
      {"parent deleted",
       [](Cached& t) { t.Apply("CHANNEL_DELETE", ChannelJson(kGeneral, kGuild, "general")); },
       {5},
       {1, 2}},
      {"guild deleted",
       [](Cached& t) {
         t.Apply("GUILD_DELETE", object{{"id", Id(kGuild)}});
       },
       {},
       {1, 2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cached t;
    t.Apply("THREAD_CREATE", Thread(1, kGeneral));
    t.Apply("THREAD_CREATE", Thread(2, kGeneral));
    // Thread 5 becomes known through a sync and not through THREAD_CREATE, so both ways in are
    // covered. The sync names log alone, which is why threads 1 and 2, below general, must survive
    // it.
    t.Apply("THREAD_LIST_SYNC", object{{"guild_id", Id(kGuild)},
                                       {"channel_ids", array{Id(kLog)}},
                                       {"threads", array{Thread(5, kLog)}},
                                       {"members", array{}}});
    c.go(t);
    for (auto id : c.found) {
      auto channel = t.cache.GetChannel(Snowflake(id));
      ASSERT_TRUE(channel) << id;
      EXPECT_EQ(channel->GuildID, Snowflake(kGuild));
      // Thread 5 was created below log, the other two below general. With the guild and the type
      // this shows that the record holds what the payload said, not merely that one exists.
      EXPECT_EQ(channel->ParentID, Snowflake(id == 5 ? kLog : kGeneral));
      EXPECT_EQ(channel->Type, 11);
    }
    for (auto id : c.not_found) EXPECT_FALSE(t.cache.GetChannel(Snowflake(id))) << id;
    // Threads are not listed with the guild's channels.
    if (auto guild = t.cache.GetGuild(Snowflake(kGuild))) {
      // The guild starts with two channels and loses one when general is deleted, hence "at most".
      // Were the threads listed as well, the first case would show five.
      EXPECT_LE(guild->Channels.size(), 2u);
    }
  }
  // A guild's active threads come with GUILD_CREATE too.
  Cached t;
  t.Apply("GUILD_CREATE", [] {
    object guild = GuildJson(kGuild, "Guild", kAnn, array{RoleJson(kGuild, "@everyone", 0, 0)},
                             array{ChannelJson(kGeneral, 0, "general")}, array{MemberJson(kAnn, {})}, 1);
    // GuildJson writes an empty threads array, which is replaced here. The lambda is called on the
    // spot, so the edited object can be passed as an argument.
    guild["threads"] = array{Thread(7, kGeneral)};
    return guild;
  }());
  EXPECT_TRUE(t.cache.GetChannel(Snowflake(7)));
}

TEST(RingLifetime, DirectMessageRingsAreBounded) {
  StateCache cache(StateCacheOptions{.MessagesPerChannel = 10, .DirectMessageChannels = 3});
  std::uint64_t id = 1;
  // Guild 0 leaves guild_id out of the message, and that is what makes it a direct message. The
  // limit on direct-message rings is tested without any channel having been announced.
  auto dm = [&](std::uint64_t channel) {
    ASSERT_TRUE(cache.Apply("MESSAGE_CREATE", MessageJson(++id, channel, 0, kAnn, "dm")));
  };
  // A thousand channels with one message each, against a limit of three, leave 1497, 1498 and
  // 1499.
  for (std::uint64_t channel = 500; channel < 1500; ++channel) dm(channel);
  EXPECT_EQ(cache.Stats().MessageRings, 3u);
  // The least recently used goes: 1497 was used again, so 1498 goes first.
  dm(1497);
  // Channel 2000 needs a fourth ring, so one has to go. The order of use is 1498, 1499, 1497, and
  // 1498 is dropped. Had age of creation decided, 1497 would have gone, and the size of 2 below
  // would fail.
  dm(2000);
  EXPECT_EQ(cache.GetMessages(Snowflake(1497)).size(), 2u);
  EXPECT_TRUE(cache.GetMessages(Snowflake(1498)).empty());
  EXPECT_EQ(cache.GetMessages(Snowflake(1499)).size(), 1u);
  EXPECT_EQ(cache.GetMessages(Snowflake(2000)).size(), 1u);
  EXPECT_EQ(cache.Stats().MessageRings, 3u);
}

}  // namespace
}  // namespace halcy::discord
