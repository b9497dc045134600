// The state cache kept current by every event type, its lookups and their
// errors, the message rings and the display colour.
#include <gtest/gtest.h>

#include "discord/cache/state_cache.hpp"
#include "tests/discord_cache/payloads.hpp"

namespace halcy::discord {
namespace {

using namespace testing;
using boost::json::array;
using boost::json::object;

// Feeds events to a StateCache one after another and reads the result back through its lookups,
// which hand out values or an error with a fixed text. ApplyAs is the way in for most tests: it
// applies an event, checks that it succeeded and returns the typed data the cache hands back, so
// that a test can examine both the return value and the stored state. CreateGuild gives the shared
// starting point whose roles, positions and counts the expected numbers rely on. GoogleTest makes
// a new fixture, and so an empty cache, for every test.
constexpr std::uint64_t kGuild = 1000, kOther = 2000;
constexpr std::uint64_t kOwner = 1, kAnn = 2, kBob = 3, kBot = 99;
constexpr std::uint64_t kGeneral = 1100, kLog = 1101;
constexpr std::uint64_t kMods = 1200, kRed = 1201, kBlue = 1202;

class StateCacheTest : public ::testing::Test {
 protected:
  template <class T>
  T ApplyAs(std::string_view event, const boost::json::value& data) {
    // Applies an event that must succeed and must yield a T. On failure it reports and returns an
    // empty T, because ASSERT cannot be used in a function that returns a value. The check before
    // std::get keeps a wrong type from ending the test with an exception, so the later
    // expectations still run.
    auto result = cache.Apply(event, data);
    EXPECT_TRUE(result) << event << ": " << (result ? "" : result.error().text());
    if (!result) return T{};
    EXPECT_TRUE(std::holds_alternative<T>(*result)) << event;
    if (!std::holds_alternative<T>(*result)) return T{};
    return std::get<T>(std::move(*result));
  }

  void Ready() {
    // The type is written discord::Ready because the method of the same name hides it inside this
    // class. The guild is listed as unavailable, the form READY uses before GUILD_CREATE brings
    // the data.
    ApplyAs<discord::Ready>("READY", object{{"v", 10},
                                            {"user", UserJson(kBot, "halcy", true)},
                                            {"guilds", array{object{{"id", Id(kGuild)}, {"unavailable", true}}}},
                                            {"session_id", "s"},
                                            {"resume_gateway_url", "wss://r"}});
  }

  // A guild with three coloured roles, two channels and two members.
  void CreateGuild() {
    // Type 1 is an overwrite for a member and type 0 one for a role. The order, Ann first and then
    // the mods, is checked later by index.
    array overwrites{object{{"id", Id(kAnn)}, {"type", 1}, {"allow", "2"}, {"deny", "0"}},
                     object{{"id", Id(kMods)}, {"type", 0}, {"allow", "0"}, {"deny", "4"}}};
    // The numbers are chosen to tell things apart. General has position 1 and log 0, so sorting by
    // position turns the payload's order round. The member count is 5 with two members sent, so a
    // count taken from the records would be noticed. Mods rank highest but have no colour.
    ApplyAs<Guild>(
        "GUILD_CREATE",
        GuildJson(kGuild, "Halcy Test", kOwner,
                  array{RoleJson(kGuild, "@everyone", 0, 0, 104324673), RoleJson(kMods, "mods", 3, 0, 8),
                        RoleJson(kRed, "red", 2, 0xFF0000), RoleJson(kBlue, "blue", 1, 0x0000FF)},
                  array{ChannelJson(kGeneral, 0, "general", overwrites, 1), ChannelJson(kLog, 0, "log", {}, 0)},
                  array{MemberJson(kAnn, {kRed, kBlue}, "annie"), MemberJson(kBob, {})}, 5));
  }

  StateCache cache;
};

TEST_F(StateCacheTest, LookupsBeforeAnythingFailWithClearTexts) {
  // The texts are compared in full, so rewording an error in the cache breaks these lines. For a
  // role or a member the guild is looked up first, which is why its absence is what gets reported.
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).error().text(), "state cache: guild not found");
  EXPECT_EQ(cache.GetChannel(Snowflake(kGeneral)).error().text(), "state cache: channel not found");
  EXPECT_EQ(cache.GetRole(Snowflake(kGuild), Snowflake(kRed)).error().text(), "state cache: guild not found");
  EXPECT_EQ(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)).error().text(), "state cache: guild not found");
  EXPECT_EQ(cache.GetReadyUser().error().text(), "state cache: no READY user yet");
  EXPECT_EQ(cache.GetUser(Snowflake(kAnn)).error().text(), "state cache: user not found");
  EXPECT_EQ(cache.GetMessage(Snowflake(kGeneral), Snowflake(1)).error().text(), "state cache: message not found");
  // A colour lookup has no error to return. It gives 0, the value Discord uses for "no colour",
  // when channel or member are unknown.
  EXPECT_EQ(cache.DisplayColour(Snowflake(kAnn), Snowflake(kGeneral)), 0u);
}

