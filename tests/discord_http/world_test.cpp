// The stand-in's world as the gateway and tests see it: users' actions and the
// events they send, permissions, and the payloads for READY and GUILD_CREATE.
#include "tests/discord_http/fixture.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
using namespace standin::permission;

class WorldTest : public StandinTest {};

TEST_F(WorldTest, MemberMessagesReachTheBotOnlyWhereItCanSee) {
  auto seen = world_->PostMessage(ids::kGeneral, ids::kBob, "hy.ping <@" + ids::kAlice + ">");
  ASSERT_TRUE(seen) << seen.error().text();
  auto hidden = world_->PostMessage(ids::kSecret, ids::kBob, "psst");
  ASSERT_TRUE(hidden);
  auto created = EventsOf("MESSAGE_CREATE");
  ASSERT_EQ(created.size(), 1u);
  const auto& data = created[0].data;
  EXPECT_EQ(Text(data.at("content")), "hy.ping <@" + ids::kAlice + ">");
  EXPECT_EQ(Text(data.at("author").at("username")), "bob");
  EXPECT_EQ(Text(data.at("guild_id")), ids::kGuild);
  EXPECT_FALSE(data.at("member").as_object().contains("user"));
  EXPECT_EQ(Text(data.at("mentions").at(0).at("id")), ids::kAlice);

  ASSERT_TRUE(world_->EditMessage(ids::kGeneral, *seen, "hy.pong"));
  auto updated = EventsOf("MESSAGE_UPDATE");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(Text(updated[0].data.at("content")), "hy.pong");
  EXPECT_TRUE(updated[0].data.at("edited_timestamp").is_string());

  // Deleted by a moderator: an audit-log entry names who did it.
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, *seen, ids::kAlice));
  auto deleted = EventsOf("MESSAGE_DELETE");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(Text(deleted[0].data.at("id")), *seen);
  const auto entries = world_->AuditLogEntries(ids::kGuild);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 72);
  EXPECT_EQ(Text(entries[0].at("user_id")), ids::kAlice);
  EXPECT_EQ(Text(entries[0].at("target_id")), ids::kBob);
  EXPECT_EQ(Text(entries[0].at("options").at("channel_id")), ids::kGeneral);

  // Deleted by its author: no entry.
  auto own = world_->PostMessage(ids::kGeneral, ids::kBob, "oops");
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, *own, ids::kBob));
  EXPECT_EQ(world_->AuditLogEntries(ids::kGuild).size(), 1u);

  EXPECT_FALSE(world_->PostMessage(ids::kGeneral, ids::kCarol, "not a member"));
}

TEST_F(WorldTest, JoinsLeavesAndKicks) {
  ASSERT_TRUE(world_->MemberJoin(ids::kGuild, {.user_id = ids::kCarol}));
  auto added = EventsOf("GUILD_MEMBER_ADD");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(Text(added[0].data.at("user").at("id")), ids::kCarol);
  EXPECT_EQ(Text(added[0].data.at("guild_id")), ids::kGuild);

  ASSERT_TRUE(world_->MemberLeave(ids::kGuild, ids::kCarol));
  ASSERT_TRUE(world_->KickMember(ids::kGuild, ids::kBob, ids::kAlice, "rude"));
  auto removed = EventsOf("GUILD_MEMBER_REMOVE");
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(Text(removed[1].data.at("user").at("id")), ids::kBob);
  const auto entries = world_->AuditLogEntries(ids::kGuild);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 20);
  EXPECT_EQ(Text(entries[0].at("reason")), "rude");

  auto id = world_->AppendAuditLogEntry(ids::kGuild, {.action_type = 20, .user_id = ids::kOwner,
                                                      .target_id = ids::kDave});
  ASSERT_TRUE(id);
  EXPECT_EQ(Text(world_->AuditLogEntries(ids::kGuild).at(0).at("id")), *id);  // newest first
}

TEST_F(WorldTest, PermissionsFollowRolesAdministratorAndOverwrites) {
  struct Case {
    const char* name;
    std::string user;
    std::string channel;
    std::uint64_t has;
    std::uint64_t lacks;
  };
  const std::vector<Case> cases = {
      {"owner has everything", ids::kOwner, ids::kSecret, kAll, 0},
      {"administrator ignores overwrites", ids::kDave, ids::kSecret, kAll, 0},
      {"@everyone's permissions", ids::kBob, ids::kGeneral, kViewChannel | kSendMessages,
       kKickMembers},
      {"role adds to them", ids::kAlice, "", kKickMembers | kViewChannel, kBanMembers},
      {"denied view hides all", ids::kBob, ids::kSecret, 0, kViewChannel | kSendMessages},
      {"denied send keeps view", ids::kBob, ids::kReadOnly, kViewChannel, kSendMessages},
      {"member overwrite", ids::kBot, ids::kNoEmbeds, kSendMessages, kEmbedLinks},
      {"not a member", ids::kCarol, ids::kGeneral, 0, kViewChannel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto permissions = world_->Permissions(ids::kGuild, c.user, c.channel);
    EXPECT_EQ(permissions & c.has, c.has);
    EXPECT_EQ(permissions & c.lacks, 0u);
  }
}

TEST_F(WorldTest, GatewayPayloads) {
  const auto bot = world_->BotUser();
  EXPECT_EQ(Text(bot.at("id")), ids::kBot);
  EXPECT_TRUE(bot.at("bot").as_bool());
  EXPECT_TRUE(world_->TokenValid(kToken));
  EXPECT_FALSE(world_->TokenValid(""));
  EXPECT_FALSE(world_->TokenValid(std::string(kToken) + "x"));

  const auto guilds = world_->GuildCreatePayloads();
  ASSERT_EQ(guilds.size(), 2u);
  const auto& guild = guilds[0];
  EXPECT_EQ(Text(guild.at("id")), ids::kGuild);
  EXPECT_EQ(Text(guild.at("owner_id")), ids::kOwner);
  EXPECT_EQ(guild.at("member_count").as_int64(), 5);
  EXPECT_EQ(guild.at("members").as_array().size(), 5u);
  EXPECT_TRUE(guild.at("members").at(0).as_object().contains("user"));
  EXPECT_EQ(guild.at("channels").as_array().size(), 4u);
  EXPECT_FALSE(guild.at("channels").at(0).as_object().contains("guild_id"));
  EXPECT_EQ(guild.at("roles").as_array().size(), 6u);
  EXPECT_FALSE(guild.at("unavailable").as_bool());
}

}  // namespace
}  // namespace halcy::testing
