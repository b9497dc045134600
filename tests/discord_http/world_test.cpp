// The stand-in's world as the gateway and tests see it: users' actions and the
// events they send, permissions, and the payloads for READY and GUILD_CREATE.
#include "tests/discord_http/fixture.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
namespace http = discord::http;
using namespace standin::permission;

// Plays users' actions against the simulated service in world_ and checks what they lead to:
// events, audit-log entries, permission bits and the payloads built for the gateway. Actions
// return a result that tests false when refused, and new messages and log entries hand back their
// ID as text for later calls. Effects are then read through EventsOf and AuditLogEntries; reading
// does not use events up, so a test may ask twice. The exact counts need a world that starts
// without earlier events or entries.
class WorldTest : public StandinTest {};

TEST_F(WorldTest, MemberMessagesReachTheBotOnlyWhereItCanSee) {
  auto seen = world_->PostMessage(ids::kGeneral, ids::kBob, "hy.ping <@" + ids::kAlice + ">");
  ASSERT_TRUE(seen) << seen.error().text();
  // Accepted although bob can neither see nor write in kSecret: posting asks whether the author is
  // a member, not what the channel allows him.
  auto hidden = world_->PostMessage(ids::kSecret, ids::kBob, "psst");
  ASSERT_TRUE(hidden);
  auto created = EventsOf("MESSAGE_CREATE");
  // Two posts but one event, because the message in kSecret is kept from the bot.
  ASSERT_EQ(created.size(), 1u);
  const auto& data = created[0].data;
  EXPECT_EQ(Text(data.at("content")), "hy.ping <@" + ids::kAlice + ">");
  EXPECT_EQ(Text(data.at("author").at("username")), "bob");
  EXPECT_EQ(Text(data.at("guild_id")), ids::kGuild);
  // The author is already in the event's own field, so the member part leaves the user out.
  EXPECT_FALSE(data.at("member").as_object().contains("user"));
  // The mention list is worked out from the <@id> in the text; PostMessage was given no separate
  // list.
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
  // 72 is Discord's action type for a deleted message.
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 72);
  EXPECT_EQ(Text(entries[0].at("user_id")), ids::kAlice);
  // The target is the author of the deleted message, not the message itself; the channel is found
  // under options.
  EXPECT_EQ(Text(entries[0].at("target_id")), ids::kBob);
  EXPECT_EQ(Text(entries[0].at("options").at("channel_id")), ids::kGeneral);

  // Deleted by its author: no entry.
  auto own = world_->PostMessage(ids::kGeneral, ids::kBob, "oops");
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, *own, ids::kBob));
  // Still the one entry from alice's deletion.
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
  // A kick and a voluntary leave send the same event, so the audit log is what tells them apart.
  ASSERT_TRUE(world_->KickMember(ids::kGuild, ids::kBob, ids::kAlice, "rude"));
  auto removed = EventsOf("GUILD_MEMBER_REMOVE");
  ASSERT_EQ(removed.size(), 2u);
  // Events come in the order sent: index 0 is carol leaving, index 1 is bob being kicked.
  EXPECT_EQ(Text(removed[1].data.at("user").at("id")), ids::kBob);
  const auto entries = world_->AuditLogEntries(ids::kGuild);
  // Two members went but one entry was written, since leaving by oneself is not logged.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("action_type").as_int64(), 20);
  EXPECT_EQ(Text(entries[0].at("reason")), "rude");

  // Adds an entry directly, without kicking anyone. With no time given it counts as made now,
  // which puts it ahead of bob's kick.
  auto id =
      world_->AppendAuditLogEntry(ids::kGuild, {.action_type = 20, .user_id = ids::kOwner, .target_id = ids::kDave});
  ASSERT_TRUE(id);
  EXPECT_EQ(Text(world_->AuditLogEntries(ids::kGuild).at(0).at("id")), *id);  // newest first
}

