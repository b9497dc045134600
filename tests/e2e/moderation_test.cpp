// kick, ban and unban end to end: the replies, what Discord was asked, and
// the reports in the logging channel.
#include <boost/json.hpp>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "standin/api_routes.hpp"
#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

namespace json = boost::json;
using namespace standin::sandbox;

// Both users are added in SetUp. Their IDs are higher than those of the thousand users banned in
// the unban test.
constexpr const char* kCarol = "500000000000000005";  // a user, not a member
constexpr const char* kDave = "500000000000000006";   // a moderator beside alice

std::string mention(const std::string& id) { return "<@" + id + ">"; }

class ModerationTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    auto& world = discord_->World();
    // A fatal failure here keeps the test body from running on a half-filled world.
    ASSERT_TRUE(world.AddUser({.id = kCarol, .username = "carol"}));
    ASSERT_TRUE(world.AddUser({.id = kDave, .username = "dave", .discriminator = "4242"}));
    // Dave's role puts him level with Alice, which the refusals for equal positions need.
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kDave, .roles = {kModeratorRole}}));
    // The owner holds the Moderator role too, so that the permission check
    // lets them run the commands.
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kOwner, .roles = {kModeratorRole}}));
  }

  void Start() {
    StartBot();
    ProvisionGuild();
    // An UPDATE changes nothing if the guild has no row yet, so this has to come after
    // ProvisionGuild. Without a logging channel LogEmbeds would find no reports.
    db_->Exec(std::string("UPDATE guilds SET logging_channel='") + kLogs + "' WHERE id='" + kGuild + "'");
  }

  // The moderation reports in the logging channel ("User Kicked", ...),
  // once there are count; the member log's embeds beside them are left out.
  std::vector<json::object> LogEmbeds(std::size_t count) {
    const std::string bot = discord_->World().BotUserId();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Started afresh on each round, so a message seen in an earlier round is not counted twice.
      std::vector<json::object> embeds;
      for (const auto& message : discord_->World().ChannelMessages(kLogs)) {
        if (message.at("author").at("id").as_string() != bot) continue;
        for (const auto& embed : message.at("embeds").as_array()) {
          // Embeds without a title give null here and are passed over instead of throwing.
          const auto* title = embed.as_object().if_contains("title");
          if (title && title->is_string() && title->get_string().starts_with("User ")) {
            embeds.push_back(embed.as_object());
          }
        }
      }
      // At the deadline whatever was found is returned, so callers check the exact size before
      // they index. More than count may also come back.
      if (embeds.size() >= count || std::chrono::steady_clock::now() >= deadline) return embeds;
      std::this_thread::sleep_for(10ms);
    }
  }

  // The bot's latest request on the route, if it made one.
  std::optional<standin::LoggedRequest> LastRequest(const std::string& method, const std::string& route) const {
    const auto log = discord_->Rest().Requests();
    // Walked from the end, so the newest match wins. The route is the template with its
    // placeholders, such as /guilds/{guild_id}, and not the path with real IDs.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->method == method && it->route == route) return *it;
    }
    return std::nullopt;
  }

  std::size_t RequestCount(const std::string& method, const std::string& route) const {
    std::size_t n = 0;
    // The condition adds 1 for a match and 0 otherwise.
    for (const auto& request : discord_->Rest().Requests()) n += request.method == method && request.route == route;
    return n;
  }
};

