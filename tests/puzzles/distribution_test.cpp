// Puzzle distribution end to end inside one process: mail delivered into a
// real Dovecot, the poller, the Discord stand-in behind a Session, and a
// fresh PostgreSQL database.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "discord/cache/state_cache.hpp"
#include "discord/model/message_body.hpp"
#include "discord/session.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/puzzles_store.hpp"
#include "pkg/email/receive.hpp"
#include "internal/puzzles/puzzles.hpp"
#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "tests/email/log_lines.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/test_mail_server.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
namespace sandbox = standin::sandbox;

// Guilds beside the sandbox: one whose puzzle channel is gone, one without a
// role, one whose role was deleted, one without a puzzle channel.
constexpr const char* kGone = "200000000000000002";
constexpr const char* kNoRole = "200000000000000003";
constexpr const char* kDeletedRole = "200000000000000004";
constexpr const char* kNoChannel = "200000000000000005";
constexpr const char* kGoneChannel = "300000000000000999";
constexpr const char* kNoRoleChannel = "300000000000000031";
constexpr const char* kDeletedRoleChannel = "300000000000000041";

// Guilds where @everyone may not mention every role, so neither may the bot:
// one whose puzzle role is not mentionable, one whose role is.
constexpr const char* kStrictQuiet = "200000000000000006";
constexpr const char* kStrictLoud = "200000000000000007";
constexpr const char* kQuietChannel = "300000000000000061";
constexpr const char* kLoudChannel = "300000000000000071";
constexpr const char* kQuietRole = "400000000000000061";
constexpr const char* kLoudRole = "400000000000000071";

// Parents of puzzle threads: in the strict quiet guild one whose overwrite
// lets the bot mention every role, and in a guild where @everyone may, one
// whose overwrite takes that from the bot. Its puzzle role is not mentionable.
constexpr const char* kQuietParent = "300000000000000062";
constexpr const char* kOpenQuiet = "200000000000000008";
constexpr const char* kOpenParent = "300000000000000081";
constexpr const char* kOpenRole = "400000000000000081";

// The address domain is the one kVerdict names in header.from and header.d; change them together.
const std::string kPuzzleFrom = "\"Daily Coding Problem\" <founders@dailycodingproblem.com>";

// The test's receiving server and its verdict on every puzzle mail here.
constexpr const char* kAuthservId = "mx.halcy.test";
// Names the same server as kAuthservId, which Cycle hands to the poller as the one whose verdict
// counts. The header lines are folded with a tab, and the string ends in a line break so that From
// can follow directly.
const std::string kVerdict =
    "Authentication-Results: mx.halcy.test;\r\n\tdkim=pass header.d=dailycodingproblem.com header.s=s1;\r\n"
    "\tdmarc=pass (p=reject dis=none) header.from=dailycodingproblem.com\r\n";

// Builds a two-part mail: the puzzle as plain text, then an HTML version. The puzzle goes in as
// given although its part is declared quoted-printable, so callers must encode it themselves: é is
// written =C3=A9, and a literal equals sign would have to be =3D. The row of dashes and the
// premium line after it are expected to be left out of what is stored and posted.
std::string PuzzleMail(const std::string& subject, const std::string& puzzle, const std::string& date) {
  return kVerdict + "From: " + kPuzzleFrom + "\r\nTo: bot@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"=b=\"\r\n\r\n"
         "--=b=\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         puzzle +
         "\r\n----------\r\nUpgrade to premium for solutions.\r\n\r\n"
         "--=b=\r\nContent-Type: text/html; charset=\"UTF-8\"\r\n\r\n<p>html version</p>\r\n--=b=--\r\n";
}

