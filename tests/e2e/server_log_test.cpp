// The server log end to end: joins, leaves (kicks found in the audit log),
// edits and deletions, each as an embed in the logging channel.
#include <boost/json.hpp>

#include <algorithm>
#include <ctime>
#include <optional>
#include <regex>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
using namespace standin::sandbox;

constexpr const char* kXavier = "500000000000000010";  // joins and leaves
constexpr const char* kCarol = "500000000000000011";   // another member
constexpr const char* kRobot = "500000000000000012";   // another bot account

// Gives an empty string when the key is absent or its value is no string, where at() would throw.
// A missing field therefore fails a comparison with a readable message, but an expected empty
// string cannot tell absent from empty.
std::string text(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// The same for a value one object deeper, such as footer and text; an absent or non-object outer
// value also gives an empty string.
std::string text(const json::object& object, std::string_view key, std::string_view inner) {
  const auto* value = object.if_contains(key);
  return value && value->is_object() ? text(value->get_object(), inner) : std::string();
}

// The local time of an ID's creation, as the bot shows it.
std::string creationStamp(const std::string& id) {
  // The bits above the lowest 22 of a Discord ID are milliseconds since the start of 2015, UTC.
  // For kXavier that is 119209289550; adding 1420070400000 and dividing by 1000 gives 1539279689
  // seconds, which is 2018-10-11 17:41:29 UTC.
  const std::time_t seconds = static_cast<std::time_t>(((std::stoull(id) >> 22) + 1420070400000ull) / 1000);
  // Converted in the test process's own zone, so comparing this with the bot's text needs both
  // processes to run in the same one.
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  // strftime returns the number of characters written, which becomes the string's length: 19 for a
  // four digit year, well within the buffer.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local));
}

// Shared by the log tests: adds the accounts they need, points the guild at a logging channel and
// reads back the embeds posted there. SetUp does not start the bot, so a test can still prepare
// messages, audit log entries or channels that must exist before it connects.
class ServerLogFixture : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    auto& world = discord_->World();
    ASSERT_TRUE(world.AddUser({.id = kXavier, .username = "xavier", .avatar = "a_1f2e"}));
    // The one account here given a discriminator: the log names it carol#0042, while the others
    // appear with #0.
    ASSERT_TRUE(world.AddUser({.id = kCarol, .username = "carol", .discriminator = "0042"}));
    ASSERT_TRUE(world.AddUser({.id = kRobot, .username = "robot", .bot = true}));
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kCarol, .roles = {kMemberRole}}));
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kRobot}));
    // bob's display colour is Red's.
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kBob, .roles = {kMemberRole, kRedRole}}));
  }

  // The order matters: SetLoggingChannel is an UPDATE, which changes nothing and reports no error
  // if the guild has no row yet. An empty name leaves the guild without a logging channel.
  void Start(const std::string& logging_channel = kLogs) {
    StartBot();
    ProvisionGuild();
    SetLoggingChannel(logging_channel);
  }

  // Can also be called while the bot runs; PrivateChannelLogTest moves the log that way and
  // expects the next entry in the new channel.
  void SetLoggingChannel(const std::string& channel) {
    db_->Exec("UPDATE guilds SET logging_channel='" + channel + "' WHERE id='" + kGuild + "'");
  }

  // The embeds the bot posted in the logging channel whose title starts with
  // prefix, once there are count of them (or after ten seconds).
  std::vector<json::object> Embeds(const std::string& prefix, std::size_t count = 1) const {
    // Looks in kLogs whatever channel Start was given. On a timeout it returns what it found, so
    // callers check the size. It also returns as soon as count is reached, so a surplus embed that
    // arrives later goes unseen unless the test first waits for some later event.
    const std::string bot = discord_->World().BotUserId();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Rebuilt on each pass, so an embed is not counted twice. The deadline is checked after a
      // full reading, so one reading takes place in any case.
      std::vector<json::object> embeds;
      for (const auto& message : discord_->World().ChannelMessages(kLogs)) {
        if (message.at("author").at("id").as_string() != bot) continue;
        for (const auto& embed : message.at("embeds").as_array()) {
          if (text(embed.as_object(), "title").starts_with(prefix)) embeds.push_back(embed.as_object());
        }
      }
      if (embeds.size() >= count || std::chrono::steady_clock::now() >= deadline) return embeds;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Counts what is there now, without waiting. A test that expects none has to wait for something
  // else first.
  std::size_t BotMessagesInLogs() const { return BotMessages(kLogs).size(); }
};

// --- joins ---

class JoinTest : public ServerLogFixture {};