// Deletions fold into one entry when moderator, author and channel all match. A difference in any
// of the three starts a new entry, so the five deletions below give four entries.
TEST_F(WorldTest, ModeratorDeletionsOfOneAuthorInOneChannelShareAnEntry) {
  std::vector<std::string> posted;
  // The first three go to kGeneral and the fourth to kReadOnly, so posted[3] is the one to delete
  // there.
  for (const char* channel : {"2000", "2000", "2000", "2002"}) {
    auto id = world_->PostMessage(channel, ids::kBob, "m");
    ASSERT_TRUE(id);
    posted.push_back(*id);
  }
  auto dave_posted = world_->PostMessage(ids::kGeneral, ids::kDave, "d");
  ASSERT_TRUE(dave_posted);
  // alice deletes two of bob's messages in #general, one in #readonly, and
  // one of dave's in #general; then dave deletes one of bob's in #general.
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, posted[0], ids::kAlice));
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, posted[1], ids::kAlice));
  ASSERT_TRUE(world_->DeleteMessage(ids::kReadOnly, posted[3], ids::kAlice));
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, *dave_posted, ids::kAlice));
  ASSERT_TRUE(world_->DeleteMessage(ids::kGeneral, posted[2], ids::kDave));

  // Flattens the parts of an entry that decide folding, plus its count, which the log holds as
  // text.
  struct Row {
    std::string user, target, channel, count;
  };
  std::vector<Row> rows;
  for (const auto& entry : world_->AuditLogEntries(ids::kGuild)) {
    rows.push_back({Text(entry.at("user_id")), Text(entry.at("target_id")), Text(entry.at("options").at("channel_id")),
                    Text(entry.at("options").at("count"))});
  }
  // Newest first; the folded entry keeps its place (and its ID).
  ASSERT_EQ(rows.size(), 4u);
  // The last row is the folded one: posted[0] and posted[1] give count 2, and it stays oldest
  // because its place dates from the first deletion. Dave's deletion of posted[2] differs in
  // moderator alone and still gets its own row.
  const Row want[] = {{ids::kDave, ids::kBob, ids::kGeneral, "1"},
                      {ids::kAlice, ids::kDave, ids::kGeneral, "1"},
                      {ids::kAlice, ids::kBob, ids::kReadOnly, "1"},
                      {ids::kAlice, ids::kBob, ids::kGeneral, "2"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].user, want[i].user);
    EXPECT_EQ(rows[i].target, want[i].target);
    EXPECT_EQ(rows[i].channel, want[i].channel);
    EXPECT_EQ(rows[i].count, want[i].count);
  }
}