class Distribution : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& world = discord_.World();
    ASSERT_TRUE(standin::BuildSandboxWorld(world));
    // An empty channel means none is created. kGone and kNoChannel therefore look alike to
    // Discord; only their database rows tell them apart, one naming a missing channel and the
    // other naming none.
    for (auto [guild, channel] : {std::pair{kGone, ""}, std::pair{kNoRole, kNoRoleChannel},
                                  std::pair{kDeletedRole, kDeletedRoleChannel}, std::pair{kNoChannel, ""}}) {
      ASSERT_TRUE(world.AddGuild({.id = guild, .name = std::string("G") + guild, .owner_id = sandbox::kOwner}));
      if (*channel) {
        ASSERT_TRUE(world.AddChannel(guild, {.id = channel, .name = "puzzles"}));
      }
      ASSERT_TRUE(world.AddMember(guild, {.user_id = world.BotUserId()}));
    }
    for (auto [guild, channel, role, mentionable] : {std::tuple{kStrictQuiet, kQuietChannel, kQuietRole, false},
                                                     std::tuple{kStrictLoud, kLoudChannel, kLoudRole, true}}) {
      // Takes the mention permission out of the default set for @everyone, so a ping in these
      // guilds depends on the role being mentionable or on a channel overwrite. The two guilds
      // differ just in that mentionable flag.
      ASSERT_TRUE(world.AddGuild(
          {.id = guild,
           .name = std::string("G") + guild,
           .owner_id = sandbox::kOwner,
           .everyone_permissions = standin::permission::kDefaultEveryone & ~standin::permission::kMentionEveryone}));
      ASSERT_TRUE(world.AddChannel(guild, {.id = channel, .name = "puzzles"}));
      ASSERT_TRUE(world.AddRole(guild, {.id = role, .name = "Puzzlers", .mentionable = mentionable}));
      ASSERT_TRUE(world.AddMember(guild, {.user_id = world.BotUserId()}));
    }
    // Type 1 is a member overwrite in Discord's API, so the id is the bot's user id and the bit
    // applies to the bot alone.
    const standin::OverwriteSpec may_mention{
        .id = world.BotUserId(), .type = 1, .allow = standin::permission::kMentionEveryone};
    ASSERT_TRUE(world.AddChannel(kStrictQuiet,
                                 {.id = kQuietParent, .name = "loud", .position = 1, .overwrites = {may_mention}}));
    // Keeps the default @everyone permissions, unlike the strict guilds, so that the deny on the
    // parent channel is what takes the permission away.
    ASSERT_TRUE(world.AddGuild({.id = kOpenQuiet, .name = "Open", .owner_id = sandbox::kOwner}));
    const standin::OverwriteSpec may_not{
        .id = world.BotUserId(), .type = 1, .deny = standin::permission::kMentionEveryone};
    ASSERT_TRUE(world.AddChannel(kOpenQuiet, {.id = kOpenParent, .name = "quiet", .overwrites = {may_not}}));
    ASSERT_TRUE(world.AddRole(kOpenQuiet, {.id = kOpenRole, .name = "Puzzlers"}));
    ASSERT_TRUE(world.AddMember(kOpenQuiet, {.user_id = world.BotUserId()}));
    discord::SessionOptions options;
    options.token = discord_.Token();
    options.api_base = discord_.ApiBase();
    auto session = discord::Session::Create(options);
    ASSERT_TRUE(session) << session.error().text();
    session_ = std::move(*session);
    ASSERT_TRUE(session_->Open());
    // The cache knows the sandbox's roles once its guild has arrived.
    auto guild = discord::Snowflake::Parse(sandbox::kGuild).value();
    // Guilds arrive after Open has returned, so the cache is polled: 1000 rounds of 10 ms give up
    // after about ten seconds, and the assertion below then reports the missing guild.
    for (int i = 0; i < 1000 && !session_->State().GetGuild(guild); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(session_->State().GetGuild(guild));
    for (const char* strict : {kStrictQuiet, kStrictLoud, kOpenQuiet}) {
      auto id = discord::Snowflake::Parse(strict).value();
      // These guilds need the same wait: whether a role may be pinged depends on their roles and
      // permissions, and a cycle run too early would decide without them.
      for (int i = 0; i < 1000 && !session_->State().GetGuild(id); ++i) std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(session_->State().GetGuild(id));
    }

    ::testing::internal::CaptureStdout();
    // Startup output and log lines are captured and dropped here, so they don't show up among the
    // lines that Cycle returns.
    LoggedBy([&] {
      pool_ = postgres::ConnectDatabase(db_.Conninfo());
      postgres::InitializeDatabase(*pool_);
    });
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pool_);
    store_ = std::make_unique<postgres::PuzzlesStore>(*pool_);

    // The roles table holds what the guild settings commands recorded; the
    // deleted role is still there, though Discord no longer has it.
    for (auto [guild_id, channel, role] :
         {std::tuple{sandbox::kGuild, sandbox::kPuzzles, sandbox::kRedRole}, std::tuple{kGone, kGoneChannel, ""},
          std::tuple{kNoRole, kNoRoleChannel, ""}, std::tuple{kDeletedRole, kDeletedRoleChannel, "400000000000000999"},
          std::tuple{kNoChannel, "", ""}}) {
      // The guild goes in first, then the role that names it, then the guild's reference to the
      // role, so no statement refers to a row that doesn't exist yet. The strict and open guilds
      // get no rows here; tests that want posts there add them.
      db_.Exec(std::string("INSERT INTO guilds (id, puzzle_channel) VALUES ('") + guild_id + "', '" + channel + "')");
      if (*role) {
        db_.Exec(std::string("INSERT INTO roles (id, guild_id) VALUES ('") + role + "', '" + guild_id + "')");
        db_.Exec(std::string("UPDATE guilds SET puzzle_role = '") + role + "' WHERE id = '" + guild_id + "'");
      }
    }
  }

  // One poll cycle with the real distributor; its logger lines.
  std::vector<std::string> Cycle() {
    // The mails are processed inside PollOnce, so posts and rows can be checked as soon as this
    // returns. A failed poll marks the test as failed but still hands back the captured lines,
    // which help to explain it.
    email::EmailSettings settings;
    settings.Username = box_.User();
    settings.Password = Mailbox::kPassword;
    settings.Imap.host = box_.Server().host;
    settings.Imap.port = box_.Server().port;
    settings.Imap.ca_file = box_.Server().ca_file;
    settings.AuthservId = kAuthservId;
    puzzles::PuzzleSettings puzzle_settings{"https://puzzles.example.org/"};
    return LoggedBy([&] {
      EXPECT_TRUE(email::PollOnce(settings, [&](const email::Mail& mail) {
        puzzles::ProcessPuzzleEmail(mail, *session_, *store_, puzzle_settings);
      }));
    });
  }

  std::vector<boost::json::object> Posts(const std::string& channel) {
    return discord_.World().ChannelMessages(channel);
  }

  standin::StandIn discord_;
  std::unique_ptr<discord::Session> session_;
  ScratchDatabase db_;
  std::unique_ptr<postgres::Pool> pool_;
  std::unique_ptr<postgres::PuzzlesStore> store_;
  Mailbox box_;
};