TEST_F(StateCacheTest, ReadyAndGuildCreateFillTheCache) {
  Ready();
  auto bot = cache.GetReadyUser();
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->ID, Snowflake(kBot));
  EXPECT_TRUE(bot->Bot);
  CreateGuild();

  auto guild = cache.GetGuild(Snowflake(kGuild));
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(guild->Name, "Halcy Test");
  EXPECT_EQ(guild->OwnerID, Snowflake(kOwner));
  EXPECT_EQ(guild->MemberCount, 5);
  EXPECT_EQ(guild->Icon, "f64c482b807da4f539cff778d174971c");
  ASSERT_EQ(guild->Roles.size(), 4u);
  // Roles stay in the order of the payload although mods have the highest position. Channels, two
  // lines on, are sorted instead.
  EXPECT_EQ(guild->Roles[1].Name, "mods");  // listed order kept
  ASSERT_EQ(guild->Channels.size(), 2u);
  EXPECT_EQ(guild->Channels[0].Name, "log");  // by position

  auto channel = cache.GetChannel(Snowflake(kGeneral));
  ASSERT_TRUE(channel);
  // The channel object had no guild_id of its own, so the cache must have filled it in from the
  // guild around it.
  EXPECT_EQ(channel->GuildID, Snowflake(kGuild));
  ASSERT_EQ(channel->PermissionOverwrites.size(), 2u);
  EXPECT_EQ(channel->PermissionOverwrites[0].ID, Snowflake(kAnn));
  EXPECT_EQ(channel->PermissionOverwrites[1].Deny, 4u);

  auto role = cache.GetRole(Snowflake(kGuild), Snowflake(kMods));
  ASSERT_TRUE(role);
  EXPECT_EQ(role->Permissions, 8u);
  EXPECT_EQ(role->Position, 3);
  // The guild exists now, so the same kind of lookup has to name the role as the missing part.
  EXPECT_EQ(cache.GetRole(Snowflake(kGuild), Snowflake(5)).error().text(), "state cache: role not found");

  auto ann = cache.GetMember(Snowflake(kGuild), Snowflake(kAnn));
  ASSERT_TRUE(ann) << ann.error().text();
  EXPECT_EQ(ann->GuildID, Snowflake(kGuild));
  ASSERT_TRUE(ann->User);
  EXPECT_EQ(ann->User->Username, "user2");
  EXPECT_EQ(ann->User->Discriminator, "0001");
  EXPECT_EQ(ann->Nick, "annie");
  // The member's role list is kept as sent, red before blue, and is compared with its order.
  EXPECT_EQ(ann->Roles, (std::vector<Snowflake>{Snowflake(kRed), Snowflake(kBlue)}));
  ASSERT_TRUE(ann->JoinedAt);
  EXPECT_EQ(FormatTimestamp(*ann->JoinedAt), "2021-03-04T05:06:07.000000+00:00");  // kept to the second
  EXPECT_EQ(cache.GetMember(Snowflake(kGuild), Snowflake(77)).error().text(), "state cache: member not found");
  EXPECT_EQ(cache.GetUser(Snowflake(kBob)).value().Username, "user3");

  auto stats = cache.Stats();
  EXPECT_EQ(stats.Guilds, 1u);
  EXPECT_EQ(stats.Channels, 2u);
  EXPECT_EQ(stats.Members, 2u);
  // Ann and Bob, the two members. The bot from READY and the owner, for whom no member was sent,
  // do not count as users here.
  EXPECT_EQ(stats.Users, 2u);
}

TEST_F(StateCacheTest, GuildUpdateAndDelete) {
  CreateGuild();
  // Some fields are null and some missing, and the two must be treated differently. A null icon
  // clears the stored one, while the missing member_count, channels and members leave what is
  // stored untouched. The roles are present and replace the old list as a whole.
  auto updated = ApplyAs<Guild>("GUILD_UPDATE", object{{"id", Id(kGuild)},
                                                       {"name", "Renamed"},
                                                       {"icon", nullptr},
                                                       {"owner_id", Id(kAnn)},
                                                       {"roles", array{RoleJson(kRed, "red", 2, 0xFF0000)}}});
  EXPECT_EQ(updated.Name, "Renamed");
  auto guild = cache.GetGuild(Snowflake(kGuild)).value();
  EXPECT_EQ(guild.Name, "Renamed");
  EXPECT_EQ(guild.Icon, "");
  EXPECT_EQ(guild.OwnerID, Snowflake(kAnn));
  EXPECT_EQ(guild.MemberCount, 5);       // not in GUILD_UPDATE: kept
  EXPECT_EQ(guild.Roles.size(), 1u);     // replaced
  EXPECT_EQ(guild.Channels.size(), 2u);  // kept
  EXPECT_TRUE(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)));

  // An outage keeps what is known.
  ApplyAs<GuildDelete>("GUILD_DELETE", object{{"id", Id(kGuild)}, {"unavailable", true}});
  ASSERT_TRUE(cache.GetGuild(Snowflake(kGuild)));
  EXPECT_TRUE(cache.GetGuild(Snowflake(kGuild))->Unavailable);
  EXPECT_TRUE(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)));

  // Removal of the bot: guild, channels, members, users and rings go.
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(1, kGeneral, kGuild, kAnn, "hi"));
  // The same event without the flag means that the bot is no longer in the guild. The message
  // posted just before makes sure that there is a ring to remove.
  ApplyAs<GuildDelete>("GUILD_DELETE", object{{"id", Id(kGuild)}});
  EXPECT_FALSE(cache.GetGuild(Snowflake(kGuild)));
  EXPECT_FALSE(cache.GetChannel(Snowflake(kGeneral)));
  EXPECT_FALSE(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)));
  EXPECT_TRUE(cache.GetMessages(Snowflake(kGeneral)).empty());
  auto stats = cache.Stats();
  // The counts are unsigned, so the sum is 0 when each of them is. Ann and Bob go as users too,
  // since no other guild has them as members.
  EXPECT_EQ(stats.Guilds + stats.Channels + stats.Members + stats.Users + stats.Messages, 0u);
}