TEST_F(JoinTest, MembersAndBotsJoining) {
  Start();
  using namespace std::chrono;
  // The extra half second shows that the fraction is cut and not rounded: 21:04:09.500 has to
  // appear as 21:04:09.
  const auto joined = sys_days(year(2020) / 5 / 17) + hours(21) + minutes(4) + seconds(9) + milliseconds(500);
  ASSERT_TRUE(discord_->World().MemberJoin(kGuild, {.user_id = kXavier, .joined_at = joined}));
  auto embeds = Embeds("Member Joined");
  ASSERT_EQ(embeds.size(), 1u);
  const auto& embed = embeds[0];
  EXPECT_EQ(text(embed, "description"), "<@" + std::string(kXavier) + "> (" + kXavier + ") Has Joined the Server");
  // to_number takes a signed or an unsigned JSON integer alike, so the check does not depend on
  // how the parser stored the number.
  EXPECT_EQ(embed.at("color").to_number<int>(), 836970);
  // Discord marks an animated avatar by a hash beginning with a_, so xavier's picture has to be
  // linked as a .gif.
  EXPECT_EQ(text(embed, "thumbnail", "url"),
            "https://cdn.discordapp.com/avatars/" + std::string(kXavier) + "/a_1f2e.gif");
  // The join time from the event, to the second, in UTC.
  EXPECT_EQ(text(embed, "timestamp"), "2020-05-17T21:04:09Z");
  // The sandbox's five members, carol, the robot and xavier.
  EXPECT_EQ(text(embed, "footer", "text"), "Current Member Count: 8");
  EXPECT_EQ(text(embed, "footer", "icon_url"), "");  // the guild has no icon
  const auto& fields = embed.at("fields").as_array();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(text(fields[0].as_object(), "name"), "User was created:");
  // Accepts a field without inline as well as one where it is false; Discord treats both the same.
  EXPECT_FALSE(fields[0].as_object().contains("inline") && fields[0].at("inline").as_bool());
  const std::string age = text(fields[0].as_object(), "value");
  // The age grows with the clock, so only its shape is matched. Each unit may be absent and ends
  // in a blank, and another blank precedes ago, so two stand between the last unit and that word.
  // The dot matches no line break, which holds the value to two lines. The second line is fixed
  // and is compared exactly below.
  EXPECT_TRUE(std::regex_match(age, std::regex(R"((\d+ days )?(\d+ hours )?(\d+ minutes )?(\d+ seconds )? ago\.\n.*)")))
      << age;
  EXPECT_TRUE(age.ends_with(" ago.\n" + creationStamp(kXavier))) << age;

  // The robot is a member since SetUp, so it has to leave before it can join. The embed for its
  // leaving does not disturb the next check, which picks embeds by their title.
  ASSERT_TRUE(discord_->World().MemberLeave(kGuild, kRobot));
  ASSERT_TRUE(discord_->World().MemberJoin(kGuild, {.user_id = kRobot}));
  embeds = Embeds("Bot Joined");
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(text(embeds[0], "description"), "<@" + std::string(kRobot) + "> (" + kRobot + ") Has Joined the Server");
  // An account without an avatar gets one of Discord's default pictures, chosen by (ID >> 22) % 6.
  // For the robot that is 119209289550 % 6 = 0.
  EXPECT_EQ(text(embeds[0], "thumbnail", "url"), "https://cdn.discordapp.com/embed/avatars/0.png");
}

TEST_F(JoinTest, NothingWithoutALoggingChannel) {
  Start("");
  // Sets off one event of each kind the log covers: a join, a leave, an edit and a deletion by
  // someone else.
  ASSERT_TRUE(discord_->World().MemberJoin(kGuild, {.user_id = kXavier}));
  ASSERT_TRUE(discord_->World().MemberLeave(kGuild, kXavier));
  const std::string edited = Post(kBob, "a");
  ASSERT_TRUE(discord_->World().EditMessage(kGeneral, edited, "b"));
  ASSERT_TRUE(discord_->World().DeleteMessage(kGeneral, edited, kAlice));
  // The command is sent after the events, so its reply gives them time to be handled before the
  // log is checked for being empty. It also shows that an empty stored name counts as not set.
  EXPECT_EQ(Ask(kTester, "Hy.glc"), "The logging channel is not set.");
  EXPECT_EQ(BotMessagesInLogs(), 0u);
  // An unset logging channel is a normal state: the events pass without a line on stderr.
  EXPECT_TRUE(bot_->Stderr().empty());
}

// --- leaves: each case in a fresh world, since the audit log's latest kick
// entry decides ---