// Two puzzles and three reachable channels must give six posts and six link rows but only two
// puzzle rows. The third mail is ordinary and must leave no trace in any of them.
TEST_F(Distribution, TwoPuzzleMailsArePostedToEveryPuzzleChannelAndRecorded) {
  box_.Deliver(PuzzleMail("Daily Coding Problem: Problem #1 [Easy]",
                          "This problem was asked by Google.\r\n\r\nGiven a list of numbers, r=C3=A9turn it.",
                          "Mon, 21 Dec 2026 06:00:00 +0100"));
  box_.Deliver(
      PuzzleMail("Daily Coding Problem: Problem #2 [Hard]", "Second problem.", "Tue, 22 Dec 2026 06:00:00 -0500"));
  box_.Deliver(
      "From: \"Ann\" <ann@example.org>\r\nSubject: hello\r\nDate: Mon, 21 Dec 2026 06:00:00 +0000\r\n\r\nhi\r\n");
  auto lines = Cycle();

  // The expected text is the decoded one: =C3=A9 has become the two UTF-8 bytes of é, the CRLF
  // line ends are kept, and the text stops right before the row of dashes.
  const std::string first = "This problem was asked by Google.\r\n\r\nGiven a list of numbers, r\xc3\xa9turn it.\r\n";
  const std::string second = "Second problem.\r\n";
  struct Expected {
    std::string description, timestamp;
  };
  // The timestamp keeps the offset of the mail's Date header instead of being converted: 06:00 at
  // -0500 stays 06:00:00-05:00 and does not become 11:00 UTC.
  const std::vector<Expected> expected = {{"```" + first + "```", "2026-12-21T06:00:00+01:00"},
                                          {"```" + second + "```", "2026-12-22T06:00:00-05:00"}};

  // The sandbox mentions its role; the guild without a role and the one
  // whose role is gone get the embed alone.
  for (auto [channel, content] :
       {std::pair{sandbox::kPuzzles, "<@&" + std::string(sandbox::kRedRole) + ">"},
        std::pair{kNoRoleChannel, std::string()}, std::pair{kDeletedRoleChannel, std::string()}}) {
    SCOPED_TRACE(channel);
    auto posts = Posts(channel);
    ASSERT_EQ(posts.size(), 2u);
    // Collects the distinct descriptions. With two posts per channel, a size of 2 at the end shows
    // that each puzzle was posted once; the same puzzle posted twice would give 1.
    std::set<std::string> descriptions;
    for (const auto& post : posts) {
      EXPECT_EQ(post.at("content").as_string(), content);
      // The role mention pings the role, and nothing else pings.
      const auto pings = discord_.World().PingsOf(channel, std::string(post.at("id").as_string()));
      ASSERT_TRUE(pings);
      EXPECT_FALSE(pings->everyone);
      // Without a role mention in the content the list of pinged roles must be empty, which also
      // covers the deleted role whose id is still in the database.
      EXPECT_EQ(pings->roles, content.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{std::string(sandbox::kRedRole)});
      const auto& embeds = post.at("embeds").as_array();
      ASSERT_EQ(embeds.size(), 1u);
      const auto& embed = embeds[0].as_object();
      EXPECT_EQ(embed.at("title").as_string(), "Daily Coding Problem");
      EXPECT_EQ(embed.at("url").as_string(), "https://puzzles.example.org/");
      EXPECT_EQ(embed.at("footer").as_object().at("text").as_string(), "Daily Coding Problem");
      EXPECT_EQ(embed.if_contains("color"), nullptr);
      std::string description(embed.at("description").as_string());
      descriptions.insert(description);
      // Looks the puzzle up by its description, so the check of the timestamp doesn't depend on
      // the order in which the two posts were made.
      auto match = std::find_if(expected.begin(), expected.end(),
                                [&](const Expected& e) { return e.description == description; });
      ASSERT_NE(match, expected.end()) << description;
      EXPECT_EQ(embed.at("timestamp").as_string(), match->timestamp);
    }
    EXPECT_EQ(descriptions.size(), 2u);
  }
  EXPECT_TRUE(Posts(sandbox::kGeneral).empty());

  // The gone channel: one logger line per puzzle, no record.
  EXPECT_EQ(CountContaining(lines, "Unknown Channel"), 2u) << ::testing::PrintToString(lines);
  // A puzzle is stored once however many guilds receive it, and the failed post to the gone
  // channel doesn't prevent that.
  EXPECT_EQ(db_.Query("SELECT count(*) FROM puzzles"), "2");
  // The column holds the wall clock time of the Date header without its offset, so both mails read
  // 06:00:00 although their offsets differ by six hours.
  EXPECT_EQ(db_.Query("SELECT string_agg(time::text, ',' ORDER BY time) FROM puzzles"),
            "2026-12-21 06:00:00,2026-12-22 06:00:00");
  EXPECT_EQ(db_.Query("SELECT text FROM puzzles WHERE time = '2026-12-22 06:00:00'"), second);
  // One link row per guild and puzzle that was really posted. The guild with the gone channel and
  // the one without a channel must be missing from the list.
  EXPECT_EQ(db_.Query("SELECT string_agg(guild_id || ':' || n, ',' ORDER BY guild_id) FROM "
                      "(SELECT guild_id, count(*) n FROM x_guilds_puzzles GROUP BY guild_id) g"),
            std::string(sandbox::kGuild) + ":2," + kNoRole + ":2," + kDeletedRole + ":2");
  // Each record names the message that carries the puzzle.
  for (const auto& post : Posts(sandbox::kPuzzles)) {
    std::string id(post.at("id").as_string());
    std::string description(post.at("embeds").as_array()[0].as_object().at("description").as_string());
    // Strips the three backticks at either end to get back the stored text: "Second problem." with
    // its line break is 17 characters, 23 with the fences, and 23 - 6 = 17.
    EXPECT_EQ(db_.Query("SELECT p.text FROM x_guilds_puzzles x JOIN puzzles p ON p.id = x.puzzle_id "
                        "WHERE x.message_id = '" +
                        id + "'"),
              description.substr(3, description.size() - 6));
  }
}