TEST_F(StateCacheTest, GuildCreateAgainReplacesTheGuild) {
  CreateGuild();
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(1, kLog, kGuild, kAnn, "in log"));
  // After a reconnect: the log channel and Bob are gone, Carl is new.
  ApplyAs<Guild>("GUILD_CREATE", GuildJson(kGuild, "Halcy Test", kOwner, array{RoleJson(kRed, "red", 2, 0xFF0000)},
                                           array{ChannelJson(kGeneral, 0, "general")},
                                           array{MemberJson(kAnn, {kRed}), MemberJson(4, {})}, 2));
  // What the new payload leaves out must go, not just be left unrefreshed. The ring of log goes
  // with the channel.
  EXPECT_FALSE(cache.GetChannel(Snowflake(kLog)));
  EXPECT_TRUE(cache.GetMessages(Snowflake(kLog)).empty());
  EXPECT_TRUE(cache.GetChannel(Snowflake(kGeneral)));
  EXPECT_FALSE(cache.GetMember(Snowflake(kGuild), Snowflake(kBob)));
  // Ann had red and blue before. Her record is replaced and not merged, so blue must be gone.
  EXPECT_EQ(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)).value().Roles, std::vector<Snowflake>{Snowflake(kRed)});
  EXPECT_TRUE(cache.GetMember(Snowflake(kGuild), Snowflake(4)));
  // Ann and the new member 4. Bob lost his one membership and with it his user record.
  EXPECT_EQ(cache.Stats().Users, 2u);
}

TEST_F(StateCacheTest, ReadyStartsAFreshSession) {
  CreateGuild();
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(1, kGeneral, kGuild, kAnn, "hi"));
  // This READY has no shard field, so it applies to every guild. The guild it lists as unavailable
  // does not count as cached until a GUILD_CREATE arrives.
  Ready();
  EXPECT_FALSE(cache.GetGuild(Snowflake(kGuild)));
  EXPECT_FALSE(cache.GetChannel(Snowflake(kGeneral)));
  EXPECT_EQ(cache.Stats().Users, 0u);
  // The ring outlives the channel record here, unlike after a CHANNEL_DELETE. Messages from before
  // the reconnect can still be looked up when an edit or a deletion comes in.
  EXPECT_TRUE(cache.GetMessage(Snowflake(kGeneral), Snowflake(1)));  // messages stay valid
}

TEST_F(StateCacheTest, ChannelEvents) {
  CreateGuild();
  auto created = ApplyAs<Channel>("CHANNEL_CREATE", ChannelJson(1102, kGuild, "new"));
  EXPECT_EQ(created.Name, "new");
  // A channel event stands alone and so carries its guild_id, unlike the channels inside a
  // GUILD_CREATE.
  EXPECT_EQ(cache.GetChannel(Snowflake(1102)).value().GuildID, Snowflake(kGuild));
  ApplyAs<Channel>("CHANNEL_UPDATE",
                   ChannelJson(1102, kGuild, "renamed",
                               array{object{{"id", Id(kRed)}, {"type", 0}, {"allow", "32"}, {"deny", "0"}}}));
  auto channel = cache.GetChannel(Snowflake(1102)).value();
  EXPECT_EQ(channel.Name, "renamed");
  ASSERT_EQ(channel.PermissionOverwrites.size(), 1u);
  EXPECT_EQ(channel.PermissionOverwrites[0].Allow, 32u);
  // Two channels from CreateGuild and 1102. The update in between must replace the entry, as a
  // second one would make the size 4.
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).value().Channels.size(), 3u);

  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(1, 1102, kGuild, kAnn, "hi"));
  // The message just posted gives the channel a ring, so the empty result below shows a removal
  // and not a ring that never existed.
  ApplyAs<Channel>("CHANNEL_DELETE", ChannelJson(1102, kGuild, "renamed"));
  EXPECT_EQ(cache.GetChannel(Snowflake(1102)).error().text(), "state cache: channel not found");
  EXPECT_TRUE(cache.GetMessages(Snowflake(1102)).empty());
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).value().Channels.size(), 2u);

  // A direct-message channel.
  ApplyAs<Channel>("CHANNEL_CREATE", object{{"id", "5000"}, {"type", 1}, {"recipients", array{UserJson(kAnn, "ann")}}});
  auto dm = cache.GetChannel(Snowflake(5000));
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->Type, channel_type::DM);
  // Colours come from guild roles, and a direct message has no guild, so the answer is 0 although
  // Ann has coloured roles elsewhere.
  EXPECT_EQ(cache.DisplayColour(Snowflake(kAnn), Snowflake(5000)), 0u);

  // A channel of a guild the cache does not know is handed back, not kept.
  ApplyAs<Channel>("CHANNEL_CREATE", ChannelJson(6000, kOther, "elsewhere"));
  EXPECT_FALSE(cache.GetChannel(Snowflake(6000)));
}