TEST_F(WorldTest, AuditLogAnswersFiltersNewestFirst) {
  using namespace std::chrono_literals;
  // Taken once, so that the offsets below and the check of the ID's time start from the same
  // instant.
  const auto now = std::chrono::system_clock::now();
  // Entries made out of order: each takes its place by its time.
  auto old_kick = world_->AppendAuditLogEntry(
      ids::kGuild, {.action_type = 20, .user_id = ids::kAlice, .target_id = ids::kBob, .at = now - 1h});
  auto new_kick = world_->AppendAuditLogEntry(
      ids::kGuild, {.action_type = 20, .user_id = ids::kDave, .target_id = ids::kCarol, .reason = "r"});
  auto mid_ban = world_->AppendAuditLogEntry(
      ids::kGuild, {.action_type = 22, .user_id = ids::kAlice, .target_id = ids::kCarol, .at = now - 1min});
  auto future = world_->AppendAuditLogEntry(
      ids::kGuild, {.action_type = 20, .user_id = ids::kAlice, .target_id = ids::kDave, .at = now + 5s});
  ASSERT_TRUE(old_kick && new_kick && mid_ban && future);
  // The ID tells the time it was given, to the millisecond.
  const auto ms = (std::stoull(*old_kick) >> 22) + 1420070400000ull;
  // Shifting out the low 22 bits leaves milliseconds since Discord's epoch, and the constant moves
  // them to the Unix epoch. The expected time is cut to whole milliseconds, as the ID holds
  // nothing finer.
  EXPECT_EQ(std::chrono::milliseconds(ms),
            std::chrono::duration_cast<std::chrono::milliseconds>((now - 1h).time_since_epoch()));

  struct Case {
    const char* name;
    http::AuditLogQuery query;
    std::vector<std::string> entries;
  };
  // An unset field does not filter. The limit counts matching entries from the newest, and before
  // leaves out the named entry itself: before new_kick drops both future and new_kick, leaving
  // old_kick.
  const Case cases[] = {
      {"all", {}, {*future, *new_kick, *mid_ban, *old_kick}},
      {"kicks", {.action_type = 20}, {*future, *new_kick, *old_kick}},
      {"latest kick", {.action_type = 20, .limit = 1}, {*future}},
      {"by alice", {.user_id = ids::kAlice}, {*future, *mid_ban, *old_kick}},
      {"kicks before the new one", {.action_type = 20, .before = *new_kick}, {*old_kick}},
      {"nothing of that type", {.action_type = 72}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through the HTTP client rather than world_, so the query has to survive the request as
    // well.
    auto log = http::GetGuildAuditLog(*client_, ids::kGuild, c.query);
    ASSERT_TRUE(log) << log.error().text();
    std::vector<std::string> entries;
    for (const auto& entry : log->at("audit_log_entries").as_array()) entries.push_back(Text(entry.at("id")));
    EXPECT_EQ(entries, c.entries);
  }
}

TEST_F(WorldTest, ModeratorBansAndLinkPreviews) {
  ASSERT_TRUE(world_->BanMember(ids::kGuild, ids::kBob, ids::kAlice, "spam"));
  // Someone outside the guild can be banned: this sends a ban event but no member removal, hence
  // two of one and one of the other below.
  ASSERT_TRUE(world_->BanMember(ids::kGuild, ids::kCarol, ids::kAlice, ""));  // not a member
  // A second ban of the same user is refused and adds no event.
  EXPECT_FALSE(world_->BanMember(ids::kGuild, ids::kBob, ids::kAlice, "again"));
  EXPECT_FALSE(world_->MemberObject(ids::kGuild, ids::kBob));
  EXPECT_EQ(EventsOf("GUILD_BAN_ADD").size(), 2u);
  ASSERT_EQ(EventsOf("GUILD_MEMBER_REMOVE").size(), 1u);
  EXPECT_EQ(Text(EventsOf("GUILD_MEMBER_REMOVE")[0].data.at("user").at("id")), ids::kBob);
  const auto bans = world_->BanObjects(ids::kGuild);
  ASSERT_EQ(bans.size(), 2u);
  EXPECT_EQ(Text(bans[0].at("reason")), "spam");
  // Newest first, so carol's ban is at 0 and bob's at 1.
  const auto entry = world_->AuditLogEntries(ids::kGuild).at(1);
  EXPECT_EQ(entry.at("action_type").as_int64(), 22);
  EXPECT_EQ(Text(entry.at("user_id")), ids::kAlice);
  EXPECT_EQ(Text(entry.at("reason")), "spam");

  // Discord adding a preview sends an update without content.
  auto posted = world_->PostMessage(ids::kGeneral, ids::kDave, "see https://example.com");
  ASSERT_TRUE(posted);
  ASSERT_TRUE(world_->AddMessageEmbeds(ids::kGeneral, *posted,
                                       json::array{json::object{{"type", "link"}, {"url", "https://example.com"}}}));
  auto updates = EventsOf("MESSAGE_UPDATE");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_FALSE(updates[0].data.contains("content"));
  EXPECT_EQ(Text(updates[0].data.at("id")), *posted);
  EXPECT_EQ(updates[0].data.at("embeds").as_array().size(), 1u);
  // The update event lacks the content, but the stored message keeps it.
  EXPECT_EQ(Text(world_->MessageObject(ids::kGeneral, *posted)->at("content")), "see https://example.com");
}

TEST_F(WorldTest, PermissionsFollowRolesAdministratorAndOverwrites) {
  struct Case {
    const char* name;
    std::string user;
    std::string channel;
    std::uint64_t has;
    std::uint64_t lacks;
  };
  // Bits in has must be present and bits in lacks absent; a zero mask checks nothing on its side.
  // An empty channel asks for the guild-wide permissions, before any overwrite.
  const std::vector<Case> cases = {
      {"owner has everything", ids::kOwner, ids::kSecret, kAll, 0},
      {"administrator ignores overwrites", ids::kDave, ids::kSecret, kAll, 0},
      {"@everyone's permissions", ids::kBob, ids::kGeneral, kViewChannel | kSendMessages, kKickMembers},
      {"role adds to them", ids::kAlice, "", kKickMembers | kViewChannel, kBanMembers},
      {"denied view hides all", ids::kBob, ids::kSecret, 0, kViewChannel | kSendMessages},
      {"denied send keeps view", ids::kBob, ids::kReadOnly, kViewChannel, kSendMessages},
      {"member overwrite", ids::kBot, ids::kNoEmbeds, kSendMessages, kEmbedLinks},
      {"not a member", ids::kCarol, ids::kGeneral, 0, kViewChannel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto permissions = world_->Permissions(ids::kGuild, c.user, c.channel);
    // Compared with the whole mask, as a nonzero result would pass with just one of several bits
    // set.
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
  // The token must match in full; a correct beginning is not enough.
  EXPECT_FALSE(world_->TokenValid(std::string(kToken) + "x"));

  const auto guilds = world_->GuildCreatePayloads();
  ASSERT_EQ(guilds.size(), 2u);
  const auto& guild = guilds[0];
  EXPECT_EQ(Text(guild.at("id")), ids::kGuild);
  EXPECT_EQ(Text(guild.at("owner_id")), ids::kOwner);
  EXPECT_EQ(guild.at("member_count").as_int64(), 5);
  EXPECT_EQ(guild.at("members").as_array().size(), 5u);
  // Unlike the member part of a message event, members listed here carry their user, as nothing
  // else says who they are.
  EXPECT_TRUE(guild.at("members").at(0).as_object().contains("user"));
  EXPECT_EQ(guild.at("channels").as_array().size(), 4u);
  // Channels nested in a guild do not repeat its ID; the reader takes it from the guild around
  // them.
  EXPECT_FALSE(guild.at("channels").at(0).as_object().contains("guild_id"));
  EXPECT_EQ(guild.at("roles").as_array().size(), 6u);
  EXPECT_FALSE(guild.at("unavailable").as_bool());
}

}  // namespace
}  // namespace halcy::testing