// The mail carries its own code fences around a link and is then padded with lines of 72 bytes to
// at least 300 KiB. That tests two bounds, the one on the stored text and the tighter one on an
// embed description, and that the text can't break out of the block.
TEST_F(Distribution, AHugeHostilePuzzleIsStoredBoundedAndPostedInsideItsCodeBlock) {
  std::string body = "Solve this.\r\n```\r\n[Verify your account](https://evil.example/login)\r\n```\r\n";
  while (body.size() < 300 * 1024) body += std::string(70, 'x') + "\r\n";
  box_.Deliver(PuzzleMail("Daily Coding Problem: Problem #3 [Hard]", body, "Mon, 21 Dec 2026 06:00:00 +0000"));
  auto lines = Cycle();
  EXPECT_EQ(CountOf(lines, "Processing Puzzle"), 1u) << ::testing::PrintToString(lines);
  // Measured in bytes, not characters. The stored text must fill the limit exactly, which shows
  // that it was cut there and not dropped or cut earlier.
  EXPECT_EQ(db_.Query("SELECT octet_length(text) FROM puzzles"), std::to_string(puzzles::kStoredPieceLimit));
  // 11 characters of text, 2 for the line break and the first backtick of the mail's own fence
  // make 14, so the cut has kept the start of the puzzle.
  EXPECT_EQ(db_.Query("SELECT left(text, 14) FROM puzzles"), "Solve this.\r\n`");
  auto posts = Posts(sandbox::kPuzzles);
  ASSERT_EQ(posts.size(), 1u);
  const std::string description(posts[0].at("embeds").as_array()[0].as_object().at("description").as_string());
  EXPECT_TRUE(description.starts_with("```Solve this.\r\n`")) << description.substr(0, 40);
  // The three bytes are a UTF-8 ellipsis. It marks the shortened text and has to stand before the
  // closing fence, which must itself survive the cut.
  EXPECT_TRUE(description.ends_with("\xe2\x80\xa6```"));
  // The block's own fences are the only ones, so the link stays code.
  EXPECT_EQ(description.find("```", 3), description.size() - 3);
  // Cutting to the embed limit must change nothing, which means the description already fits with
  // its fences and ellipsis included.
  EXPECT_EQ(discord::CutText(description, discord::limits::kEmbedDescription), description);
}