TEST_F(StateCacheTest, RoleEvents) {
  CreateGuild();
  auto created = ApplyAs<GuildRole>("GUILD_ROLE_CREATE",
                                    object{{"guild_id", Id(kGuild)}, {"role", RoleJson(1203, "green", 5, 0x00FF00)}});
  EXPECT_EQ(created.Role.Name, "green");
  auto roles = cache.GetRoles(Snowflake(kGuild)).value();
  // Four roles from CreateGuild and the new one. Green has position 5, the highest, and still goes
  // to the end of the list, so the list follows arrival and not rank.
  ASSERT_EQ(roles.size(), 5u);
  EXPECT_EQ(roles.back().Name, "green");  // new roles last
  ApplyAs<GuildRole>("GUILD_ROLE_UPDATE",
                     object{{"guild_id", Id(kGuild)}, {"role", RoleJson(kRed, "crimson", 2, 0xDC143C)}});
  EXPECT_EQ(cache.GetRole(Snowflake(kGuild), Snowflake(kRed)).value().Name, "crimson");
  // Index 2 is where red stood, after @everyone and mods. An update that removed the role and
  // added it again would have moved it to the end.
  EXPECT_EQ(cache.GetRoles(Snowflake(kGuild)).value()[2].Name, "crimson");  // in place

  ApplyAs<GuildRoleDelete>("GUILD_ROLE_DELETE", object{{"guild_id", Id(kGuild)}, {"role_id", Id(kRed)}});
  EXPECT_FALSE(cache.GetRole(Snowflake(kGuild), Snowflake(kRed)));
  // The deleted role is taken from its members too.
  EXPECT_EQ(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)).value().Roles,
            std::vector<Snowflake>{Snowflake(kBlue)});
  EXPECT_EQ(cache.GetRoles(Snowflake(kOther)).error().text(), "state cache: guild not found");
}

TEST_F(StateCacheTest, MemberEventsAndCounts) {
  CreateGuild();
  auto added = ApplyAs<Member>("GUILD_MEMBER_ADD", MemberJson(4, {kMods}, "", kGuild));
  EXPECT_EQ(added.GuildID, Snowflake(kGuild));
  ASSERT_TRUE(added.User);
  // The count goes from 5 to 6 although there are three member records now. It is raised from what
  // Discord last told and is not recounted.
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).value().MemberCount, 6);
  EXPECT_EQ(cache.GetMember(Snowflake(kGuild), Snowflake(4)).value().Roles, std::vector<Snowflake>{Snowflake(kMods)});

  auto update = MemberJson(4, {kRed, kMods}, "newnick", kGuild);
  // The name is changed inside the member's user object, to check that a member update also
  // refreshes the user record. Removing joined_at below makes the payload a partial one.
  update["user"].as_object()["username"] = "renamed";
  update.erase("joined_at");
  ApplyAs<Member>("GUILD_MEMBER_UPDATE", update);
  auto member = cache.GetMember(Snowflake(kGuild), Snowflake(4)).value();
  EXPECT_EQ(member.Nick, "newnick");
  // The roles are replaced by the new list of two and not added to the old one, which held mods
  // already.
  EXPECT_EQ(member.Roles.size(), 2u);
  EXPECT_EQ(member.User->Username, "renamed");
  EXPECT_TRUE(member.JoinedAt);  // an update without joined_at keeps it
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).value().MemberCount, 6);

  auto removed = ApplyAs<GuildMemberRemove>("GUILD_MEMBER_REMOVE",
                                            object{{"guild_id", Id(kGuild)}, {"user", UserJson(4, "renamed")}});
  EXPECT_EQ(removed.User.Username, "renamed");
  EXPECT_FALSE(cache.GetMember(Snowflake(kGuild), Snowflake(4)));
  // Member 4 was in this one guild. The user record lives as long as some member record needs it.
  EXPECT_FALSE(cache.GetUser(Snowflake(4)));  // no member record points to it any more
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).value().MemberCount, 5);

  // A member without user data is malformed for these events.
  EXPECT_FALSE(cache.Apply("GUILD_MEMBER_ADD", MemberJson(0, {}, "", kGuild)));
  EXPECT_FALSE(cache.Apply("GUILD_MEMBER_UPDATE", MemberJson(5, {})));  // no guild_id
}