struct Leave {
  // One leave and what the log must say of it. The defaults describe a kick by alice made at the
  // moment of the leave, so a case names only what differs. Without a kick_target no entry is
  // written, and moderator, reason and made go unused.
  const char* name;
  bool bot = false;
  // The latest MEMBER_KICK entry, if any: its target, moderator, reason and
  // when it was made, relative to the leave.
  std::optional<std::string> kick_target{};
  std::string moderator = kAlice;
  std::string reason = "rude";
  std::chrono::seconds made{0};
  bool audit_log_refused = false;
  // Used as a title prefix by Embeds, so it also tells a bot's leave from a member's.
  std::string title;
  std::string description;  // with X for "xavier#0 (id)"
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages, where it
// would otherwise dump the struct's bytes.
void PrintTo(const Leave& leave, std::ostream* out) { *out << leave.name; }

class LeaveTest : public ServerLogFixture, public ::testing::WithParamInterface<Leave> {};

TEST_P(LeaveTest, Embed) {
  const Leave& c = GetParam();
  auto& world = discord_->World();
  const std::string leaver = c.bot ? kRobot : kXavier;
  // Added in every case, also when the robot is the one to leave. That keeps the count the same
  // for all: five members of the sandbox, carol, the robot and xavier make 8, and 7 are left
  // afterwards.
  ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kXavier}));
  Start();
  if (c.kick_target) {
    // X is replaced by whoever leaves in this case; any other value is taken as a user ID, as in
    // someone_else_kicked.
    const std::string target = *c.kick_target == "X" ? leaver : *c.kick_target;
    // Type 20 is Discord's MEMBER_KICK. The entry is written before the leave, so it is already
    // there when the bot looks for it.
    ASSERT_TRUE(world.AppendAuditLogEntry(kGuild, {.action_type = 20,
                                                   .user_id = c.moderator,
                                                   .target_id = target,
                                                   .reason = c.reason,
                                                   .at = std::chrono::system_clock::now() + c.made}));
  }
  // The kick entry exists in this case too, but the bot cannot read it, so the embed must fall
  // back to a plain leave.
  if (c.audit_log_refused) {
    discord_->Rest().faults().FailRoute("GET", "/guilds/{guild_id}/audit-logs", 403,
                                        json::object{{"message", "Missing Permissions"}, {"code", 50013}});
  }
  ASSERT_TRUE(world.MemberLeave(kGuild, leaver));

  const auto embeds = Embeds(c.title);
  ASSERT_EQ(embeds.size(), 1u);
  const auto& embed = embeds[0];
  std::string description = c.description;
  const std::string who = (c.bot ? "robot#0 (" : "xavier#0 (") + leaver + ")";
  // Replaces the first X, so each description needs one: without it find returns npos and replace
  // throws.
  description.replace(description.find('X'), 1, who);
  EXPECT_EQ(text(embed, "description"), description);
  // The colour is the same for every leave, whether kicked or not and whether a member or a bot.
  EXPECT_EQ(embed.at("color").to_number<int>(), 16749617);
  EXPECT_EQ(text(embed, "footer", "text"), "Current Member Count: 7");
  EXPECT_FALSE(embed.contains("fields"));
  EXPECT_FALSE(text(embed, "thumbnail", "url").empty());
  // The time the handler started, local, with the zone's offset.
  EXPECT_TRUE(
      std::regex_match(text(embed, "timestamp"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << text(embed, "timestamp");
  // A refused audit log costs the kick's details but not the entry: the embed was already found
  // above, and the refusal is printed as well. The other cases print nothing, not even the one
  // whose moderator is unknown.
  if (c.audit_log_refused) {
    EXPECT_TRUE(bot_->WaitForStderr("Missing Permissions", 5s));
  } else {
    EXPECT_TRUE(bot_->Stderr().empty());
  }
}

// The cases with made set pin how old a kick may be: an entry 3 seconds old counts and one 11
// seconds old does not, so the limit lies between them. An entry stamped 5 seconds after the leave
// still counts, so clocks that disagree a little do no harm. The last argument turns each name
// into part of a test name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Leaves, LeaveTest,
    ::testing::Values(Leave{.name = "on_their_own", .title = "Member Left", .description = "X Has Left the Server"},
                      Leave{.name = "kicked_just_now",
                            .kick_target = "X",
                            .title = "Member Left",
                            .description = "X was Kicked by: alice#0\nReason: rude"},
                      Leave{.name = "kicked_3_seconds_before",
                            .kick_target = "X",
                            .made = -3s,
                            .title = "Member Left",
                            .description = "X was Kicked by: alice#0\nReason: rude"},
                      Leave{.name = "kicked_11_seconds_before",
                            .kick_target = "X",
                            .made = -11s,
                            .title = "Member Left",
                            .description = "X Has Left the Server"},
                      Leave{.name = "entry_stamped_after_the_leave",
                            .kick_target = "X",
                            .made = 5s,
                            .title = "Member Left",
                            .description = "X was Kicked by: alice#0\nReason: rude"},
                      Leave{.name = "someone_else_kicked",
                            .kick_target = std::string(kBob),
                            .title = "Member Left",
                            .description = "X Has Left the Server"},
                      Leave{.name = "kick_without_reason",
                            .kick_target = "X",
                            .reason = "",
                            .title = "Member Left",
                            .description = "X was Kicked by: alice#0\nReason: "},
                      Leave{.name = "moderator_unknown",
                            .kick_target = "X",
                            .moderator = "42",
                            .title = "Member Left",
                            .description = "X was Kicked by: 42\nReason: rude"},
                      Leave{.name = "bot_kicked",
                            .bot = true,
                            .kick_target = "X",
                            .title = "Bot Left",
                            .description = "X was Kicked by: alice#0\nReason: rude"},
                      Leave{.name = "audit_log_refused",
                            .kick_target = "X",
                            .audit_log_refused = true,
                            .title = "Member Left",
                            .description = "X Has Left the Server"}),
    [](const ::testing::TestParamInfo<Leave>& info) { return std::string(info.param.name); });

// --- edits and deletions ---

class MessageLogTest : public ServerLogFixture {
 protected:
  std::string Mention(const std::string& id) const { return "<@" + id + ">"; }
};

TEST_F(MessageLogTest, EditsShowBeforeAndAfter) {
  Start();
  auto& world = discord_->World();
  const std::string changed = Post(kBob, "helo world");
  const std::string same = Post(kBob, "unchanged");
  const std::string preview = Post(kBob, "see https://example.com");
  ASSERT_TRUE(world.EditMessage(kGeneral, changed, "hello world"));
  // Waiting for each entry before the next edit fixes the order of the embeds, which the loop
  // below relies on when it compares them by index.
  ASSERT_EQ(Embeds("Message Edited", 1).size(), 1u);
  // An edit that leaves the text as it was is logged all the same, with equal texts before and
  // after.
  ASSERT_TRUE(world.EditMessage(kGeneral, same, "unchanged"));
  ASSERT_EQ(Embeds("Message Edited", 2).size(), 2u);
  // Discord adds a link preview: the update carries no content.
  ASSERT_TRUE(world.AddMessageEmbeds(kGeneral, preview, json::array{json::object{{"type", "link"}}}));
  const auto embeds = Embeds("Message Edited", 3);
  ASSERT_EQ(embeds.size(), 3u);

  struct Want {
    std::string id, before, after;
  };
  // The preview's row expects the cached text on both sides: an update without content must not
  // read as the text having been emptied.
  const Want wants[] = {{changed, "helo world", "hello world"},
                        {same, "unchanged", "unchanged"},
                        {preview, "see https://example.com", "see https://example.com"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(wants[i].before);
    EXPECT_EQ(text(embeds[i], "title"), "Message Edited: " + wants[i].id);
    EXPECT_EQ(text(embeds[i], "description"), "**Before:** " + wants[i].before + "\n**After:** " + wants[i].after +
                                                  "\nIn Channel: <#" + kGeneral + ">");
    // The colour is that of the author's role, here bob's Red.
    EXPECT_EQ(embeds[i].at("color").to_number<std::uint32_t>(), 0xE74C3Cu);
    EXPECT_EQ(text(embeds[i], "footer", "text"), "Author: bob#0");
    EXPECT_EQ(text(embeds[i], "footer", "icon_url"), "https://cdn.discordapp.com/embed/avatars/0.png");
    // Join and leave entries carry a timestamp and a thumbnail; edits must have neither.
    EXPECT_FALSE(embeds[i].contains("timestamp"));
    EXPECT_FALSE(embeds[i].contains("thumbnail"));
  }
}

TEST_F(MessageLogTest, DeletionsNameTheModerator) {
  Start();
  auto& world = discord_->World();
  // The messages are posted while the bot runs, so their text is in its cache when they are
  // deleted.
  const std::string own = Post(kCarol, "mine");
  const std::string removed = Post(kBob, "rude words");
  const std::string unlogged = Post(kBob, "more rude words");
  const std::string unknown = Post(kCarol, "deleted by a stranger");
  // Discord writes no audit log entry when members delete their own messages, so this first embed
  // must name no deleter.
  ASSERT_TRUE(world.DeleteMessage(kGeneral, own, kCarol));
  ASSERT_EQ(Embeds("Message Deleted", 1).size(), 1u);
  ASSERT_TRUE(world.DeleteMessage(kGeneral, removed, kAlice));
  ASSERT_EQ(Embeds("Message Deleted", 2).size(), 2u);
  // The audit log refused: posted without the deleter, and a line printed.
  discord_->Rest().faults().FailRoute("GET", "/guilds/{guild_id}/audit-logs", 403,
                                      json::object{{"message", "Missing Permissions"}, {"code", 50013}});
  ASSERT_TRUE(world.DeleteMessage(kGeneral, unlogged, kAlice));
  ASSERT_EQ(Embeds("Message Deleted", 3).size(), 3u);
  EXPECT_TRUE(bot_->WaitForStderr("Missing Permissions", 5s));
  // The latest entry names a moderator Discord does not know.
  ASSERT_TRUE(world.DeleteMessage(kGeneral, unknown, "42"));
  const auto embeds = Embeds("Message Deleted", 4);
  ASSERT_EQ(embeds.size(), 4u);

  struct Want {
    std::string id, content, author, deleter;
  };
  // In the order of the deletions, which the waits above keep. An empty deleter means that the
  // line naming one must be absent.
  const Want wants[] = {{own, "mine", "carol#0042", ""},
                        {removed, "rude words", "bob#0", Mention(kAlice)},
                        {unlogged, "more rude words", "bob#0", ""},
                        {unknown, "deleted by a stranger", "carol#0042", ""}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(wants[i].content);
    EXPECT_EQ(text(embeds[i], "title"), "Message Deleted: " + wants[i].id);
    std::string description = "**Content:** " + wants[i].content + "\nIn Channel: <#" + kGeneral + ">";
    // With a deleter the text ends in one more line, for alice's deletion Deleted By: and her
    // mention; without one it stops after the channel.
    if (!wants[i].deleter.empty()) description += "\nDeleted By: " + wants[i].deleter;
    EXPECT_EQ(text(embeds[i], "description"), description);
    EXPECT_EQ(text(embeds[i], "footer", "text"), "Author: " + wants[i].author);
  }
  // Bob's message was deleted by alice, whose Moderator role is green, so Red here shows that the
  // colour follows the author and not the deleter.
  EXPECT_EQ(embeds[1].at("color").to_number<std::uint32_t>(), 0xE74C3Cu);  // bob's Red
  EXPECT_EQ(embeds[0].at("color").to_number<std::uint32_t>(), 0u);         // carol's roles have no colour
}

TEST_F(MessageLogTest, AnOldEntryStillNamesItsModerator) {
  // An entry of alice deleting one of bob's messages in #general, long ago:
  // bob deleting his own message there now is put down to her.
  ASSERT_TRUE(
      discord_->World().AppendAuditLogEntry(kGuild, {.action_type = 72,
                                                     .user_id = kAlice,
                                                     .target_id = kBob,
                                                     .options = json::object{{"channel_id", kGeneral}, {"count", "1"}},
                                                     .at = std::chrono::system_clock::now() - std::chrono::days(30)}));
  // Started after the entry was written, so the bot can learn of it only by asking for the audit
  // log.
  Start();
  // Deleting one's own message adds no entry, so alice's stays the latest. In
  // DeletionsNameTheModerator the same act by carol names nobody, as no entry was there to match.
  const std::string own = Post(kBob, "mine");
  ASSERT_TRUE(discord_->World().DeleteMessage(kGeneral, own, kBob));
  const auto embeds = Embeds("Message Deleted");
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(text(embeds[0], "description"),
            "**Content:** mine\nIn Channel: <#" + std::string(kGeneral) + ">\nDeleted By: " + Mention(kAlice));
}

TEST_F(MessageLogTest, BotsAndUncachedMessagesAreNotLogged) {
  // Posted before the bot came: not in its cache.
  const std::string before = Post(kBob, "from before");
  // Started after the first post on purpose: the bot caches the messages it is told of while
  // connected, and it was not told of that one.
  Start();
  auto& world = discord_->World();
  const std::string robot = Post(kRobot, "beep");
  ASSERT_TRUE(world.EditMessage(kGeneral, before, "edited"));
  ASSERT_TRUE(world.EditMessage(kGeneral, robot, "boop"));
  ASSERT_TRUE(world.DeleteMessage(kGeneral, robot, kAlice));
  // Sent last of the four events, so waiting for its line below gives the three before it time to
  // show an entry they should not have.
  ASSERT_TRUE(world.DeleteMessage(kGeneral, before, kAlice));
  // The entry is one logger line: its four parts joined by blanks.
  const std::string expected =
      " Message Deleted but the original message was not in my cache so we are ignoring "
      "it. Message ID: " +
      before + " Guild ID: " + kGuild + " Channel ID: " + kGeneral;
  ASSERT_TRUE(bot_->WaitForStderr(expected, 5s));
  // Checks that the text was not split: the part with the ID must not begin a line of its own.
  for (const auto& line : bot_->Stderr()) EXPECT_FALSE(line.starts_with("Message ID: ")) << line;

  // A hundred messages later, the first is no longer cached, the second is.
  std::vector<std::string> busy;
  // Posts 101 messages, numbered 0 to 100. With room for a hundred, number 100 pushes out number
  // 0, and number 1 becomes the oldest one kept.
  for (int i = 0; i < 101; ++i) busy.push_back(Post(kBob, "message " + std::to_string(i)));
  ASSERT_TRUE(world.EditMessage(kGeneral, busy[0], "too late"));
  ASSERT_TRUE(world.DeleteMessage(kGeneral, busy[0], kBob));
  // The edit of an uncached message leaves no line to wait for, but its deletion does, so this
  // wait covers both events.
  ASSERT_TRUE(bot_->WaitForStderr("Message ID: " + busy[0], 5s));
  ASSERT_TRUE(world.EditMessage(kGeneral, busy[1], "just in time"));
  const auto embeds = Embeds("Message Edited");
  // Exactly one: the edits of the early message, of the robot's and of message 0 have left no
  // embed.
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(text(embeds[0], "title"), "Message Edited: " + busy[1]);
  // The bot's own replies are not logged either.
  EXPECT_EQ(Ask(kBob, "Hy.ping").substr(0, 5), "Pong!");
  // Waits until the reply has changed to a text with a line break after Pong!, so that the bot has
  // edited its own message before the log is checked for it.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !BotMessages().back().starts_with("Pong!\n") && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  // A deletion that must be logged, made after the bot's own edit. Its embed marks the point up to
  // which the log is then examined.
  ASSERT_TRUE(world.DeleteMessage(kGeneral, Post(kBob, "last"), kBob));
  // One is bob's last message; the deletions of the robot's and of the uncached ones added none.
  EXPECT_EQ(Embeds("Message Deleted").size(), 1u);
  // This prefix matches edits and deletions alike, so an entry about the robot or the bot itself
  // would show by its footer.
  for (const auto& embed : Embeds("Message")) {
    EXPECT_EQ(text(embed, "footer", "text"), "Author: bob#0") << text(embed, "title");
  }
}

// --- channels hidden from @everyone ---

constexpr const char* kStaff = "300000000000000020";  // hidden from @everyone, open to moderators

class PrivateChannelLogTest : public ServerLogFixture {
 protected:
  void SetUp() override {
    ServerLogFixture::SetUp();
    // Overwrites of type 0 apply to roles. The first one names the guild's ID, which is the
    // @everyone role, and denies the view; the second gives it back to moderators, so alice can
    // post here and bob cannot see the channel.
    ASSERT_TRUE(discord_->World().AddChannel(
        kGuild, {.id = kStaff,
                 .name = "staff",
                 .overwrites = {{.id = kGuild, .type = 0, .deny = standin::permission::kViewChannel},
                                {.id = kModeratorRole, .type = 0, .allow = standin::permission::kViewChannel}}}));
  }
  // The titles of the bot's embeds in the channel.
  std::vector<std::string> Titles(const std::string& channel) const {
    std::vector<std::string> titles;
    const std::string bot = discord_->World().BotUserId();
    // Reads once and does not wait, and unlike Embeds it takes any channel. The bot's plain
    // replies add nothing, as they have no embeds.
    for (const auto& message : discord_->World().ChannelMessages(channel)) {
      if (message.at("author").at("id").as_string() != bot) continue;
      for (const auto& embed : message.at("embeds").as_array()) titles.push_back(text(embed.as_object(), "title"));
    }
    return titles;
  }
};

TEST_F(PrivateChannelLogTest, TextOfAHiddenChannelIsNotShownInALoggingChannelEveryoneCanRead) {
  // Here #general is the logging channel, which every member can read, so an entry about #staff
  // would reveal its text.
  Start(kGeneral);
  auto& world = discord_->World();
  const std::string secret = Post(kAlice, "the staff's plans", kStaff);
  const std::string open = Post(kBob, "hello");
  ASSERT_TRUE(world.EditMessage(kStaff, secret, "the staff's new plans"));
  // The line is the proof that the edit was seen and held back; an absent embed alone could also
  // mean that it had not been handled yet.
  EXPECT_TRUE(bot_->WaitForStderr("Not logging the edit of message " + secret +
                                      ": its channel is hidden from @everyone, the logging channel " + kGeneral +
                                      " is not",
                                  10s));
  ASSERT_TRUE(world.DeleteMessage(kStaff, secret, kAlice));
  EXPECT_TRUE(bot_->WaitForStderr("Not logging the deletion of message " + secret, 10s));
  // The public channel's own edit is logged as ever, and after it still
  // nothing of the staff's.
  ASSERT_TRUE(world.EditMessage(kGeneral, open, "hello there"));
  for (auto until = std::chrono::steady_clock::now() + 10s;
       Titles(kGeneral).empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  // Compares the whole list, so an entry for the staff's edit or deletion would fail it as well as
  // a missing one for the open message.
  EXPECT_EQ(Titles(kGeneral), std::vector<std::string>{"Message Edited: " + open});

  // A logging channel as hidden as the staff's gets the staff's entries.
  SetLoggingChannel(kLogs);
  // Posted after the log moved to #logs. The running bot has to use the new channel at once, since
  // Embeds looks only there.
  const std::string next = Post(kAlice, "more plans", kStaff);
  ASSERT_TRUE(world.EditMessage(kStaff, next, "more plans, revised"));
  ASSERT_EQ(Embeds("Message Edited").size(), 1u);
  EXPECT_NE(text(Embeds("Message Edited")[0], "description").find("more plans, revised"), std::string::npos);
}

TEST_F(PrivateChannelLogTest, SettingALoggingChannelEveryoneCanReadWarns) {
  Start();
  // The warning does not stop the change: the reply still begins by confirming it. The two hidden
  // channels that follow get the confirmation alone.
  EXPECT_EQ(Ask(kAlice, std::string("Hy.slc <#") + kGeneral + ">"),
            "Logging Channel Updated.\nEveryone in this server can read that channel, so edits and deletions in "
            "channels hidden from @everyone are not logged there.");
  EXPECT_EQ(Ask(kAlice, std::string("Hy.slc <#") + kStaff + ">"), "Logging Channel Updated.");
  EXPECT_EQ(Ask(kAlice, std::string("Hy.slc <#") + kLogs + ">"), "Logging Channel Updated.");
}

// --- threads and forum posts: their messages are logged as any channel's ---

class ThreadLogTest : public ServerLogFixture {
 protected:
  std::string Mention(const std::string& id) const { return "<@" + id + ">"; }
  // Starts a thread as the member and returns its ID. The function returns a value, so a failure
  // can be recorded with EXPECT but not end the test with ASSERT; the caller then gets an empty
  // ID. This overload would hide the fixture's Start, which the using declaration brings back.
  std::string Start(const std::string& channel, standin::ThreadSpec spec, const std::string& member = kBob) {
    auto thread = discord_->World().StartThread(channel, member, std::move(spec));
    EXPECT_TRUE(thread) << thread.error().text();
    return thread ? *thread : std::string();
  }
  using ServerLogFixture::Start;
  // The logger line of a deletion the cache knew nothing of.
  static std::string Uncached(const std::string& message, const std::string& channel,
                              const std::string& guild = kGuild) {
    // The leading blank belongs to the line, as the bot prints it. The guild can be given for
    // tests outside the sandbox's.
    return " Message Deleted but the original message was not in my cache so we are ignoring it. Message ID: " +
           message + " Guild ID: " + guild + " Channel ID: " + channel;
  }
};

TEST_F(ThreadLogTest, EditsAndDeletionsInAThreadAreLoggedUntilItIsArchived) {
  Start();
  auto& world = discord_->World();
  const std::string thread = Start(kGeneral, {.name = "plans"});
  const std::string edited = Post(kBob, "helo", thread);
  const std::string removed = Post(kBob, "rude words", thread);
  ASSERT_TRUE(world.EditMessage(thread, edited, "hello"));
  ASSERT_TRUE(world.DeleteMessage(thread, removed, kAlice));
  // Edits and deletions are fetched separately, so the order in which the two entries arrive does
  // not matter.
  const auto edits = Embeds("Message Edited");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(text(edits[0], "title"), "Message Edited: " + edited);
  // The link names the thread itself and not #general, its parent.
  EXPECT_EQ(text(edits[0], "description"), "**Before:** helo\n**After:** hello\nIn Channel: <#" + thread + ">");
  EXPECT_EQ(text(edits[0], "footer", "text"), "Author: bob#0");
  EXPECT_EQ(edits[0].at("color").to_number<std::uint32_t>(), 0xE74C3Cu);  // bob's Red, as anywhere
  auto deletions = Embeds("Message Deleted");
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(text(deletions[0], "title"), "Message Deleted: " + removed);
  EXPECT_EQ(text(deletions[0], "description"),
            "**Content:** rude words\nIn Channel: <#" + thread + ">\nDeleted By: " + Mention(kAlice));

  // Archived, the thread's messages are forgotten: deleting one then is the
  // uncached case.
  const std::string kept = Post(kBob, "before the archive", thread);
  ASSERT_TRUE(world.SetThreadArchived(thread, true));
  ASSERT_TRUE(world.DeleteMessage(thread, kept, kAlice));
  ASSERT_TRUE(bot_->WaitForStderr(Uncached(kept, thread), 10s));
  // Still the one from before the archive. Embeds returns at once here, so it is the wait for the
  // line above that makes sure the later deletion was handled.
  EXPECT_EQ(Embeds("Message Deleted").size(), 1u);

  // A message unarchives it, and it is logged again from there on.
  const std::string later = Post(kBob, "back again", thread);
  ASSERT_TRUE(world.EditMessage(thread, later, "back again, edited"));
  // Asks for two, as the edit from before the archive is still in the log; the new one comes
  // second.
  const auto after = Embeds("Message Edited", 2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(text(after[1], "title"), "Message Edited: " + later);
  // Taking a thread out of the cache and back in must not make a later lookup of it fail with this
  // message.
  for (const auto& line : bot_->Stderr()) EXPECT_EQ(line.find("channel not found"), std::string::npos) << line;
}

TEST_F(ThreadLogTest, ThreadsOpenAtGuildCreateAndForumPostsAreLoggedToo) {
  auto& world = discord_->World();
  const std::string forum = "300000000000000030";
  // Type 15 is a forum channel, where each post is a thread of its own.
  ASSERT_TRUE(world.AddChannel(kGuild, {.id = forum, .name = "help", .type = 15, .position = 5}));
  // Started before the bot connects: it learns of them from GUILD_CREATE,
  // the archived one not at all.
  const std::string open = Start(kGeneral, {.name = "open"});
  const std::string closed = Start(kGeneral, {.name = "closed"});
  // Said and archived before the bot starts, so it can have neither this message nor its thread in
  // its cache.
  const std::string early = Post(kBob, "said early", closed);
  ASSERT_TRUE(world.SetThreadArchived(closed, true));
  Start();
  const std::string post = Start(forum, {.name = "how do I", .message = "how do I start?"});

  struct Case {
    std::string channel, message, before, after;
  };
  // The replies are posted while the list is built, so all three messages exist before the first
  // edit is made.
  const std::vector<Case> cases = {
      {open, Post(kBob, "helo", open), "helo", "hello"},
      {post, post, "how do I start?", "how do I begin?"},  // the post's first message has its ID
      {post, Post(kBob, "try this", post), "try this", "try that"},
  };
  for (const auto& c : cases) ASSERT_TRUE(world.EditMessage(c.channel, c.message, c.after));
  // Threads are channels of their own, whose entries may be posted in any
  // order: each is found by its title.
  const auto edits = Embeds("Message Edited", cases.size());
  ASSERT_EQ(edits.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    auto it = std::find_if(edits.begin(), edits.end(),
                           [&](const json::object& e) { return text(e, "title") == "Message Edited: " + c.message; });
    // Has to stop the test on a failure, since the next line dereferences the iterator.
    ASSERT_NE(it, edits.end());
    EXPECT_EQ(text(*it, "description"),
              "**Before:** " + c.before + "\n**After:** " + c.after + "\nIn Channel: <#" + c.channel + ">");
  }
  // The archived thread's message was never cached.
  ASSERT_TRUE(world.DeleteMessage(closed, early, kAlice));
  EXPECT_TRUE(bot_->WaitForStderr(Uncached(early, closed), 10s));
}

// A guild where the bot is no administrator: a channel hidden from it gets
// threads it is not told of, until it is let in and THREAD_LIST_SYNC brings
// them.
TEST_F(ThreadLogTest, ThreadsSyncedWhenTheBotIsLetIntoTheirChannelAreLogged) {
  namespace permission = standin::permission;
  constexpr const char* kVault = "210000000000000001";
  constexpr const char* kVaultBot = "410000000000000001";
  constexpr const char* kVaultLogs = "310000000000000001";
  constexpr const char* kVaultRoom = "310000000000000002";
  auto& world = discord_->World();
  const std::string bot = world.BotUserId();
  ASSERT_TRUE(world.AddGuild({.id = kVault, .name = "Vault", .owner_id = kOwner}));
  // The role grants the audit log and not Administrator. An administrator sees every channel, and
  // then hiding the room from the bot would have no effect.
  ASSERT_TRUE(world.AddRole(
      kVault,
      {.id = kVaultBot, .name = "Halcy", .position = 5, .permissions = permission::kViewAuditLog, .managed = true}));
  const standin::OverwriteSpec hidden{.id = kVault, .type = 0, .deny = permission::kViewChannel};
  // Type 1 is an overwrite for a single member: the log is hidden from @everyone but open to the
  // bot, so it can post there, and it is as hidden as the room whose text it receives.
  ASSERT_TRUE(
      world.AddChannel(kVault, {.id = kVaultLogs,
                                .name = "vault-logs",
                                .overwrites = {hidden, {.id = bot, .type = 1, .allow = permission::kViewChannel}}}));
  const std::vector<standin::OverwriteSpec> for_alice = {hidden,
                                                         {.id = kAlice, .type = 1, .allow = permission::kViewChannel}};
  // The same list with the bot added, so letting it in later changes nothing else about the room.
  std::vector<standin::OverwriteSpec> and_the_bot = for_alice;
  and_the_bot.push_back({.id = bot, .type = 1, .allow = permission::kViewChannel});
  ASSERT_TRUE(world.AddChannel(kVault, {.id = kVaultRoom, .name = "vault", .position = 1, .overwrites = for_alice}));
  ASSERT_TRUE(world.AddMember(kVault, {.user_id = bot, .roles = {kVaultBot}}));
  ASSERT_TRUE(world.AddMember(kVault, {.user_id = kAlice}));
  Start();
  // Inserted and not updated, as Start sets the logging channel of the sandbox guild alone.
  db_->Exec(std::string("INSERT INTO guilds (id, logging_channel) VALUES ('") + kVault + "', '" + kVaultLogs + "')");

  // Started while the room is hidden from the bot, which therefore hears neither of the thread nor
  // of the first message in it.
  const std::string thread = Start(kVaultRoom, {.name = "plans"}, kAlice);
  const std::string unseen = Post(kAlice, "said while the bot was out", thread);
  // The order of the next steps is the point of the test: access first, then a message the bot can
  // cache, then its edit.
  ASSERT_TRUE(world.SetChannelOverwrites(kVaultRoom, and_the_bot));
  const std::string seen = Post(kAlice, "said once it was in", thread);
  ASSERT_TRUE(world.EditMessage(thread, seen, "said once it was in, edited"));
  // Embeds cannot serve here, as it reads the sandbox's #logs. The loop ends after the first pass
  // that finds a title, so no title is gathered twice.
  std::vector<std::string> titles;
  for (auto until = std::chrono::steady_clock::now() + 10s; titles.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    for (const auto& message : world.ChannelMessages(kVaultLogs)) {
      for (const auto& embed : message.at("embeds").as_array()) titles.push_back(text(embed.as_object(), "title"));
    }
  }
  EXPECT_EQ(titles, std::vector<std::string>{"Message Edited: " + seen});
  // What was said before the bot was let in was never cached.
  ASSERT_TRUE(world.DeleteMessage(thread, unseen, kAlice));
  EXPECT_TRUE(bot_->WaitForStderr(Uncached(unseen, thread, kVault), 10s));
}

// Text from a thread is shown where its parent's would be: a thread of a
// hidden channel and a private thread are hidden from @everyone.
TEST_F(ThreadLogTest, ThreadsOfHiddenChannelsAndPrivateThreadsStayOutOfAnOpenLoggingChannel) {
  Start(kGeneral);
  auto& world = discord_->World();
  struct Case {
    const char* name;
    std::string author;
    std::string thread;
    bool logged;
  };
  // The threads are started while the table is built. Type 12 is a private thread: its parent
  // #general is open, so it is its own type that must keep it out of the log. Alice starts the one
  // in #logs, which is hidden from @everyone.
  const Case cases[] = {
      {"public thread of #general", kBob, Start(kGeneral, {.name = "open"}), true},
      {"thread of the hidden #logs", kAlice, Start(kLogs, {.name = "staff"}, kAlice), false},
      {"private thread of #general", kBob, Start(kGeneral, {.name = "just us", .type = 12}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = Post(c.author, "said in a thread", c.thread);
    ASSERT_TRUE(world.EditMessage(c.thread, message, "said in a thread, edited"));
    // The two hidden threads are waited for here by their line. The public one leaves no such
    // line, so its embed is awaited after the loop.
    if (!c.logged) {
      EXPECT_TRUE(bot_->WaitForStderr("Not logging the edit of message " + message +
                                          ": its channel is hidden from @everyone, the logging channel " + kGeneral +
                                          " is not",
                                      10s));
    }
  }
  // Only the public thread's edit reached #general.
  std::vector<std::string> titles;
  const std::string bot = world.BotUserId();
  for (auto until = std::chrono::steady_clock::now() + 10s; titles.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    for (const auto& message : world.ChannelMessages(kGeneral)) {
      if (message.at("author").at("id").as_string() != bot) continue;
      for (const auto& embed : message.at("embeds").as_array()) titles.push_back(text(embed.as_object(), "title"));
    }
  }
  // Exactly one title, read after both refusals were printed, so neither hidden thread has put an
  // entry in #general.
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_TRUE(titles[0].starts_with("Message Edited: ")) << titles[0];
}

}  // namespace
}  // namespace halcy::testing