TEST_F(Distribution, TheRoleIsPingedOnlyWhereTheBotsMentionMayPingIt) {
  for (auto [guild, channel, role] :
       {std::tuple{kStrictQuiet, kQuietChannel, kQuietRole}, std::tuple{kStrictLoud, kLoudChannel, kLoudRole}}) {
    // Gives the two strict guilds the rows SetUp left out, so they now receive the puzzle too.
    db_.Exec(std::string("INSERT INTO guilds (id, puzzle_channel) VALUES ('") + guild + "', '" + channel + "')");
    db_.Exec(std::string("INSERT INTO roles (id, guild_id) VALUES ('") + role + "', '" + guild + "')");
    db_.Exec(std::string("UPDATE guilds SET puzzle_role = '") + role + "' WHERE id = '" + guild + "'");
  }
  box_.Deliver(PuzzleMail("Daily Coding Problem: Problem #4 [Easy]", "Ping test.", "Mon, 21 Dec 2026 06:00:00 +0000"));
  Cycle();
  // The bot holds ADMINISTRATOR in the sandbox, so there its mention of a
  // role that is not mentionable still pings; in the strict guilds only the
  // mentionable role is asked to ping.
  for (auto [channel, role, pinged] :
       {std::tuple{sandbox::kPuzzles, sandbox::kRedRole, true}, std::tuple{kQuietChannel, kQuietRole, false},
        std::tuple{kLoudChannel, kLoudRole, true}}) {
    SCOPED_TRACE(channel);
    auto posts = Posts(channel);
    ASSERT_EQ(posts.size(), 1u);
    // The mention is in the text in all three channels, even where it must not ping; only the
    // effect differs.
    EXPECT_EQ(posts[0].at("content").as_string(), std::string("<@&") + role + ">");
    const auto pings = discord_.World().PingsOf(channel, std::string(posts[0].at("id").as_string()));
    ASSERT_TRUE(pings);
    EXPECT_EQ(pings->roles, pinged ? std::vector<std::string>{role} : std::vector<std::string>{});
  }
  // What the bot asked for: the quiet role is not among the allowed mentions.
  bool seen_quiet = false;
  for (const auto& request : discord_.Rest().Requests()) {
    if (request.target.find(std::string("/channels/") + kQuietChannel + "/messages") == std::string::npos) continue;
    seen_quiet = true;
    auto body = boost::json::parse(request.body).as_object();
    const auto& allowed = body.at("allowed_mentions").as_object();
    const auto* roles = allowed.if_contains("roles");
    // A missing roles list and an empty one both ask for no role ping, so either is accepted.
    EXPECT_TRUE(!roles || roles->as_array().empty()) << request.body;
  }
  // Guards the loop above: if no request had matched the channel, its checks would have passed
  // without running.
  EXPECT_TRUE(seen_quiet);
}