TEST_F(StateCacheTest, UsersAreSharedAcrossGuilds) {
  CreateGuild();
  ApplyAs<Guild>("GUILD_CREATE", GuildJson(kOther, "Other", kBob, array{}, array{ChannelJson(2100, 0, "c")},
                                           array{MemberJson(kAnn, {}, "other-nick")}, 1));
  EXPECT_EQ(cache.Stats().Members, 3u);
  // Ann is in both guilds and Bob in one, which makes three member records but two users. The
  // nicks below differ because they belong to the membership and not to the user.
  EXPECT_EQ(cache.Stats().Users, 2u);  // Ann once
  EXPECT_EQ(cache.GetMember(Snowflake(kOther), Snowflake(kAnn)).value().Nick, "other-nick");
  EXPECT_EQ(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)).value().Nick, "annie");
  ApplyAs<GuildMemberRemove>("GUILD_MEMBER_REMOVE", object{{"guild_id", Id(kGuild)}, {"user", UserJson(kAnn, "x")}});
  EXPECT_TRUE(cache.GetUser(Snowflake(kAnn)));  // still a member of the other guild
  ApplyAs<GuildDelete>("GUILD_DELETE", object{{"id", Id(kOther)}});
  // Her last membership went with the other guild, so her user record goes now. After the first
  // removal it had to stay.
  EXPECT_FALSE(cache.GetUser(Snowflake(kAnn)));
  EXPECT_EQ(cache.Stats().Users, 1u);  // Bob
}

TEST_F(StateCacheTest, MembersChunk) {
  ApplyAs<Guild>("GUILD_CREATE", GuildJson(kGuild, "Large", kOwner, array{}, array{}, array{}, 3));
  array members;
  // Users 10, 11 and 12. They are sent without guild_id, as the chunk names the guild once for all
  // of them.
  for (std::uint64_t user = 10; user < 13; ++user) members.push_back(MemberJson(user, {}));
  auto chunk = ApplyAs<GuildMembersChunk>(
      "GUILD_MEMBERS_CHUNK",
      object{{"guild_id", Id(kGuild)}, {"members", members}, {"chunk_index", 0}, {"chunk_count", 1}});
  EXPECT_EQ(chunk.Members.size(), 3u);
  EXPECT_EQ(cache.Stats().Members, 3u);
  EXPECT_TRUE(cache.GetMember(Snowflake(kGuild), Snowflake(12)));
  // The guild already said 3 when it was created. Had each chunked member been counted like a
  // join, this would be 6.
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).value().MemberCount, 3);  // chunks do not count joins
}

TEST_F(StateCacheTest, MessageCreateRefreshesTheAuthorsMember) {
  // A guild whose members were never chunked.
  ApplyAs<Guild>("GUILD_CREATE", GuildJson(kGuild, "Large", kOwner, array{RoleJson(kRed, "red", 2, 0xFF0000)},
                                           array{ChannelJson(kGeneral, 0, "general")}, array{}, 50000));
  EXPECT_FALSE(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)));
  // The roles passed last add member data to the message. It has no user in it, so the cache has
  // to join it with the message's author to get a full member record.
  auto message = ApplyAs<Message>("MESSAGE_CREATE",
                                  MessageJson(1, kGeneral, kGuild, kAnn, "Hy.ping", std::vector<std::uint64_t>{kRed}));
  EXPECT_EQ(message.Content, "Hy.ping");
  ASSERT_TRUE(message.Member);
  EXPECT_FALSE(message.Member->User);  // handed back as Discord sent it
  auto member = cache.GetMember(Snowflake(kGuild), Snowflake(kAnn));
  ASSERT_TRUE(member) << member.error().text();
  // MemberJson would have named her "user2". The name "author2" shows that the user was taken from
  // the message's author field.
  EXPECT_EQ(member->User->Username, "author2");  // the author as its user
  EXPECT_EQ(member->Roles, std::vector<Snowflake>{Snowflake(kRed)});
  // DisplayColour is given a channel and has to find the guild through it, while MemberColour is
  // given the guild itself. Both must lead to the same role.
  EXPECT_EQ(cache.DisplayColour(Snowflake(kAnn), Snowflake(kGeneral)), 0xFF0000u);
  EXPECT_EQ(cache.MemberColour(Snowflake(kGuild), Snowflake(kAnn)), 0xFF0000u);
  EXPECT_EQ(cache.MemberColour(Snowflake(kGuild + 1), Snowflake(kAnn)), 0u);  // a guild not cached
  // A later message with fewer roles refreshes again.
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(2, kGeneral, kGuild, kAnn, "x", std::vector<std::uint64_t>{}));
  // The empty list was sent and so counts as news: the member now has no roles. With no list at
  // all her record would have stayed as it was.
  EXPECT_TRUE(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)).value().Roles.empty());
  // A message without member data (a DM, a webhook) refreshes nothing.
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(3, 5000, 0, kBob, "dm"));
  EXPECT_FALSE(cache.GetUser(Snowflake(kBob)));
}