// A missing key and a value that is no string both give "", so a comparison fails with a readable
// message instead of an exception. An absent text therefore looks the same as an empty one.
std::string text(const json::object& object, const char* key) {
  const auto* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

void ExpectReport(const json::object& embed, const std::string& title, const std::string& description,
                  std::int64_t colour) {
  EXPECT_EQ(text(embed, "title"), title);
  EXPECT_EQ(text(embed, "description"), description);
  EXPECT_EQ(embed.at("color").to_number<std::int64_t>(), colour);
  // The local time, without a zone: 2020-05-17 21:04:09.
  EXPECT_TRUE(std::regex_match(text(embed, "timestamp"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << text(embed, "timestamp");
  // These parts must be missing altogether; an empty one would fail too.
  for (const char* absent : {"footer", "fields", "author", "thumbnail", "image", "url"}) {
    EXPECT_FALSE(embed.contains(absent)) << absent;
  }
}

// A refusal: who asks, what, the fault Discord shows first, and the reply.
struct Refusal {
  const char* name;
  std::string author;
  std::string line;
  // Null means that no fault is set. The loops test only this field, so a row that gives a method
  // must give a route as well.
  const char* fault_method = nullptr;
  const char* fault_route = nullptr;
  std::string reply;
};

TEST_F(ModerationTest, KickRemovesTheMemberAndReportsIt) {
  Start();
  EXPECT_EQ(Ask(kAlice, "Hy.kick " + std::string(kBob) + " spamming links"), "User bob#0 has been kicked.");
  // The reply alone proves little: the member must be gone from the world too.
  EXPECT_FALSE(discord_->World().MemberObject(kGuild, kBob));
  auto kick = LastRequest("DELETE", "/guilds/{guild_id}/members/{user_id}");
  ASSERT_TRUE(kick);
  // The audit log reason is the caller's tag, a colon and the reason, percent-encoded in the
  // header.
  EXPECT_EQ(standin::PercentDecode(kick->Header("x-audit-log-reason")), "alice#0: spamming links");
  const auto embeds = LogEmbeds(1);
  ASSERT_EQ(embeds.size(), 1u);
  ExpectReport(embeds[0], "User Kicked", "User bob#0 was kicked by alice.\nReason: spamming links", 0xFF8C00);

  // The first mention wins over the first word, which still starts the
  // reason; a kick without a reason says so.
  ASSERT_TRUE(discord_->World().MemberJoin(kGuild, {.user_id = kBob, .roles = {kMemberRole}}));
  EXPECT_EQ(Ask(kAlice, "Hy.kick 123 " + mention(kBob) + " spam"), "User bob#0 has been kicked.");
  // Each kick removes Bob, so he has to join again before the next.
  ASSERT_TRUE(discord_->World().MemberJoin(kGuild, {.user_id = kBob}));
  EXPECT_EQ(Ask(kAlice, "Hy.kick <@!" + std::string(kBob) + ">"), "User bob#0 has been kicked.");
  // Reports add up within a test: index 0 is the first kick, 1 and 2 are these two.
  const auto more = LogEmbeds(3);
  ASSERT_EQ(more.size(), 3u);
  // The first word, 123, is dropped as the place of the target, although the mention chose whom to
  // kick. What follows it is the reason, mention included.
  EXPECT_EQ(text(more[1], "description"), "User bob#0 was kicked by alice.\nReason: " + mention(kBob) + " spam");
  EXPECT_EQ(text(more[2], "description"), "User bob#0 was kicked by alice.\nReason: No Reason Given");
}

// A reason longer than Discord's 512 characters for the audit log's header:
// the header carries its first 511 characters and "…" (whole UTF-8
// sequences), the report in the logging channel the whole reason.
TEST_F(ModerationTest, ALongReasonIsCutForTheAuditLogAndReportedWhole) {
  discord_->World().SetInteractionLimits(30s, 15min);
  Start();
  // Five characters of one to four bytes each.
  const std::string unit = "ab\xE2\x82\xAC\xF0\x9F\x94\xA8 ";
  // A unit is 5 characters but 10 bytes, so a cut counted in bytes would land elsewhere than one
  // counted in characters. The local text hides the function of that name inside the lambda only.
  auto repeated = [&unit](int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
  };
  // "alice#0: " is 9 characters, then 100 units and "ab" make 511.
  const std::string header = "alice#0: " + repeated(100) + "ab\xE2\x80\xA6";
  struct Case {
    const char* name;
    const char* command;
    std::string reason;
    // Chooses between a slash command and a prefixed message in the loop below.
    bool slash;
    const char* reply;
    const char* report;
  };
  // The reasons are 1,003 characters for the prefixed kick and 3,503 for the slash commands, all
  // beyond the audit log's limit. The longer ones take 7,003 bytes, so the report holds them whole
  // only if its limit is counted in characters.
  const Case cases[] = {
      {"prefixed kick", "kick", repeated(200) + "end", false, "User bob#0 has been kicked.", "User Kicked"},
      // A slash option may be 6,000 characters; the report's embed holds 4,096.
      {"slash kick", "kick", repeated(700) + "end", true, "User bob#0 has been kicked.", "User Kicked"},
      {"slash ban", "ban", repeated(700) + "end", true, "User bob#0 has been banned.",
       "User Banned"},  // last: bob stays banned
  };
  std::size_t reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.slash) {
      auto id = discord_->World().UseSlashCommand({.guild_id = kGuild,
                                                   .channel_id = kGeneral,
                                                   .user_id = kAlice,
                                                   .command = c.command,
                                                   .options = {{"user", kBob}, {"reason", c.reason}}});
      // Fatal, because the ID is dereferenced in the loop below.
      ASSERT_TRUE(id) << id.error().text();
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      std::string answer;
      // The answer is polled for, as the interaction may have no message yet. If none comes in ten
      // seconds the string stays empty and the comparison after the loop fails.
      while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
        auto view = discord_->World().Interaction(*id);
        if (view && !view->messages.empty()) answer = text(view->messages.front().message, "content");
        if (answer.empty()) std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(answer, c.reply);
    } else {
      EXPECT_EQ(Ask(kAlice, "Hy." + std::string(c.command) + " " + kBob + " " + c.reason), c.reply);
    }
    EXPECT_FALSE(discord_->World().MemberObject(kGuild, kBob));
    // One expected header serves every case: the reasons share their first 502 characters, and
    // nothing beyond those reaches the header.
    EXPECT_EQ(text(discord_->World().AuditLogEntries(kGuild).front(), "reason"), header);
    // The channel keeps the earlier reports, so the expected number grows by one with each case
    // and the newest is read from the back.
    const auto embeds = LogEmbeds(++reports);
    ASSERT_EQ(embeds.size(), reports);
    EXPECT_EQ(text(embeds.back(), "title"), c.report);
    EXPECT_TRUE(text(embeds.back(), "description").ends_with("\nReason: " + c.reason));
    // Made a std::string first, since comparing the two C strings with == would compare their
    // addresses.
    if (std::string(c.command) == "kick") {  // bob comes back for the next case
      ASSERT_TRUE(discord_->World().MemberJoin(kGuild, {.user_id = kBob, .roles = {kMemberRole}}));
    }
  }
}

TEST_F(ModerationTest, KickRefusals) {
  Start();
  const std::string lower = "You must have a higher role than the person you are trying to kick";
  // Rows with a null method are refused by the bot's own checks. The last row passes those checks
  // and is refused by Discord, so it alone needs a fault.
  const Refusal refusals[] = {
      {"no target", kAlice, "Hy.kick", nullptr, nullptr, "Couldn't get that member"},
      {"not a member", kAlice, "Hy.kick " + std::string(kCarol), nullptr, nullptr, "Couldn't get that member"},
      {"plain mention form is not unwrapped", kAlice, "Hy.kick <@42>", nullptr, nullptr, "Couldn't get that member"},
      {"the owner", kAlice, "Hy.kick " + std::string(kOwner), nullptr, nullptr, lower},
      {"the owner by the owner", kOwner, "Hy.kick " + std::string(kOwner), nullptr, nullptr, lower},
      {"equal positions", kAlice, "Hy.kick " + mention(kDave) + " rude", nullptr, nullptr, lower},
      {"oneself", kAlice, "Hy.kick " + std::string(kAlice), nullptr, nullptr, lower},
      {"a member above the bot", kOwner, "Hy.kick " + std::string(kTester), nullptr, nullptr,
       "I don't have a high enough role to kick that person"},
      {"Discord refuses", kAlice, "Hy.kick " + std::string(kBob), "DELETE", "/guilds/{guild_id}/members/{user_id}",
       "Something went wrong kicking bob"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    if (r.fault_method) {
      // Set just before the command that should meet it. The test counts on the fault being used
      // up by then, because the kick after the loop must succeed.
      discord_->Rest().faults().FailRoute(r.fault_method, r.fault_route, 403,
                                          json::object{{"message", "Missing Permissions"}, {"code", 50013}});
    }
    EXPECT_EQ(Ask(r.author, r.line), r.reply);
  }
  // Bob is the one target Discord was asked to remove, and the 403 must have left him in place.
  EXPECT_TRUE(discord_->World().MemberObject(kGuild, kBob));
  EXPECT_TRUE(bot_->WaitForStdout("need higher role", 1s));
  // None of them was reported: the next kick's report is the first.
  EXPECT_EQ(Ask(kAlice, "Hy.kick " + std::string(kBob)), "User bob#0 has been kicked.");
  const auto embeds = LogEmbeds(1);
  // Exactly one report, and it is Bob's: a report from a refusal would have come before it.
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(text(embeds[0], "description"), "User bob#0 was kicked by alice.\nReason: No Reason Given");
}

TEST_F(ModerationTest, BanDeletesAWeekOfMessagesUnlessToldNot) {
  Start();
  // The text has a two-byte and a four-byte character, so the encoding of the header is tested on
  // more than ASCII.
  const std::string reason = "sp\xC3\xA4t \xF0\x9F\x94\xA8 spam";
  EXPECT_EQ(Ask(kAlice, "Hy.ban " + std::string(kBob) + " " + reason), "User bob#0 has been banned.");
  auto ban = LastRequest("PUT", "/guilds/{guild_id}/bans/{user_id}");
  ASSERT_TRUE(ban);
  // 604,800 seconds is 7 days of 86,400.
  EXPECT_EQ(json::parse(ban->body), json::parse(R"({"delete_message_seconds": 604800})"));
  // The header is ASCII: the reason travels percent-encoded and Discord keeps it decoded.
  const std::string header = ban->Header("x-audit-log-reason");
  // Spaces, the # and the colon are encoded as well as the bytes outside ASCII: # becomes %23, and
  // the two bytes of ä become %C3%A4.
  EXPECT_EQ(header, "alice%230%3A%20sp%C3%A4t%20%F0%9F%94%A8%20spam");
  EXPECT_EQ(standin::PercentDecode(header), "alice#0: " + reason);
  const auto bans = discord_->World().BanObjects(kGuild);
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0].at("reason"), json::value("alice#0: " + reason));
  // A ban also takes the user out of the guild.
  EXPECT_FALSE(discord_->World().MemberObject(kGuild, kBob));

  // A user who is not a member can be banned; ban-no-delete sends no
  // deletion at all.
  EXPECT_EQ(Ask(kAlice, "Hy.ban-no-delete " + std::string(kCarol)), "User carol#0 has been banned.");
  ban = LastRequest("PUT", "/guilds/{guild_id}/bans/{user_id}");
  ASSERT_TRUE(ban);
  // An empty object, not a deletion time of zero: the field is left out.
  EXPECT_EQ(json::parse(ban->body), json::object{});
  EXPECT_EQ(standin::PercentDecode(ban->Header("x-audit-log-reason")), "alice#0: No Reason Given");

  const auto embeds = LogEmbeds(2);
  ASSERT_EQ(embeds.size(), 2u);
  ExpectReport(embeds[0], "User Banned", "User bob#0 was banned by alice.\nReason: " + reason, 0xFF0000);
  ExpectReport(embeds[1], "User Banned", "User carol#0 was banned by alice.\nReason: No Reason Given", 0xFF0000);
}

TEST_F(ModerationTest, BanRefusals) {
  Start();
  const std::string lower = "You must have a higher role than the person you are trying to ban";
  // The rows with a method each break a different request on the way to a ban, and the reply shows
  // which step failed. The others stop at finding the user or comparing roles.
  const Refusal refusals[] = {
      {"no target", kAlice, "Hy.ban", nullptr, nullptr, "Couldn't get that user"},
      {"plain mention form is not unwrapped", kAlice, "Hy.ban <@42>", nullptr, nullptr, "Couldn't get that user"},
      {"unwrapped, but no such user", kAlice, "Hy.ban <@!42>", nullptr, nullptr, "Couldn't get that user"},
      {"the owner", kAlice, "Hy.ban " + std::string(kOwner) + " no", nullptr, nullptr, lower},
      {"equal positions", kAlice, "Hy.ban " + std::string(kDave), nullptr, nullptr, lower},
      {"oneself", kDave, "Hy.ban " + mention(kDave), nullptr, nullptr, lower},
      {"a member above the bot", kOwner, "Hy.ban " + std::string(kTester), nullptr, nullptr,
       "I don't have a high enough role to ban that person"},
      // The first member lookup is the caller's, unless the caller owns the
      // guild: then it is the bot's.
      {"the caller unknown", kAlice, "Hy.ban " + std::string(kBob), "GET", "/guilds/{guild_id}/members/{user_id}",
       "Who are you?"},
      {"the bot unknown", kOwner, "Hy.ban " + std::string(kBob), "GET", "/guilds/{guild_id}/members/{user_id}",
       "Who am I?"},
      {"Discord refuses", kAlice, "Hy.ban " + std::string(kBob), "PUT", "/guilds/{guild_id}/bans/{user_id}",
       "Something went wrong banning bob"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    if (r.fault_method) {
      discord_->Rest().faults().FailRoute(r.fault_method, r.fault_route, 404,
                                          json::object{{"message", "Unknown Member"}, {"code", 10007}});
    }
    // Taken before the command, so that the lookups it causes can be told from those of earlier
    // rows.
    const auto lookups = RequestCount("GET", "/users/{user_id}");
    EXPECT_EQ(Ask(r.author, r.line), r.reply);
    // Only <@!id> is unwrapped and asked of Discord; <@id> is no ID.
    if (r.line == "Hy.ban <@42>") {
      EXPECT_EQ(RequestCount("GET", "/users/{user_id}"), lookups);
    }
    if (r.line == "Hy.ban <@!42>") {
      auto lookup = LastRequest("GET", "/users/{user_id}");
      ASSERT_TRUE(lookup);
      // The route has only a placeholder for the user; the path shows that 42 was what the bot
      // asked for.
      EXPECT_TRUE(lookup->path.ends_with("/users/42"));
    }
  }
  // Checked before the ban below, which would otherwise hide one that slipped through.
  EXPECT_TRUE(discord_->World().BanObjects(kGuild).empty());
  EXPECT_TRUE(bot_->WaitForStdout("can't find caller member", 1s));
  // The same command that met three faults above now works, so the refusals came from the faults
  // and not from Bob or Alice.
  EXPECT_EQ(Ask(kAlice, "Hy.ban " + std::string(kBob)), "User bob#0 has been banned.");
  const auto embeds = LogEmbeds(1);
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(text(embeds[0], "description"), "User bob#0 was banned by alice.\nReason: No Reason Given");
}

TEST_F(ModerationTest, UnbanFindsTheBanBehindAThousandOthers) {
  // A thousand bans of users whose IDs come before bob's: Discord's first
  // page of bans ends before his.
  auto& world = discord_->World();
  // The IDs run from 100000000000001000 to 100000000000001999, one user and one ban for each.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = std::to_string(100000000000001000ull + i);
    ASSERT_TRUE(world.AddUser({.id = id, .username = "spammer" + std::to_string(i)}));
    ASSERT_TRUE(world.BanMember(kGuild, id, kAlice, "spam"));
  }
  // The stored reason already has the form the bot writes to the audit log, and the unban report
  // must repeat it unchanged.
  ASSERT_TRUE(world.BanMember(kGuild, kBob, kAlice, "alice#0: rude"));
  // An empty reason, for the report that has nothing to quote.
  ASSERT_TRUE(world.BanMember(kGuild, kCarol, kAlice, ""));
  Start();

  EXPECT_EQ(Ask(kTester, "Hy.unban " + std::string(kBob) + " words are ignored"), "User bob#0 has been unbanned.");
  EXPECT_EQ(Ask(kTester, "Hy.unban " + mention(kCarol)), "User carol#0 has been unbanned.");
  // Bob is still found as a user, but his ban is gone, so this reply differs from the one for an
  // unknown user.
  EXPECT_EQ(Ask(kTester, "Hy.unban " + std::string(kBob)), "bob#0 is not banned in this guild.");
  // Only the two bans asked for were lifted; the thousand others remain.
  EXPECT_EQ(world.BanObjects(kGuild).size(), 1000u);
  auto lifted = LastRequest("DELETE", "/guilds/{guild_id}/bans/{user_id}");
  ASSERT_TRUE(lifted);
  // Unbanning sends no audit log reason, even though words may follow the ID.
  EXPECT_EQ(lifted->Header("x-audit-log-reason"), "");

  const auto embeds = LogEmbeds(2);
  ASSERT_EQ(embeds.size(), 2u);
  ExpectReport(embeds[0], "User Unbanned", "User bob#0 was unbanned by tester.\nOrignal Ban Reason: alice#0: rude",
               0x00FF00);
  // With no stored reason the label stands alone, its trailing space kept.
  ExpectReport(embeds[1], "User Unbanned", "User carol#0 was unbanned by tester.\nOrignal Ban Reason: ", 0x00FF00);
}

TEST_F(ModerationTest, UnbanRefusals) {
  // This single ban has to outlast every refusal, so that the last unban can still lift it and
  // quote "spam".
  ASSERT_TRUE(discord_->World().BanMember(kGuild, kBob, kAlice, "spam"));
  Start();
  // Reading the ban and lifting it are broken in turn. A 403 on the read must give an error, not
  // the claim that Bob is not banned.
  const Refusal refusals[] = {
      {"no target", kTester, "Hy.unban", nullptr, nullptr, "Couldn't get that user"},
      {"no such user", kTester, "Hy.unban 42", nullptr, nullptr, "Couldn't get that user"},
      {"bans unreadable", kTester, "Hy.unban " + std::string(kBob), "GET", "/guilds/{guild_id}/bans/{user_id}",
       "Error processing current bans"},
      {"Discord refuses", kTester, "Hy.unban " + std::string(kBob), "DELETE", "/guilds/{guild_id}/bans/{user_id}",
       "Something went wrong unbanning bob"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    if (r.fault_method) {
      discord_->Rest().faults().FailRoute(r.fault_method, r.fault_route, 403,
                                          json::object{{"message", "Missing Permissions"}, {"code", 50013}});
    }
    EXPECT_EQ(Ask(r.author, r.line), r.reply);
  }
  // A failed unban leaves the ban where it was.
  EXPECT_EQ(discord_->World().BanObjects(kGuild).size(), 1u);
  EXPECT_EQ(Ask(kTester, "Hy.unban " + std::string(kBob)), "User bob#0 has been unbanned.");
  const auto embeds = LogEmbeds(1);
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(text(embeds[0], "description"), "User bob#0 was unbanned by tester.\nOrignal Ban Reason: spam");
}

TEST_F(ModerationTest, WithoutTheServerNothingIsLookedUp) {
  // Carol is banned beforehand so that the unban in the loop has a ban it could lift.
  ASSERT_TRUE(discord_->World().BanMember(kGuild, kCarol, kAlice, "spam"));
  Start();
  for (const std::string& line :
       {"Hy.kick " + std::string(kBob), "Hy.ban " + std::string(kBob), "Hy.unban " + std::string(kCarol)}) {
    SCOPED_TRACE(line);
    // Set again for each line, since every command must meet the failed lookup itself.
    discord_->Rest().faults().FailRoute("GET", "/guilds/{guild_id}", 404,
                                        json::object{{"message", "Unknown Guild"}, {"code", 10004}});
    // The length of the log before the command is also the index of the first request it causes.
    const auto requests = discord_->Rest().Requests().size();
    EXPECT_EQ(Ask(kTester, line), "Couldn't look up this server.");
    // Get Channel and the failed Get Guild (sent together, so either may
    // arrive first), and the reply: nothing else.
    const auto log = discord_->Rest().Requests();
    // Fatal, because the next line reads both entries.
    ASSERT_GE(log.size(), requests + 2);
    // A set ignores the order of the two. Had one route been asked twice, the set would hold one
    // entry and the comparison would fail.
    std::set<std::string> lookups{log[requests].route, log[requests + 1].route};
    EXPECT_EQ(lookups, (std::set<std::string>{"/channels/{channel_id}", "/guilds/{guild_id}"}));
    // Whatever follows may only go to the messages route, so a lookup of a member, user or ban
    // shows up here.
    for (std::size_t i = requests + 2; i < log.size(); ++i) {
      EXPECT_EQ(log[i].route, "/channels/{channel_id}/messages") << log[i].method << " " << log[i].target;
    }
  }
  // Neither the kick nor the ban reached Bob, and Carol's ban still stands.
  EXPECT_TRUE(discord_->World().MemberObject(kGuild, kBob));
  EXPECT_EQ(discord_->World().BanObjects(kGuild).size(), 1u);
}

}  // namespace
}  // namespace halcy::testing