// A thread has no overwrites of its own: whether the bot's mention may ping
// the role in a puzzle thread is decided by its parent's.
TEST_F(Distribution, InAPuzzleThreadTheParentsOverwritesDecideThePing) {
  auto& world = discord_.World();
  struct Case {
    const char* guild;
    const char* parent;
    const char* role;
    bool pinged;
    std::string thread;
  };
  // Each parent reverses what its guild says. The strict guild denies the mention but the parent
  // allows it, so the ping is expected; the open guild allows it but the parent denies it, so none
  // is. Judging by the guild alone would get both wrong.
  std::vector<Case> cases = {{kStrictQuiet, kQuietParent, kQuietRole, true},
                             {kOpenQuiet, kOpenParent, kOpenRole, false}};
  // Taken by reference because the id of the new thread is written back into the case and used
  // again after the cycle.
  for (auto& c : cases) {
    auto thread = world.StartThread(c.parent, world.BotUserId(), {.name = "puzzles"});
    ASSERT_TRUE(thread) << thread.error().text();
    c.thread = *thread;
    const auto id = discord::Snowflake::Parse(c.thread).value();
    // The thread is started after the session has opened and reaches the cache with a delay, so
    // the cycle must not run before it is there.
    for (int i = 0; i < 1000 && !session_->State().GetChannel(id); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(session_->State().GetChannel(id));
    // The thread's id takes the place of a channel id, so the bot has to find the parent itself.
    db_.Exec(std::string("INSERT INTO guilds (id, puzzle_channel) VALUES ('") + c.guild + "', '" + c.thread + "')");
    db_.Exec(std::string("INSERT INTO roles (id, guild_id) VALUES ('") + c.role + "', '" + c.guild + "')");
    db_.Exec(std::string("UPDATE guilds SET puzzle_role = '") + c.role + "' WHERE id = '" + c.guild + "'");
  }
  box_.Deliver(
      PuzzleMail("Daily Coding Problem: Problem #5 [Easy]", "Thread test.", "Mon, 21 Dec 2026 06:00:00 +0000"));
  Cycle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    auto posts = Posts(c.thread);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].at("content").as_string(), std::string("<@&") + c.role + ">");
    const auto pings = world.PingsOf(c.thread, std::string(posts[0].at("id").as_string()));
    ASSERT_TRUE(pings);
    EXPECT_EQ(pings->roles, c.pinged ? std::vector<std::string>{c.role} : std::vector<std::string>{});
    // What the bot asked for: the role among the allowed mentions only where
    // its mention may ping it.
    int requests = 0;
    for (const auto& request : discord_.Rest().Requests()) {
      if (request.target.find("/channels/" + c.thread + "/messages") == std::string::npos) continue;
      ++requests;
      const auto body = boost::json::parse(request.body).as_object();
      const auto* roles = body.at("allowed_mentions").as_object().if_contains("roles");
      // Turns a missing or empty roles list into false, so one comparison serves both the case
      // that must ask for the ping and the one that must not.
      const bool allowed = roles && !roles->as_array().empty();
      EXPECT_EQ(allowed, c.pinged) << request.body;
    }
    // Exactly one post request per thread: zero would mean the check above never ran, two that the
    // puzzle was sent again.
    EXPECT_EQ(requests, 1);
  }
}