TEST_F(StateCacheTest, RingKeepsTheLatestHundred) {
  // No guild or channel was created before, so a ring comes into being with the first message of a
  // channel the cache has no record of. 101 messages are one more than the default limit.
  for (std::uint64_t id = 1; id <= 101; ++id) {
    ApplyAs<Message>("MESSAGE_CREATE", MessageJson(id, kGeneral, kGuild, kAnn, "m" + std::to_string(id)));
  }
  auto messages = cache.GetMessages(Snowflake(kGeneral));
  ASSERT_EQ(messages.size(), 100u);
  // The oldest message, 1, had to make room for 101, and the rest keep their order.
  EXPECT_EQ(messages.front().ID, Snowflake(2));
  EXPECT_EQ(messages.back().ID, Snowflake(101));
  // The message 101 places back is gone: no earlier version for it.
  auto update = ApplyAs<MessageUpdate>("MESSAGE_UPDATE", MessageJson(1, kGeneral, kGuild, kAnn, "edited"));
  EXPECT_FALSE(update.Earlier);
  // Taking an unknown message in on an update could store a partial one and push a complete one
  // out.
  EXPECT_FALSE(cache.GetMessage(Snowflake(kGeneral), Snowflake(1)));  // not taken in by an update
  auto deletion = ApplyAs<MessageDelete>("MESSAGE_DELETE",
                                         object{{"id", "1"}, {"channel_id", Id(kGeneral)}, {"guild_id", Id(kGuild)}});
  EXPECT_FALSE(deletion.Earlier);
  EXPECT_EQ(deletion.ID, Snowflake(1));
  // A replayed MESSAGE_CREATE replaces in place instead of doubling.
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(50, kGeneral, kGuild, kAnn, "m50 again"));
  // Message 50 is still held, so the replay must change its text and leave the size alone. Stored
  // as a new message it would have pushed 2 out.
  EXPECT_EQ(cache.GetMessages(Snowflake(kGeneral)).size(), 100u);
  EXPECT_EQ(cache.GetMessage(Snowflake(kGeneral), Snowflake(50)).value().Content, "m50 again");
  // Other channels have rings of their own.
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(500, kLog, kGuild, kAnn, "elsewhere"));
  EXPECT_EQ(cache.GetMessages(Snowflake(kLog)).size(), 1u);
  // 100 in general and 1 in log, so the limit applies to a channel and not to the cache as a
  // whole.
  EXPECT_EQ(cache.Stats().Messages, 101u);
}

TEST_F(StateCacheTest, UpdateAndDeleteHandBackTheEarlierVersion) {
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(7, kGeneral, kGuild, kAnn, "before"));
  auto edit = MessageJson(7, kGeneral, kGuild, kAnn, "after");
  edit["edited_timestamp"] = "2021-03-04T05:07:00.000000+00:00";
  // The result holds two versions, the one cached before the edit as Earlier and the one from the
  // event as Message. Earlier has to be taken before the cache is changed, or both would say
  // "after".
  auto update = ApplyAs<MessageUpdate>("MESSAGE_UPDATE", edit);
  ASSERT_TRUE(update.Earlier);
  EXPECT_EQ(update.Earlier->Content, "before");
  EXPECT_FALSE(update.Earlier->EditedTimestamp);
  EXPECT_EQ(update.Message.Content, "after");
  auto cached = cache.GetMessage(Snowflake(kGeneral), Snowflake(7)).value();
  EXPECT_EQ(cached.Content, "after");
  EXPECT_TRUE(cached.EditedTimestamp);

  // A partial update (a link preview): the event has no content, the cache
  // keeps the content and takes the embeds.
  auto partial = ApplyAs<MessageUpdate>("MESSAGE_UPDATE",
                                        object{{"id", "7"},
                                               {"channel_id", Id(kGeneral)},
                                               {"guild_id", Id(kGuild)},
                                               {"embeds", array{object{{"type", "link"}, {"title", "preview"}}}}});
  ASSERT_TRUE(partial.Earlier);
  EXPECT_EQ(partial.Earlier->Content, "after");
  // Message is what the event itself said, and that had no content. The merged version is in the
  // cache and must be read from there, as is done next.
  EXPECT_EQ(partial.Message.Content, "");
  cached = cache.GetMessage(Snowflake(kGeneral), Snowflake(7)).value();
  EXPECT_EQ(cached.Content, "after");
  ASSERT_EQ(cached.Embeds.size(), 1u);
  // The partial event named no author either. The stored one must survive, as the deletion below
  // hands it on.
  EXPECT_EQ(cached.Author.ID, Snowflake(kAnn));

  auto deletion = ApplyAs<MessageDelete>("MESSAGE_DELETE",
                                         object{{"id", "7"}, {"channel_id", Id(kGeneral)}, {"guild_id", Id(kGuild)}});
  ASSERT_TRUE(deletion.Earlier);
  EXPECT_EQ(deletion.Earlier->Content, "after");
  EXPECT_EQ(deletion.Earlier->Author.ID, Snowflake(kAnn));
  EXPECT_EQ(deletion.Earlier->GuildID, Snowflake(kGuild));
  EXPECT_FALSE(cache.GetMessage(Snowflake(kGeneral), Snowflake(7)));
  // Deleted once: a second deletion has no earlier version.
  EXPECT_FALSE(ApplyAs<MessageDelete>("MESSAGE_DELETE", object{{"id", "7"}, {"channel_id", Id(kGeneral)}}).Earlier);
}

