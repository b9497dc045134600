// Discord's permission arithmetic over cached records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discord/cache/permissions.hpp"
#include "discord/cache/state_cache.hpp"
#include "discord/model/permissions.hpp"
#include "payloads.hpp"

namespace halcy::discord {
namespace {

// Checks permission results for a small guild with hand-picked bits, first on records built
// directly and then on records that went through a StateCache. The helpers make roles, overwrites
// and the guild, and the tests combine three bits, view, send and mention, so that an expected
// value can be worked out by hand. BasePermissions gives the guild-wide bits, ChannelPermissions
// adds a channel's overwrites, and OverwritesChannel picks the channel whose overwrites count when
// the place is a thread.
Snowflake id(std::uint64_t value) { return Snowflake::Parse(std::to_string(value)).value(); }

Role role(std::uint64_t value, std::uint64_t permissions, bool mentionable = false) {
  Role r;
  r.ID = id(value);
  r.Permissions = permissions;
  r.Mentionable = mentionable;
  return r;
}

Overwrite overwrite(std::uint64_t value, OverwriteType type, std::uint64_t allow, std::uint64_t deny) {
  return Overwrite{.ID = id(value), .Type = type, .Allow = allow, .Deny = deny};
}

constexpr std::uint64_t kView = permission::ViewChannel;
constexpr std::uint64_t kSend = permission::SendMessages;
constexpr std::uint64_t kMention = permission::MentionEveryone;

Guild guild() {
  Guild g;
  // The guild and its first role share ID 1, since Discord gives the @everyone role the ID of its
  // guild. The owner, 100, gets no role of its own here, so the bits expected for it can come from
  // ownership alone.
  g.ID = id(1);
  g.OwnerID = id(100);
  g.Roles = {role(1, kView | kSend), role(11, kMention), role(12, permission::Administrator), role(13, 0)};
  return g;
}

TEST(Permissions, BaseAndChannelBitsFollowDiscordsOrder) {
  const Guild g = guild();
  Channel staff;
  staff.ID = id(50);
  staff.GuildID = g.ID;
  // @everyone loses the view, role 13 gets it back, role 11 loses sending, and member 201 may send
  // again. Each step of the order therefore changes a bit that a later step can turn back.
  staff.PermissionOverwrites = {
      overwrite(1, OverwriteType::Role, 0, kView), overwrite(13, OverwriteType::Role, kView, 0),
      overwrite(11, OverwriteType::Role, 0, kSend), overwrite(201, OverwriteType::Member, kSend, 0)};
  struct Case {
    const char* name;
    std::uint64_t user;
    std::vector<std::uint64_t> roles;
    std::uint64_t base;
    std::uint64_t in_staff;
  };
  // Roles 11 and 13 start from view, send and mention. @everyone's overwrite takes view, then role
  // 11 takes send while role 13 returns view, which leaves view and mention. For user 201 the
  // member overwrite adds send again. Where view stays denied the expectation is 0 and not the
  // send bit that is left over, because nothing can be done in a channel one cannot see.
  const Case cases[] = {
      {"@everyone alone", 200, {}, kView | kSend, 0},
      {"a role adds its bits", 200, {11}, kView | kSend | kMention, 0},
      {"a role's overwrite opens the channel", 200, {13}, kView | kSend, kView | kSend},
      {"role denials and allows apply together", 200, {11, 13}, kView | kSend | kMention, kView | kMention},
      {"the member's own overwrite comes last", 201, {11, 13}, kView | kSend | kMention, kView | kSend | kMention},
      {"administrator holds every bit", 200, {12}, kAllPermissions, kAllPermissions},
      {"the owner holds every bit", 100, {}, kAllPermissions, kAllPermissions},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Member member;
    for (auto r : c.roles) member.Roles.push_back(id(r));
    EXPECT_EQ(BasePermissions(g, &member, id(c.user)), c.base);
    EXPECT_EQ(ChannelPermissions(g, staff, &member, id(c.user)), c.in_staff);
  }
  EXPECT_EQ(BasePermissions(g, nullptr, id(200)), kView | kSend) << "no member record: @everyone only";
}

TEST(Permissions, WhatEveryoneMayReadAndWhichMentionsPing) {
  const Guild g = guild();
  Channel open, hidden, reopened;
  for (Channel* c : {&open, &hidden, &reopened}) c->GuildID = g.ID;
  // Role 13 may view this channel, yet the answer must be no: what counts is the @everyone role,
  // not whether some role gets in.
  hidden.PermissionOverwrites = {overwrite(1, OverwriteType::Role, 0, kView),
                                 overwrite(13, OverwriteType::Role, kView, 0)};
  reopened.PermissionOverwrites = {overwrite(1, OverwriteType::Role, kView, 0)};
  EXPECT_TRUE(EveryoneCanView(g.Roles, open));
  EXPECT_FALSE(EveryoneCanView(g.Roles, hidden));
  // A copy, so that g keeps its open @everyone for the other checks. Index 0 is @everyone because
  // guild() lists role 1 first, and reordering that list would break the lines below.
  std::vector<Role> closed = g.Roles;
  closed[0].Permissions = kSend;
  EXPECT_FALSE(EveryoneCanView(closed, open));
  EXPECT_TRUE(EveryoneCanView(closed, reopened));
  closed[0].Permissions = permission::Administrator;
  EXPECT_TRUE(EveryoneCanView(closed, hidden)) << "an @everyone with ADMINISTRATOR reads everything";

  // The role called everyone has the guild's own ID, 1, and is marked mentionable. The flag must
  // not help it, while the same flag lets loud ping for an author with no bits at all.
  const Role quiet = role(20, 0, false), loud = role(21, 0, true), everyone = role(1, 0, true);
  EXPECT_FALSE(MentionPings(quiet, g.ID, kView | kSend));
  EXPECT_TRUE(MentionPings(quiet, g.ID, kMention));
  EXPECT_TRUE(MentionPings(loud, g.ID, 0));
  EXPECT_FALSE(MentionPings(everyone, g.ID, kView)) << "@everyone is never mentionable";
  EXPECT_TRUE(MentionPings(everyone, g.ID, kMention));
}

// A thread has no overwrites of its own: a member's bits in it are those in
// its parent, and a thread whose parent the cache lacks names no channel.
TEST(Permissions, InAThreadTheParentsOverwritesApply) {
  namespace json = boost::json;
  const Guild g = guild();
  StateCache cache;
  json::array roles, overwrites;
  for (const auto& r : g.Roles) {
    // RoleJson wants a number, so the ID goes through its text form and back. The permissions are
    // carried over unchanged, so the cached guild and g describe the same roles.
    roles.push_back(testing::RoleJson(std::stoull(r.ID.ToString()), "r", 0, 0, r.Permissions));
  }
  // In #staff role 11 may not send and member 201 may mention everyone.
  overwrites.push_back(ToJson(overwrite(11, OverwriteType::Role, 0, kSend)));
  overwrites.push_back(ToJson(overwrite(201, OverwriteType::Member, kMention, 0)));
  ASSERT_TRUE(
      cache.Apply("GUILD_CREATE", testing::GuildJson(1, "g", 100, roles,
                                                     json::array{testing::ChannelJson(50, 0, "staff", overwrites),
                                                                 testing::ChannelJson(51, 0, "open")},
                                                     json::array{}, 0)));
  // ASSERT_TRUE leaves just this lambda when it fails, not the test. A thread that was not taken
  // in therefore shows up again at the GetChannel assertion below.
  const auto thread = [&](std::uint64_t thread_id, int type, std::uint64_t parent) {
    ASSERT_TRUE(cache.Apply("THREAD_CREATE", json::object{{"id", testing::Id(thread_id)},
                                                          {"guild_id", "1"},
                                                          {"parent_id", testing::Id(parent)},
                                                          {"type", type},
                                                          {"name", "t"}}));
  };
  thread(60, channel_type::PublicThread, 50);
  thread(61, channel_type::AnnouncementThread, 50);
  thread(62, channel_type::PrivateThread, 50);
  thread(63, channel_type::PublicThread, 51);
  thread(64, channel_type::PublicThread, 999);  // a parent the cache never heard of

  struct Case {
    const char* name;
    std::uint64_t channel;
    std::uint64_t source;  // 0: none
  };
  const Case cases[] = {
      {"a channel is its own", 50, 50},        {"a public thread takes its parent's", 60, 50},
      {"an announcement thread too", 61, 50},  {"a private thread too", 62, 50},
      {"a thread of an open channel", 63, 51}, {"a thread whose parent is not cached", 64, 0},
  };
  Member member;
  member.Roles = {id(11)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = cache.GetChannel(id(c.channel));
    ASSERT_TRUE(channel) << channel.error().text();
    auto source = OverwritesChannel(cache, *channel);
    // Thread 64 itself is cached, as the assertion above requires. What is missing is its parent,
    // 999, so there must be no source at all and not, say, the thread with its empty overwrites.
    if (!c.source) {
      EXPECT_FALSE(source);
      continue;
    }
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_EQ(source->ID, id(c.source));
    // Role 11's denial and member 201's allow reach into #staff's threads.
    const bool staff = c.source == 50;
    // User 200 has role 11 and so view, send and mention as its base. Under #staff the role's
    // denial takes send away, while below channel 51 there is no overwrite and the base stays.
    EXPECT_EQ(ChannelPermissions(g, *source, &member, id(200)), staff ? kView | kMention : kView | kSend | kMention);
    // No member record is passed here, so the base is @everyone's view and send. The overwrite for
    // member 201 must still be found by the user ID and add mention under #staff.
    EXPECT_EQ(ChannelPermissions(g, *source, nullptr, id(201)), staff ? kView | kSend | kMention : kView | kSend);
  }
}

}  // namespace
}  // namespace halcy::discord