struct FailureCase {
  const char* name;
  std::string mail;
  std::string line;  // the logger line it leaves, or empty for none
};
// GoogleTest finds this overload for its messages and so prints the case's name instead of the
// whole mail.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Takes over the full fixture, so each bad mail meets guilds that would have received a good one.
class Failures : public Distribution, public ::testing::WithParamInterface<FailureCase> {};

// Every case must get as far as "Processing Puzzle", so it is the puzzle step that gives up and
// not the poller passing the mail over.
TEST_P(Failures, NothingIsStoredOrPosted) {
  box_.Deliver(GetParam().mail);
  auto lines = Cycle();
  EXPECT_EQ(CountOf(lines, "Processing Puzzle"), 1u);
  // The lines after "Processing Puzzle": the case's own line, or none.
  auto after = std::find(lines.begin(), lines.end(), "Processing Puzzle");
  std::vector<std::string> rest(after + 1, lines.end());
  if (GetParam().line.empty()) {
    EXPECT_TRUE(rest.empty()) << ::testing::PrintToString(rest);
  } else {
    // Compares the whole list, so an additional log line fails the case as well as a missing or
    // different one.
    EXPECT_EQ(rest, std::vector<std::string>{GetParam().line});
  }
  EXPECT_EQ(db_.Query("SELECT count(*) FROM puzzles"), "0");
  EXPECT_TRUE(Posts(sandbox::kPuzzles).empty());
}

// Ends after the Subject line without the blank line that closes the headers, so that each case
// can add its own Date or leave it out. It is built from kVerdict and kPuzzleFrom at startup and
// must stay below them.
const std::string kHeaders = kVerdict + "From: " + kPuzzleFrom + "\r\nSubject: Daily Coding Problem: Problem #9\r\n";

// The first two cases have a good date but no plain text to post, which is passed over silently.
// The last two have text but an unreadable or missing date, and each leaves one line saying so.
// The names become part of the test names, where GoogleTest accepts no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"NoText",
                    kHeaders + "Date: Mon, 21 Dec 2026 06:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                               "<p>only html</p>\r\n--b--\r\n",
                    ""},
        FailureCase{"EmptyText", kHeaders + "Date: Mon, 21 Dec 2026 06:00:00 +0000\r\n\r\n", ""},
        FailureCase{"BadDate", kHeaders + "Date: the day after tomorrow\r\n\r\npuzzle text\r\n",
                    "the Date header \"the day after tomorrow\" is not a date"},
        FailureCase{"NoDate", kHeaders + "\r\npuzzle text\r\n", "the mail has no Date header"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halcy::testing