TEST_F(StateCacheTest, BulkDeletionHandsBackTheCachedOnes) {
  for (std::uint64_t id = 1; id <= 5; ++id)
    ApplyAs<Message>("MESSAGE_CREATE", MessageJson(id, kGeneral, kGuild, kAnn, "m"));
  auto bulk = ApplyAs<MessageDeleteBulk>(
      "MESSAGE_DELETE_BULK", object{{"ids", Ids({2, 4, 99})}, {"channel_id", Id(kGeneral)}, {"guild_id", Id(kGuild)}});
  // The result lists the three IDs as sent, but there are earlier versions for just 2 and 4, since
  // 99 was never cached. The two lists can differ in length and must not be paired by index.
  EXPECT_EQ(bulk.IDs.size(), 3u);
  ASSERT_EQ(bulk.Earlier.size(), 2u);
  EXPECT_EQ(bulk.Earlier[0].ID, Snowflake(2));
  EXPECT_EQ(bulk.Earlier[1].ID, Snowflake(4));
  auto left = cache.GetMessages(Snowflake(kGeneral));
  ASSERT_EQ(left.size(), 3u);
  // Of 1 to 5 the messages 1, 3 and 5 are left, so the middle one is 3 and the gaps have closed.
  EXPECT_EQ(left[1].ID, Snowflake(3));
}

TEST(StateCacheRing, LimitIsConfigurable) {
  // This test uses no fixture, as the limit is given to the constructor. Five messages into a
  // limit of three leave 3, 4 and 5.
  StateCache small(StateCacheOptions{3});
  for (std::uint64_t id = 1; id <= 5; ++id)
    ASSERT_TRUE(small.Apply("MESSAGE_CREATE", testing::MessageJson(id, 10, 0, 2, "m")));
  auto messages = small.GetMessages(Snowflake(10));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.front().ID, Snowflake(3));

  // With a limit of 0 the events still succeed and are handed back, but nothing is kept. An update
  // of the message just sent therefore finds no earlier version.
  StateCache none(StateCacheOptions{0});
  ASSERT_TRUE(none.Apply("MESSAGE_CREATE", testing::MessageJson(1, 10, 0, 2, "m")));
  EXPECT_TRUE(none.GetMessages(Snowflake(10)).empty());
  auto update = none.Apply("MESSAGE_UPDATE", testing::MessageJson(1, 10, 0, 2, "m2"));
  ASSERT_TRUE(update);
  EXPECT_FALSE(std::get<MessageUpdate>(*update).Earlier);
}

TEST_F(StateCacheTest, DisplayColour) {
  CreateGuild();  // roles: mods (pos 3, no colour), red (pos 2), blue (pos 1)
  struct Case {
    const char* name;
    std::vector<std::uint64_t> roles;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {"highest coloured role wins", {kBlue, kRed}, 0xFF0000},
      {"order of the member's list does not matter", {kRed, kBlue}, 0xFF0000},
      {"an uncoloured higher role is passed over", {kMods, kBlue}, 0x0000FF},
      {"only uncoloured roles", {kMods}, 0},
      {"no roles", {}, 0},
      {"a role the cache does not know is ignored", {777, kBlue}, 0x0000FF},
  };
  for (const auto& c : cases) {
    // Bob is reused for all cases. Each update replaces his whole role list, so no role is carried
    // over from the case before.
    ApplyAs<Member>("GUILD_MEMBER_UPDATE", MemberJson(kBob, c.roles, "", kGuild));
    EXPECT_EQ(cache.DisplayColour(Snowflake(kBob), Snowflake(kGeneral)), c.colour) << c.name;
  }
  EXPECT_EQ(cache.DisplayColour(Snowflake(kBob), Snowflake(9999)), 0u) << "channel not cached";
  EXPECT_EQ(cache.DisplayColour(Snowflake(4242), Snowflake(kGeneral)), 0u) << "member not cached";

  // Equal positions: the lower role ID ranks higher.
  ApplyAs<GuildRole>("GUILD_ROLE_CREATE",
                     object{{"guild_id", Id(kGuild)}, {"role", RoleJson(1190, "older", 2, 0x00FF00)}});
  // Red has ID 1201 and the new role 1190, both at position 2. The lower ID ranks higher, so green
  // is expected. Red is listed first to show that the member's own order does not decide it.
  ApplyAs<Member>("GUILD_MEMBER_UPDATE", MemberJson(kBob, {kRed, 1190}, "", kGuild));
  EXPECT_EQ(cache.DisplayColour(Snowflake(kBob), Snowflake(kGeneral)), 0x00FF00u);
}

TEST_F(StateCacheTest, MalformedPayloadsChangeNothing) {
  CreateGuild();
  ApplyAs<Message>("MESSAGE_CREATE", MessageJson(1, kGeneral, kGuild, kAnn, "kept"));
  // The counts are taken once before the whole table, so a change made by any of the malformed
  // payloads would show at the end.
  auto before = cache.Stats();
  struct Case {
    const char* event;
    const char* json;
  };
  // Several entries are partly right, which tests that nothing is applied by halves. The first
  // GUILD_CREATE has one good member and then one without a user, and neither guild 3000 nor user
  // 5 may remain. The READY without a usable user must fail before it clears the old session.
  const Case cases[] = {
      {"MESSAGE_CREATE", R"({"id": "2"})"},
      {"MESSAGE_CREATE", R"({"id": "2", "channel_id": "1100", "author": "me"})"},
      {"MESSAGE_UPDATE", R"({"id": "1", "channel_id": "1100", "content": 5})"},
      {"MESSAGE_DELETE", R"({"channel_id": "1100"})"},
      {"MESSAGE_DELETE_BULK", R"({"ids": "1", "channel_id": "1100"})"},
      {"GUILD_CREATE", R"({"id": "3000", "members": [{"user": {"id": "5"}}, {"roles": []}]})"},
      {"GUILD_CREATE", R"({"id": "3000", "members": {}})"},
      {"GUILD_CREATE", R"({"name": "no id"})"},
      {"GUILD_UPDATE", R"({"id": "1000", "roles": [{}]})"},
      {"GUILD_DELETE", R"({"unavailable": true})"},
      {"CHANNEL_CREATE", R"({"id": "1100", "guild_id": "1000", "permission_overwrites": [{"id": "x"}]})"},
      {"CHANNEL_DELETE", R"({})"},
      {"GUILD_ROLE_CREATE", R"({"guild_id": "1000", "role": {"id": "1", "permissions": "-"}})"},
      {"GUILD_ROLE_DELETE", R"({"guild_id": "1000"})"},
      {"GUILD_MEMBER_ADD", R"({"guild_id": "1000", "user": {"id": "9"}, "roles": 1})"},
      {"GUILD_MEMBER_REMOVE", R"({"guild_id": "1000"})"},
      {"GUILD_MEMBERS_CHUNK", R"({"guild_id": "1000", "members": [1]})"},
      {"READY", R"({"user": null})"},
      {"MESSAGE_CREATE", R"([1, 2])"},
      {"GUILD_CREATE", R"("text")"},
  };
  for (const auto& c : cases) {
    // The texts are valid JSON, so parse does not throw and the refusal comes from the cache. The
    // error has to begin with the event's name, for example "state cache: GUILD_CREATE: ".
    auto result = cache.Apply(c.event, boost::json::parse(c.json));
    ASSERT_FALSE(result) << c.event << " " << c.json;
    EXPECT_TRUE(result.error().text().starts_with("state cache: " + std::string(c.event) + ": "))
        << result.error().text();
  }
  auto after = cache.Stats();
  EXPECT_EQ(after.Guilds, before.Guilds);
  EXPECT_EQ(after.Channels, before.Channels);
  EXPECT_EQ(after.Members, before.Members);
  EXPECT_EQ(after.Users, before.Users);
  EXPECT_EQ(after.Messages, before.Messages);
  EXPECT_EQ(cache.GetMessage(Snowflake(kGeneral), Snowflake(1)).value().Content, "kept");
  // Equal counts would not reveal changed contents. The broken CHANNEL_CREATE was for this very
  // channel, so its two overwrites are checked, and next the guild's four roles after the broken
  // GUILD_UPDATE.
  EXPECT_EQ(cache.GetChannel(Snowflake(kGeneral)).value().PermissionOverwrites.size(), 2u);
  EXPECT_EQ(cache.GetGuild(Snowflake(kGuild)).value().Roles.size(), 4u);

  // Events the cache does not keep pass through untouched.
  auto other = cache.Apply("TYPING_START", boost::json::parse(R"({"channel_id": "1"})"));
  ASSERT_TRUE(other);
  // An event type the cache does not handle is a success with an empty result and not an error, so
  // callers can pass it whatever arrives.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*other));
}

TEST_F(StateCacheTest, LookupsReturnCopies) {
  CreateGuild();
  auto member = cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)).value();
  // Changes to what a lookup returned must not reach the cache. The second lookup below goes back
  // to the stored record, where the nick has to be unchanged.
  member.Nick = "changed";
  member.Roles.clear();
  EXPECT_EQ(cache.GetMember(Snowflake(kGuild), Snowflake(kAnn)).value().Nick, "annie");
  auto guild = cache.GetGuild(Snowflake(kGuild)).value();
  guild.Roles.clear();
  // The list inside the returned guild was emptied, so this also shows that the copy is a deep one
  // and shares no role list with the cache.
  EXPECT_EQ(cache.GetRoles(Snowflake(kGuild)).value().size(), 4u);
}

}  // namespace
}  // namespace halcy::discord
